#include "base/replace_file.h"

#include <atomic>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <string>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace base {

namespace {

const char kTempMark[] = ".stripescan-tmp-";
const int kTempDigits = 16;

// ---------------------------------------------------------------- signals
//
// The named temporaries that exist right now, so that the SIGINT / SIGTERM
// handler can remove them.  Slots are claimed with atomics only, because the
// handler may run in any thread at any moment.
struct TempSlot {
  std::atomic<int> state{0};  // 0 free, 1 being filled, 2 holds a path
  char path[PATH_MAX];
};
const int kSlots = 64;
TempSlot slots[kSlots];

// Number of threads inside commitFiles, or kClosed once the handler has
// started ending the process (no group may start renaming after that).
const int kClosed = INT_MIN / 2;
std::atomic<int> commitDepth{0};
std::atomic<int> pendingSignal{0};

int registerTemp(const std::string &path) {
  if (path.size() >= PATH_MAX) return -1;
  for (int i = 0; i < kSlots; ++i) {
    int expected = 0;
    if (slots[i].state.compare_exchange_strong(expected, 1)) {
      std::memcpy(slots[i].path, path.c_str(), path.size() + 1);
      slots[i].state.store(2);
      return i;
    }
  }
  return -1;  // more temporaries than slots: the next run's clean-up removes it
}

void unregisterTemp(int slot) {
  if (slot >= 0) slots[slot].state.store(0);
}

// Async-signal-safe: unlink and _exit only.
[[noreturn]] void removeTempsAndExit(int sig) {
  for (TempSlot &s : slots)
    if (s.state.load() == 2) ::unlink(s.path);
  ::_exit(128 + sig);
}

void onTerminatingSignal(int sig) {
  pendingSignal.store(sig);
  int expected = 0;
  if (commitDepth.compare_exchange_strong(expected, kClosed)) removeTempsAndExit(sig);
  // A group of renames is running; the last thread to finish one ends the process.
}

void enterCommit() {
  for (;;) {
    int depth = commitDepth.load();
    if (depth < 0) {
      for (;;) ::pause();  // the process is ending in the signal handler
    }
    if (commitDepth.compare_exchange_weak(depth, depth + 1)) return;
  }
}

void leaveCommit() {
  if (commitDepth.fetch_sub(1) == 1 && pendingSignal.load() != 0) {
    int expected = 0;
    if (commitDepth.compare_exchange_strong(expected, kClosed)) removeTempsAndExit(pendingSignal.load());
  }
}

// ---------------------------------------------------------------- names

std::string directoryOf(const std::string &path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string baseNameOf(const std::string &path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A fresh temporary name beside `target`: the random digits come from the
// kernel, so processes of other PID namespaces never draw the same ones.
std::string temporaryNameFor(const std::string &target) {
  unsigned char bytes[kTempDigits / 2];
  if (::getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
    static std::atomic<unsigned long long> fallback{0};
    unsigned long long v = (static_cast<unsigned long long>(::getpid()) << 32) ^ fallback++ ^
                           reinterpret_cast<unsigned long long>(&bytes);
    std::memcpy(bytes, &v, sizeof bytes);
  }
  char digits[kTempDigits + 1];
  for (int i = 0; i < kTempDigits / 2; ++i) std::snprintf(digits + 2 * i, 3, "%02x", bytes[i]);
  const std::string dir = directoryOf(target);
  // The mark and the digits make a temporary (they are all that
  // isTemporaryName reads); the target's name before them only helps a
  // reader, so it is cut where the whole would pass the longest file name a
  // directory takes.
  const size_t room = NAME_MAX - 1 - (sizeof kTempMark - 1) - kTempDigits;
  return (dir == "." && target.find('/') == std::string::npos ? std::string() : dir + "/") + "." +
         baseNameOf(target).substr(0, room) + kTempMark + digits;
}

bool isTemporaryName(const char *name) {
  const size_t n = std::strlen(name), mark = sizeof kTempMark - 1;
  if (name[0] != '.' || n < 1 + mark + kTempDigits) return false;
  if (std::strncmp(name + n - kTempDigits - mark, kTempMark, mark) != 0) return false;
  for (size_t i = n - kTempDigits; i < n; ++i)
    if (!std::isxdigit(static_cast<unsigned char>(name[i]))) return false;
  return true;
}

// Anonymous temporaries are given a name through /proc/self/fd.
bool canLinkAnonymous() {
  static const bool yes = ::access("/proc/self/fd", X_OK) == 0;
  return yes;
}

Status failure(int error, const std::string &what) {
  return Status::failure(what + ": " + std::strerror(error));
}

bool sameFile(int fd, const std::string &path) {
  struct stat a, b;
  return ::fstat(fd, &a) == 0 && ::lstat(path.c_str(), &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool writeAll(int fd, const unsigned char *p, size_t size, int *error) {
  while (size > 0) {
    const ssize_t n = ::write(fd, p, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      *error = errno;
      return false;
    }
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

// ---------------------------------------------------------------- StagedFile

Status StagedFile::fail(int e) {
  error_ = e;
  status_ = failure(e, target_);
  return status_;
}

StagedFile::~StagedFile() { discard(); }

void StagedFile::discard() {
  if (!tempName_.empty()) ::unlink(tempName_.c_str());
  unregisterTemp(slot_);
  slot_ = -1;
  tempName_.clear();
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

Status StagedFile::open(const std::string &target) {
  discard();
  target_ = target;
  error_ = 0;
  targetRefused_ = false;
  replacesFile_ = false;
  status_ = Status::success();
  // What stands at the target is replaced as a directory entry, never opened:
  // only a link or a regular file this process may write gives way.
  struct stat st;
  if (::lstat(target.c_str(), &st) == 0) {
    int refuse = 0;
    if (S_ISDIR(st.st_mode))
      refuse = EISDIR;
    else if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode))
      refuse = ENOTSUP;
    else if (S_ISREG(st.st_mode) && ::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS | AT_SYMLINK_NOFOLLOW) != 0)
      refuse = EACCES;
    if (refuse != 0) {
      error_ = refuse;
      targetRefused_ = true;
      status_ = refuse == ENOTSUP ? Status::failure(target + " is a device, FIFO or socket, not a file to replace")
                                  : failure(refuse, target);
      return status_;
    }
    replacesFile_ = S_ISREG(st.st_mode);
  }
  const std::string dir = directoryOf(target);
  if (canLinkAnonymous()) {
    fd_ = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
    if (fd_ >= 0) {
      ::flock(fd_, LOCK_EX);  // held until the temporary is renamed or gone
      return status_;
    }
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return fail(errno);
  }
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string name = temporaryNameFor(target);
    slot_ = registerTemp(name);
    fd_ = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd_ < 0) {
      const int e = errno;
      unregisterTemp(slot_);
      slot_ = -1;
      if (e == EEXIST) continue;
      return fail(e);
    }
    ::flock(fd_, LOCK_EX);
    // Another run's clean-up may have taken the file between open and lock.
    if (!sameFile(fd_, name)) {
      ::close(fd_);
      fd_ = -1;
      unregisterTemp(slot_);
      slot_ = -1;
      continue;
    }
    tempName_ = name;
    return status_;
  }
  return fail(EEXIST);
}

Status StagedFile::append(const void *data, size_t size) {
  if (fd_ < 0 && status_.ok) return fail(EBADF);
  if (!status_.ok) return status_;
  int e = 0;
  if (!writeAll(fd_, static_cast<const unsigned char *>(data), size, &e)) return fail(e);
  return status_;
}

void StagedFile::startWriteOut(bool willReplace) {
  // Only a hint: nothing waits for the disk, and a failure shows later (or
  // never) exactly as it would without it.
  if ((replacesFile_ || willReplace) && fd_ >= 0 && status_.ok) ::sync_file_range(fd_, 0, 0, SYNC_FILE_RANGE_WRITE);
}

Status StagedFile::appendContentsOf(StagedFile &other) {
  if (!other.status_.ok) {
    error_ = other.error_;
    status_ = other.status_;
    return status_;
  }
  struct stat st;
  if (other.fd_ < 0 || ::fstat(other.fd_, &st) != 0) return fail(EBADF);
  // On the heap, for this call: a thread_local buffer would sit in every
  // thread's static TLS block, which each new thread of the program (the
  // mesh solver starts thousands) clears page by page.
  const size_t chunkSize = size_t(1) << 16;
  const std::unique_ptr<unsigned char[]> chunk(new unsigned char[chunkSize]);
  for (off_t at = 0; at < st.st_size && status_.ok;) {
    const ssize_t n = ::pread(other.fd_, chunk.get(), chunkSize, at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return fail(n < 0 ? errno : EIO);
    append(chunk.get(), static_cast<size_t>(n));
    at += n;
  }
  return status_;
}

ReplacedFiles &ReplacedFiles::operator=(ReplacedFiles &&other) noexcept {
  if (this != &other) {
    release();
    fds_ = std::move(other.fds_);
    other.fds_.clear();
  }
  return *this;
}

void ReplacedFiles::release() {
  for (const int fd : fds_) ::close(fd);
  fds_.clear();
}

struct ReplacedFileCloser::State {
  std::mutex lock;
  std::condition_variable work;
  std::deque<ReplacedFiles> queue;
  bool ending = false;
  std::vector<std::thread> threads;
};

ReplacedFileCloser::ReplacedFileCloser(int threads) : state_(new State) {
  State *const s = state_.get();
  try {
    for (int t = 0; t < threads; ++t) s->threads.emplace_back([s] {
      std::unique_lock<std::mutex> guard(s->lock);
      for (;;) {
        s->work.wait(guard, [s] { return s->ending || !s->queue.empty(); });
        if (s->queue.empty()) return;  // ending, and nothing left
        ReplacedFiles files = std::move(s->queue.front());
        s->queue.pop_front();
        guard.unlock();
        files.release();
        guard.lock();
      }
    });
  } catch (const std::system_error &) {
    // Fewer threads, or none: hand() releases on the caller's then.
  }
}

ReplacedFileCloser::~ReplacedFileCloser() {
  {
    std::lock_guard<std::mutex> guard(state_->lock);
    state_->ending = true;
  }
  state_->work.notify_all();
  for (std::thread &t : state_->threads) t.join();
  state_->queue.clear();
}

void ReplacedFileCloser::hand(ReplacedFiles &&files) {
  if (files.empty()) return;
  if (!state_->threads.empty()) {
    try {
      std::lock_guard<std::mutex> guard(state_->lock);
      state_->queue.push_back(std::move(files));
    } catch (const std::bad_alloc &) {
      files.release();
      return;
    }
    state_->work.notify_one();
    return;
  }
  files.release();
}

Status commitFiles(const std::vector<StagedFile *> &files, ReplacedFiles *replaced) {
  for (StagedFile *f : files) {
    if (!f->status_.ok) return f->status_;
    if (f->fd_ < 0) return failure(EBADF, f->target_);
  }
  enterCommit();
  Status result;
  // Give every anonymous temporary a name first, so that nothing is renamed
  // unless the whole group can be.
  for (StagedFile *f : files) {
    if (!f->tempName_.empty()) continue;
    const std::string fdPath = "/proc/self/fd/" + std::to_string(f->fd_);
    int e = EEXIST;
    for (int attempt = 0; attempt < 100 && e == EEXIST; ++attempt) {
      const std::string name = temporaryNameFor(f->target_);
      f->slot_ = registerTemp(name);
      if (::linkat(AT_FDCWD, fdPath.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
        f->tempName_ = name;
        e = 0;
      } else {
        e = errno;
        unregisterTemp(f->slot_);
        f->slot_ = -1;
      }
    }
    if (e != 0) {
      f->error_ = e;
      result = failure(e, f->target_);
      break;
    }
  }
  for (StagedFile *f : files) {
    if (!result.ok) break;
    // The file about to be replaced, held open when the caller keeps it (a
    // regular file only: the descriptor only defers its freeing).
    int held = -1;
    if (replaced) {
      held = ::open(f->target_.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
      struct stat st;
      if (held >= 0 && (::fstat(held, &st) != 0 || !S_ISREG(st.st_mode))) {
        ::close(held);
        held = -1;
      }
    }
    if (::rename(f->tempName_.c_str(), f->target_.c_str()) != 0) {
      f->error_ = errno;
      if (held >= 0) ::close(held);
      result = failure(f->error_, f->target_);
      break;
    }
    if (held >= 0) {
      try {
        replaced->fds_.push_back(held);
      } catch (const std::bad_alloc &) {
        ::close(held);
      }
    }
    unregisterTemp(f->slot_);
    f->slot_ = -1;
    f->tempName_.clear();  // now the target: not to be removed
    ::close(f->fd_);
    f->fd_ = -1;
  }
  for (StagedFile *f : files)
    if (f->fd_ >= 0) f->discard();
  leaveCommit();
  return result;
}

int removeStaleTemporaries(const std::string &directory) {
  DIR *d = ::opendir(directory.c_str());
  if (!d) return 0;
  const int dirFd = ::dirfd(d);
  int removed = 0;
  while (dirent *e = ::readdir(d)) {
    if (!isTemporaryName(e->d_name)) continue;
    const int fd = ::openat(dirFd, e->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) continue;
    struct stat a, b;
    // A writer holds its lock for the temporary's whole life.
    if (::fstat(fd, &a) == 0 && S_ISREG(a.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
        ::fstatat(dirFd, e->d_name, &b, AT_SYMLINK_NOFOLLOW) == 0 && a.st_ino == b.st_ino && a.st_dev == b.st_dev &&
        ::unlinkat(dirFd, e->d_name, 0) == 0)
      ++removed;
    ::close(fd);
  }
  ::closedir(d);
  return removed;
}

void installTemporaryCleanup() {
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = onTerminatingSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  ::sigaction(SIGINT, &sa, nullptr);
  ::sigaction(SIGTERM, &sa, nullptr);
}

}  // namespace base

ReplaceStatus replaceFileContents(const char *fileName, const void *data, size_t size, int *errorNumber) {
  base::StagedFile file;
  if (!file.open(fileName)) {
    if (errorNumber) *errorNumber = file.errorNumber();
    return file.targetRefused() ? kCannotWrite : kCannotCreate;
  }
  file.append(data, size);
  if (!base::commitFiles({&file})) {
    if (errorNumber) *errorNumber = file.errorNumber();
    return kCannotWrite;
  }
  return kReplaced;
}

base::Status base::replaceFileText(const std::string &path, const std::string &text) {
  int error = 0;
  if (replaceFileContents(path.c_str(), text.data(), text.size(), &error) != kReplaced)
    return Status::failure(path + ": " + std::strerror(error));
  return Status::success();
}

base::Status base::replaceFileTexts(const std::vector<std::pair<std::string, std::string>> &pathsAndTexts) {
  std::vector<StagedFile> files(pathsAndTexts.size());
  std::vector<StagedFile *> group;
  for (size_t i = 0; i < files.size(); ++i) {
    const auto &[path, text] = pathsAndTexts[i];
    Status s = files[i].open(path);
    if (s) s = files[i].append(text);
    if (!s) return s;
    group.push_back(&files[i]);
  }
  return commitFiles(group);
}
