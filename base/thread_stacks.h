// The stack size of the threads a library starts on its own.
//
// A thread created without a stack size of its own gets the process's
// default, the stack limit (8 MiB here).  When a thread ends, the C library
// keeps its stack for the next one, but only up to 40 MiB of stacks in all:
// a library that starts nine helpers at a time, over and over, with 8 MiB
// stacks, maps and unmaps most of them afresh every time, and each new
// mapping is faulted in page by page again.
#pragma once

#include <cstddef>

namespace base {

// While it lives, threads created without a stack size of their own get
// stacks of `bytes`; the earlier default comes back when it ends.  For a
// stage that calls into a library which starts many short-lived helpers
// (the mesh solver's surface extraction) on the calling thread, while no
// other thread of the program creates threads.  Does nothing when the
// default can't be read or set.
class ThreadStackSize {
 public:
  explicit ThreadStackSize(size_t bytes);
  ~ThreadStackSize();
  ThreadStackSize(const ThreadStackSize &) = delete;
  ThreadStackSize &operator=(const ThreadStackSize &) = delete;

 private:
  size_t before_ = 0;
  bool changed_ = false;
};

// The stack size of the mesh solver's helper threads: nine at a time fit in
// the C library's cache of freed stacks.  The whole of scanmerge runs on
// stacks of 128 KiB (ulimit -s 128, a depth-10 octree on a dense cloud), so
// 1 MiB leaves room to spare.  (A freed stack up to four times the size asked
// for is taken again, so below 2 MiB the cache's 8 MiB stacks are not.)
const size_t kHelperStackBytes = size_t(1) << 20;

}  // namespace base
