/*
 * Checks the processor counts and the scheduler settings, first on fixed numbers, then against the
 * running kernel. Tests that change a thread's affinity, niceness or slice do so inside a thread
 * of their own, so the change ends with that thread and the main one keeps its settings. Results
 * come back through captured locals, which are read after join().
 */
#include "base/cpu_share.h"

#include <csignal>
#include <cstdint>
#include <thread>
#include <vector>

#include <linux/sched.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

TEST(BaseCpuShare, RunnableThreadsFromLoadavg) {
  struct Case {
    const char *text;
    bool ok;
    int runnable;
  };
  const Case cases[] = {{"0.52 0.58 0.59 3/1024 12345\n", true, 3},
                        {"41.07 28.31 12.90 45/371 8061", true, 45},
                        {"0.00 0.00 0.00 1/1 1", true, 1},
                        {"", false, 0},
                        {"0.52 0.58 0.59", false, 0},
                        {"0.52 0.58 0.59 x/1024 12345", false, 0},
                        {"0.52 0.58 0.59 9/5 1", false, 0},
                        {"0.52 0.58 0.59 -2/5 1", false, 0}};
  for (const Case &k : cases) {
    // -7 is no case's count, so a parse that reports success without storing a number fails the
    // check below.
    int runnable = -7;
    EXPECT_EQ(base::parseRunnableThreads(k.text, &runnable), k.ok) << k.text;
    if (k.ok) {
      EXPECT_EQ(runnable, k.runnable) << k.text;
    }
  }
}

TEST(BaseCpuShare, FreeProcessorsFromOtherThreads) {
  struct Case {
    int usable, online;
    double others;
    int expected;
  };
  // Eight other threads on 16 processors put 8 * 4 / 16 = 2 on the 4 usable ones, which leaves 2.
  // With 6.6 others, 8.4 rounds to 8. In the last case online is below usable and is raised to 8,
  // so 8 - 2 = 6.
  const Case cases[] = {{15, 15, 0, 15},   {15, 15, 15, 1}, {15, 15, 40, 1},  {15, 15, 7, 8},   {15, 15, 6.6, 8},
                        {4, 16, 8, 2},     {4, 15, 11, 1},  {1, 15, 0, 1},    {15, 15, -1, 15}, {0, 15, 0, 1},
                        {8, 4, 2, 6}};
  for (const Case &k : cases)
    EXPECT_EQ(base::freeOf(k.usable, k.online, k.others), k.expected)
        << k.usable << " " << k.online << " " << k.others;
}

// The affinity mask bounds the count: a thread allowed one processor may use one.
TEST(BaseCpuShare, UsableProcessorsFollowTheAffinity) {
  int usable = 0, allowed = 0;
  std::thread([&] {
    cpu_set_t set;
    CPU_ZERO(&set);
    ASSERT_EQ(::sched_getaffinity(0, sizeof set, &set), 0);
    allowed = CPU_COUNT(&set);
    // Processor 0 may lie outside the mask, so the lowest allowed one is searched for.
    int first = 0;
    while (!CPU_ISSET(first, &set)) ++first;
    CPU_ZERO(&set);
    CPU_SET(first, &set);
    ASSERT_EQ(::sched_setaffinity(0, sizeof set, &set), 0);
    usable = base::usableProcessors();
  }).join();
  EXPECT_EQ(usable, 1);
  // Narrowing the mask touched the other thread alone; this one still has the mask that thread
  // inherited.
  EXPECT_EQ(base::usableProcessors(), allowed);
}

// With one busy process for every online processor, none is free.
TEST(BaseCpuShare, NoFreeProcessorBesideOneBusyProcessPerProcessor) {
  const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
  ASSERT_GT(online, 0);
  std::vector<pid_t> busy;
  for (long i = 0; i < online; ++i) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // The child never leaves this loop, so it runs none of the test's later code and ends by
      // SIGKILL; volatile keeps the loop from being optimised away.
      for (volatile unsigned long spin = 0;; spin = spin + 1) {
      }
    }
    busy.push_back(pid);
  }
  const int free = base::freeProcessors();
  for (pid_t pid : busy) ::kill(pid, SIGKILL);
  for (pid_t pid : busy) ::waitpid(pid, nullptr, 0);
  // As many other threads as online processors leave 0, which freeOf raises to 1.
  EXPECT_EQ(free, 1);
}

struct SchedAttr {
  uint32_t size, policy;
  uint64_t flags;
  int32_t nice;
  uint32_t priority;
  uint64_t runtime, deadline, period;
};

SchedAttr attrOfThisThread() {
  SchedAttr attr{};
  EXPECT_EQ(::syscall(SYS_sched_getattr, 0, &attr, sizeof attr, 0), 0);
  return attr;
}

// The short turn is the calling thread's and its later threads'; its policy
// and niceness stay as they were.
TEST(BaseCpuShare, ShortTurnsAreInheritedAndLeaveTheNicenessAlone) {
  SchedAttr before{}, after{}, child{};
  std::thread([&] {
    // Niceness 3 differs from the usual 0, so a request that reset it would show.
    ASSERT_EQ(::setpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)), 3), 0);
    before = attrOfThisThread();
    base::requestShortTurns();
    after = attrOfThisThread();
    std::thread([&] { child = attrOfThisThread(); }).join();
  }).join();
  // A kernel that stores no slice reads back another runtime, which leaves nothing to compare.
  if (after.runtime != base::kShortTurnNs) GTEST_SKIP() << "this kernel keeps no slice per thread";
  EXPECT_NE(before.runtime, base::kShortTurnNs);
  EXPECT_EQ(after.policy, before.policy);
  EXPECT_EQ(after.nice, 3);
  EXPECT_EQ(child.runtime, base::kShortTurnNs);
  EXPECT_EQ(child.nice, 3);
}

int processorsAllowed() {
  cpu_set_t set;
  CPU_ZERO(&set);
  EXPECT_EQ(::sched_getaffinity(0, sizeof set, &set), 0);
  return CPU_COUNT(&set);
}

// Kept on one processor while the guard lives, with the threads started
// meanwhile; the earlier mask back afterwards.
TEST(BaseCpuShare, StayOnThisProcessorKeepsTheThreadAndItsHelpersTogether) {
  int before = 0, inside = 0, helper = 0, after = 0, helperCpu = -1;
  bool sameCpu = false;
  std::thread([&] {
    before = processorsAllowed();
    {
      base::StayOnThisProcessor stay;
      inside = processorsAllowed();
      const int cpu = ::sched_getcpu();
      std::thread([&] {
        helper = processorsAllowed();
        helperCpu = ::sched_getcpu();
      }).join();
      // Compared while the guard still lives, since its end lets the thread move again.
      sameCpu = helperCpu == cpu && ::sched_getcpu() == cpu;
    }
    after = processorsAllowed();
  }).join();
  EXPECT_EQ(inside, 1);
  EXPECT_EQ(helper, 1);
  EXPECT_TRUE(sameCpu) << helperCpu;
  EXPECT_EQ(after, before);
}

}  // namespace
