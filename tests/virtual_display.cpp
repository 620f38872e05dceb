#include "tests/virtual_display.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>
#include <signal.h>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tests {

namespace {

pid_t serverPid = -1;

bool serverAnswers(int number) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "/tmp/.X11-unix/X%d", number);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

bool displayTaken(int number) {
  struct stat st;
  const std::string lock = "/tmp/.X" + std::to_string(number) + "-lock";
  const std::string socket = "/tmp/.X11-unix/X" + std::to_string(number);
  return ::stat(lock.c_str(), &st) == 0 || ::stat(socket.c_str(), &st) == 0;
}

// The pid written into the display's lock file by the server holding it
// (-1 when there is none yet).
pid_t lockOwner(int number) {
  const std::string lock = "/tmp/.X" + std::to_string(number) + "-lock";
  FILE *f = std::fopen(lock.c_str(), "r");
  if (!f) return -1;
  long pid = -1;
  if (std::fscanf(f, "%ld", &pid) != 1) pid = -1;
  std::fclose(f);
  return static_cast<pid_t>(pid);
}

// Starts the server on display `number`; returns its pid once it answers,
// or -1 when it exited (display taken meanwhile, server missing) or hung.
pid_t tryServer(int number) {
  const std::string name = ":" + std::to_string(number);
  const pid_t pid = ::fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);  // no stray server when a test crashes
    const int devnull = ::open("/dev/null", O_RDWR);
    if (devnull >= 0) {
      ::dup2(devnull, 0);
      ::dup2(devnull, 1);
      ::dup2(devnull, 2);
    }
    ::execlp("Xvfb", "Xvfb", name.c_str(), "-screen", "0", "1280x1024x24", "-nolisten", "tcp", (char *)nullptr);
    ::_exit(127);
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) return -1;
    // Another test process may have started a server on the same number a
    // moment earlier: ours then exits, and the one answering is not ours.
    if (serverAnswers(number) && lockOwner(number) == pid) return pid;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  return -1;
}

class VirtualDisplayEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    try {
      std::fprintf(stderr, "virtual display %s\n", startVirtualDisplay().c_str());
    } catch (const std::exception &e) {
      FAIL() << e.what();
    }
  }
  void TearDown() override { stopVirtualDisplay(); }
};

}  // namespace

std::string startVirtualDisplay() {
  if (serverPid > 0) return std::getenv("DISPLAY");
  for (int number = 90; number < 190; ++number) {
    if (displayTaken(number)) continue;
    const pid_t pid = tryServer(number);
    if (pid < 0) continue;
    serverPid = pid;
    const std::string name = ":" + std::to_string(number);
    ::setenv("DISPLAY", name.c_str(), 1);
    ::setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    // Software rendering in the drawing thread: the rasteriser's own worker
    // threads, still winding down at exit, have made LeakSanitizer's
    // end-of-run thread freeze crash (a failed run though every check passed).
    ::setenv("LP_NUM_THREADS", "0", 0);
    return name;
  }
  throw std::runtime_error("could not start Xvfb on any display from :90 to :189");
}

void stopVirtualDisplay() {
  if (serverPid <= 0) return;
  ::kill(serverPid, SIGTERM);
  ::waitpid(serverPid, nullptr, 0);
  serverPid = -1;
}

static ::testing::Environment *const registered =
    ::testing::AddGlobalTestEnvironment(new VirtualDisplayEnvironment);

}  // namespace tests
