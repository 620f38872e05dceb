/*
 * Reads a whole file through a descriptor checked to be a regular file, in chunks, with the size
 * limit applied as bytes arrive.
 */
#include "base/regular_file.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/strformat.h"

int base::openRegularFile(const char *path) {
  struct stat st;
  if (::stat(path, &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  // O_NONBLOCK keeps this open from hanging if a FIFO has taken the name since the stat; the fstat
  // below then refuses it.
  const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return -1;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

base::Result<std::string> base::readRegularFile(const std::string &path, size_t maxBytes) {
  using R = Result<std::string>;
  const int fd = openRegularFile(path.c_str());
  if (fd < 0) return R::failure("not found");
  std::string text;
  struct stat st;
  // The size known now saves the copies of a growing string; the loop still
  // reads to the end, whatever the file has become meanwhile.
  if (::fstat(fd, &st) == 0 && st.st_size > 0 && uintmax_t(st.st_size) <= maxBytes) text.reserve(size_t(st.st_size));
  char chunk[1 << 16];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved first, because close may change errno.
      const int e = errno;
      ::close(fd);
      return R::failure(std::strerror(e));
    }
    // The subtraction cannot wrap, since text stays within maxBytes: with a limit of 10 and 8
    // bytes held, a chunk of 3 is refused.
    if (size_t(n) > maxBytes - text.size()) {
      ::close(fd);
      return R::failure(strformat("larger than %zu bytes", maxBytes));
    }
    text.append(chunk, size_t(n));
  }
  ::close(fd);
  return R::of(std::move(text));
}
