/*
 * Checks the order in which a thread count is chosen by setting and unsetting one environment
 * variable, which is process-wide state that each case must set up for itself. The machine's own
 * choice depends on the load of the moment, so it is held to bounds instead of an exact number.
 */
#include "base/thread_count.h"

#include <algorithm>
#include <cstdlib>

#include <gtest/gtest.h>

#include "base/cpu_share.h"

namespace {

TEST(BaseThreadCount, RequestedThenEnvironmentThenTheMachine) {
  struct Case {
    int requested;
    const char *env;  // null: unset
    int expected;     // 0: the machine's choice
  };
  // 1024 and 1025 sit on either side of the upper limit, 0 is just below the lower one, and "7x"
  // starts with a digit that must not be taken as 7.
  const Case cases[] = {{3, "5", 3},       {0, "5", 5},   {0, nullptr, 0}, {0, "zero", 0}, {0, "0", 0},
                        {0, "7x", 0},      {0, "1025", 0}, {0, "1024", 1024}, {0, "", 0}};
  const int usable = base::usableProcessors();
  for (const Case &k : cases) {
    if (k.env)
      ::setenv("BASE_TEST_THREADS", k.env, 1);
    else
      ::unsetenv("BASE_TEST_THREADS");
    const int count = base::chooseThreadCount(k.requested, "BASE_TEST_THREADS", "test");
    if (k.expected) {
      EXPECT_EQ(count, k.expected) << k.requested << " " << (k.env ? k.env : "null");
      EXPECT_TRUE(base::threadCountGiven(k.requested, "BASE_TEST_THREADS"));
    } else {
      // The free processors of this moment: never more than this process may use.
      EXPECT_GE(count, 1) << (k.env ? k.env : "null");
      EXPECT_LE(count, usable) << (k.env ? k.env : "null");
      EXPECT_FALSE(base::threadCountGiven(k.requested, "BASE_TEST_THREADS"));
    }
  }
  // A cap binds only the machine's choice.
  ::unsetenv("BASE_TEST_THREADS");
  EXPECT_LE(base::chooseThreadCount(0, "BASE_TEST_THREADS", "test", 2), 2);
  EXPECT_GE(base::chooseThreadCount(0, "BASE_TEST_THREADS", "test", 2), 1);
  // A cap above the processor count must not raise the result.
  EXPECT_LE(base::chooseThreadCount(0, "BASE_TEST_THREADS", "test", 4096), usable);
  EXPECT_EQ(base::chooseThreadCount(9, "BASE_TEST_THREADS", "test", 2), 9);
  ::setenv("BASE_TEST_THREADS", "7", 1);
  EXPECT_EQ(base::chooseThreadCount(0, "BASE_TEST_THREADS", "test", 2), 7);
  ::unsetenv("BASE_TEST_THREADS");
  // With a null name no variable is looked up, so only a positive request could count.
  EXPECT_FALSE(base::threadCountGiven(0, nullptr));
}

}  // namespace
