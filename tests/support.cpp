/*
 * File and process helpers for the tests. TempDir owns a directory and deletes it through
 * removeTree, which walks the tree with listDir; runShell is a thin layer over runProgram, which
 * forks, collects both output streams and reaps the child. Failures are reported unevenly:
 * TempDir, writeFile and runProgram's set-up throw, while makeDirs, readFile, listDir and
 * removeTree carry on silently.
 */
#include "tests/support.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tests {

extern char **environ;

TempDir::TempDir() {
  const char *base = std::getenv("TMPDIR");
  // mkdtemp replaces the X's in place, hence the writable, null-terminated copy below. An empty
  // TMPDIR counts as unset.
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/stripescan-test-XXXXXX";
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  if (::mkdtemp(buf.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path = buf.data();
}

static void removeTree(const std::string &path) {
  struct stat st;
  // lstat doesn't follow symbolic links, so a link to a directory is unlinked itself and its
  // target is left alone.
  if (::lstat(path.c_str(), &st) != 0) return;
  if (S_ISDIR(st.st_mode)) {
    ::chmod(path.c_str(), 0755);  // tests make read-only directories
    // listDir returns a finished list, so entries aren't deleted while the directory is being
    // read.
    for (const std::string &name : listDir(path)) removeTree(path + "/" + name);
    ::rmdir(path.c_str());
  } else {
    ::unlink(path.c_str());
  }
}

TempDir::~TempDir() { removeTree(path); }

std::string TempDir::operator/(const std::string &name) const { return path + "/" + name; }

// Creates one longer prefix per turn: "/tmp/a/b" gives "/tmp", "/tmp/a", then the whole path when
// find returns npos. mkdir's result is ignored, so existing directories do no harm.
void makeDirs(const std::string &path) {
  for (size_t pos = 1; pos != std::string::npos;) {
    pos = path.find('/', pos + 1);
    ::mkdir(path.substr(0, pos).c_str(), 0755);
  }
}

// Also true for a directory; false for a symbolic link whose target is gone.
bool fileExists(const std::string &path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

// A file that can't be opened reads as an empty string, just like an empty file.
std::string readFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Replaces existing contents. The parent directory must exist, or the open fails and this throws.
void writeFile(const std::string &path, const std::string &contents) {
  std::ofstream out(path, std::ios::binary);
  out << contents;
  if (!out) throw std::runtime_error("cannot write " + path);
}

std::vector<std::string> listDir(const std::string &path) {
  std::vector<std::string> names;
  if (DIR *d = ::opendir(path.c_str())) {
    while (dirent *e = ::readdir(d)) {
      if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
    }
    ::closedir(d);
  }
  // readdir promises no order; sorting makes results repeatable.
  std::sort(names.begin(), names.end());
  return names;
}

// Both pipes are drained together through poll, since a child that filled one unread pipe would
// block. The parent closes its own write ends after the fork; otherwise it would never see end of
// file.
RunResult runProgram(const std::string &program, const std::vector<std::string> &args,
                     const std::string &cwd, double timeoutSeconds, const std::vector<std::string> &env) {
  int outPipe[2], errPipe[2];
  if (::pipe(outPipe) != 0 || ::pipe(errPipe) != 0) throw std::runtime_error("pipe failed");
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    ::dup2(outPipe[1], 1);
    ::dup2(errPipe[1], 2);
    ::close(outPipe[0]);
    ::close(errPipe[0]);
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    // This comes before execv, so a relative `program` is resolved from `cwd`. execv doesn't
    // search PATH. Status 126 means the chdir failed, 127 that the program couldn't be started.
    if (::chdir(cwd.c_str()) != 0) ::_exit(126);
    // putenv keeps the pointer, which is fine here: the strings live in the child's copy of memory
    // until execv, and the parent's environment is untouched.
    for (const std::string &e : env) ::putenv(const_cast<char *>(e.c_str()));
    std::vector<char *> argv;
    argv.push_back(const_cast<char *>(program.c_str()));
    for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  ::close(outPipe[1]);
  ::close(errPipe[1]);

  RunResult result;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeoutSeconds);
  pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
  std::string *sinks[2] = {&result.out, &result.err};
  int open = 2;
  while (open > 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      result.timedOut = true;
      ::kill(pid, SIGKILL);
      // Output read before the deadline stays in the result.
      break;
    }
    if (::poll(fds, 2, static_cast<int>(std::min<long long>(left.count(), 1000))) < 0 && errno != EINTR) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char chunk[65536];
      const ssize_t n = ::read(fds[i].fd, chunk, sizeof chunk);
      if (n > 0) {
        sinks[i]->append(chunk, static_cast<size_t>(n));
      } else {
        ::close(fds[i].fd);
        // poll skips negative descriptors, so the other stream can go on alone.
        fds[i].fd = -1;
        --open;
      }
    }
  }
  for (auto &f : fds)
    if (f.fd >= 0) ::close(f.fd);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A child killed by SIGKILL (9) gives 128 + 9 = 137.
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

// The whole command is one argument, so the shell itself parses quotes and pipes. runProgram's
// default timeout applies.
RunResult runShell(const std::string &command, const std::string &cwd) {
  return runProgram("/bin/sh", {"-c", command}, cwd);
}

}  // namespace tests
