/*
 * Swaps the process-wide default stack size of new threads and later puts the earlier one back.
 * Each change starts from a copy of the current default attributes, so the others keep their
 * values. Nested guards must end in reverse order, or an inner size outlives them.
 */
#include "base/thread_stacks.h"

#include <pthread.h>

namespace base {

namespace {

// The process's default stack size for new threads; false when unknown.
bool defaultStackSize(size_t *bytes) {
  pthread_attr_t attr;
  if (::pthread_getattr_default_np(&attr) != 0) return false;
  const bool ok = ::pthread_attr_getstacksize(&attr, bytes) == 0;
  ::pthread_attr_destroy(&attr);
  return ok;
}

bool setDefaultStackSize(size_t bytes) {
  pthread_attr_t attr;
  if (::pthread_getattr_default_np(&attr) != 0) return false;
  bool ok = ::pthread_attr_setstacksize(&attr, bytes) == 0;
  ok = ok && ::pthread_setattr_default_np(&attr) == 0;
  ::pthread_attr_destroy(&attr);
  return ok;
}

}  // namespace

ThreadStackSize::ThreadStackSize(size_t bytes) {
  // Without the earlier size nothing could be restored, so the default is left alone.
  if (!defaultStackSize(&before_)) return;
  changed_ = setDefaultStackSize(bytes);
}

ThreadStackSize::~ThreadStackSize() {
  if (changed_) setDefaultStackSize(before_);
}

}  // namespace base
