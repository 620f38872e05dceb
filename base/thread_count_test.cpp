/*
 * Runs chooseThreadCount through its sources in order of precedence, setting and unsetting one
 * environment variable of its own between calls.
 */
#include "base/thread_count.h"

#include <algorithm>
#include <cstdlib>

#include <gtest/gtest.h>

namespace {

TEST(BaseThreadCount, RequestedThenEnvironmentThenHardware) {
  struct Case {
    int requested;
    const char *env;  // null: unset
    int expected;     // 0: the hardware count
  };
  const Case cases[] = {{3, "5", 3},       {0, "5", 5},   {0, nullptr, 0}, {0, "zero", 0}, {0, "0", 0},
                        {0, "7x", 0},      {0, "1025", 0}, {0, "1024", 1024}, {0, "", 0}};
  ::unsetenv("BASE_TEST_THREADS");
  // Measured with the variable unset, this is the baseline for rows expecting 0, so the test holds
  // on any machine.
  const int hw = base::chooseThreadCount(0, "BASE_TEST_THREADS", "test");
  EXPECT_GE(hw, 1);
  for (const Case &k : cases) {
    if (k.env)
      ::setenv("BASE_TEST_THREADS", k.env, 1);
    else
      ::unsetenv("BASE_TEST_THREADS");
    EXPECT_EQ(base::chooseThreadCount(k.requested, "BASE_TEST_THREADS", "test"), k.expected ? k.expected : hw)
        << k.requested << " " << (k.env ? k.env : "null");
  }
  // A cap on the hardware's count binds only the fallback.
  EXPECT_EQ(base::chooseThreadCount(0, "BASE_TEST_THREADS", "test", 2), std::min(hw, 2));
  // A cap above the machine's own count must not raise it.
  EXPECT_EQ(base::chooseThreadCount(0, "BASE_TEST_THREADS", "test", 4096), hw);
  EXPECT_EQ(base::chooseThreadCount(9, "BASE_TEST_THREADS", "test", 2), 9);
  ::setenv("BASE_TEST_THREADS", "7", 1);
  // The cap of 2 leaves the 7 from the environment alone.
  EXPECT_EQ(base::chooseThreadCount(0, "BASE_TEST_THREADS", "test", 2), 7);
  ::unsetenv("BASE_TEST_THREADS");
}

}  // namespace
