// Whole files moved with plain open(), read() and write(): what the I/O
// floors pay for the bytes a program reads and writes, with no format, no
// temporary file and no rename.
#pragma once

#include <cstddef>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace bench {

// Reads the file at path whole into bytes[0 .. size): bytes (a std::string
// or a std::vector of bytes) is grown when it is shorter than the file and
// never shrunk, so that a buffer kept for the run is not allocated again.
// False when the file can't be opened or read whole.
template <class Buffer>
bool readRawFile(const std::string &path, Buffer &bytes, std::size_t &size) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st;
  if (fd < 0 || ::fstat(fd, &st) != 0) {
    if (fd >= 0) ::close(fd);
    return false;
  }
  size = static_cast<std::size_t>(st.st_size);
  if (bytes.size() < size) bytes.resize(size);
  std::size_t got = 0;
  bool ok = true;
  while (ok && got < size) {
    const ssize_t n = ::read(fd, &bytes[0] + got, size - got);
    if (n <= 0)
      ok = false;
    else
      got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  return ok;
}

// Writes bytes[0 .. size) as the file at path (created, or emptied first).
// False when it can't be created, written whole or closed.
inline bool writeRawFile(const std::string &path, const void *bytes, std::size_t size) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  std::size_t put = 0;
  bool ok = true;
  while (ok && put < size) {
    const ssize_t n = ::write(fd, static_cast<const char *>(bytes) + put, size - put);
    if (n <= 0)
      ok = false;
    else
      put += static_cast<std::size_t>(n);
  }
  return (::close(fd) == 0) && ok;
}

}  // namespace bench
