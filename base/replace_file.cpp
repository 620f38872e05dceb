#include "replace_file.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <string>

#include <fcntl.h>
#include <unistd.h>

ReplaceStatus replaceFileContents(const char *fileName, const void *data, size_t size, int *errorNumber) {
  // Unique per process and call, so parallel writers never share a temporary.
  static std::atomic<unsigned> counter{0};
  const std::string temp =
      std::string(fileName) + ".part" + std::to_string(::getpid()) + "_" + std::to_string(counter++);
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) {
    if (errorNumber) *errorNumber = errno;
    return kCannotCreate;
  }
  int error = 0;
  const unsigned char *p = static_cast<const unsigned char *>(data);
  while (size > 0 && error == 0) {
    const ssize_t n = ::write(fd, p, size);
    if (n < 0) {
      if (errno != EINTR) error = errno;
      continue;
    }
    p += n;
    size -= static_cast<size_t>(n);
  }
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error == 0 && std::rename(temp.c_str(), fileName) != 0) error = errno;
  if (error != 0) {
    ::unlink(temp.c_str());
    if (errorNumber) *errorNumber = error;
    return kCannotWrite;
  }
  return kReplaced;
}
