// Opening an input only when it is a regular file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/status.h"

namespace base {

// Opens `path` read-only when it names a regular file: a FIFO, device or
// directory is refused without ever being opened for a blocking read (the
// name is checked before opening, the open file itself after, so a swap
// between the two changes nothing).  Returns the descriptor (close-on-exec)
// or -1.
int openRegularFile(const char *path);

// The whole contents of `path` when it names a regular file (openRegularFile)
// of at most maxBytes.  Failure reasons: "not found" (missing, unreadable, or
// a directory, FIFO, device or socket), "larger than N bytes", or the
// system's reason for a failed read.
Result<std::string> readRegularFile(const std::string &path, size_t maxBytes = SIZE_MAX);

}  // namespace base
