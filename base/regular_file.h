// Opening an input only when it is a regular file.
#pragma once

namespace base {

// Opens `path` read-only when it names a regular file: a FIFO, device or
// directory is refused without ever being opened for a blocking read (the
// name is checked before opening, the open file itself after, so a swap
// between the two changes nothing).  Returns the descriptor (close-on-exec)
// or -1.
int openRegularFile(const char *path);

}  // namespace base
