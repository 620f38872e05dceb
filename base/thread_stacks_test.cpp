#include "base/thread_stacks.h"

#include <thread>

#include <pthread.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

// The process's default stack size for new threads.
size_t defaultStack() {
  pthread_attr_t attr;
  size_t bytes = 0;
  EXPECT_EQ(::pthread_getattr_default_np(&attr), 0);
  EXPECT_EQ(::pthread_attr_getstacksize(&attr, &bytes), 0);
  ::pthread_attr_destroy(&attr);
  return bytes;
}

// The stack size of a thread started now without a size of its own.
size_t newThreadStack() {
  size_t bytes = 0;
  std::thread([&] {
    pthread_attr_t attr;
    ASSERT_EQ(::pthread_getattr_np(::pthread_self(), &attr), 0);
    ASSERT_EQ(::pthread_attr_getstacksize(&attr, &bytes), 0);
    ::pthread_attr_destroy(&attr);
  }).join();
  return bytes;
}

// While the guard lives the default is the size asked for; after it, the
// earlier one again.  A size the library refuses (below its minimum)
// changes nothing.
TEST(BaseThreadStacks, TheDefaultWhileTheGuardLives) {
  const size_t before = defaultStack();
  ASSERT_GT(before, 0u);
  struct Case {
    size_t asked, inside;
  };
  const Case cases[] = {{size_t(256) << 10, size_t(256) << 10},
                        {base::kHelperStackBytes, base::kHelperStackBytes},
                        {(size_t(3) << 19) + 12345, (size_t(3) << 19) + 12345},
                        {size_t(32) << 20, size_t(32) << 20},
                        {1, before}};
  for (const Case &k : cases) {
    {
      base::ThreadStackSize guard(k.asked);
      EXPECT_EQ(defaultStack(), k.inside) << k.asked;
    }
    EXPECT_EQ(defaultStack(), before) << k.asked;
  }
}

// A thread started meanwhile runs on a stack of that size (to the page);
// one started after, on the earlier size.  (256 KiB: no stack the C library
// keeps from an earlier thread of this program is within four times that,
// the most it would take instead.)
TEST(BaseThreadStacks, ThreadsStartedMeanwhileGetTheSize) {
  const size_t page = size_t(::sysconf(_SC_PAGESIZE));
  const size_t before = newThreadStack();
  const size_t asked = size_t(256) << 10;
  ASSERT_GT(before, 4 * asked);
  {
    base::ThreadStackSize small(asked);
    const size_t inside = newThreadStack();
    EXPECT_GT(inside + page, asked);
    EXPECT_LT(inside, asked + page);
  }
  EXPECT_EQ(newThreadStack(), before);
}

}  // namespace
