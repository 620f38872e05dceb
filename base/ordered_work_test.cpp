#include "base/ordered_work.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

struct OrderCase {
  const char *name;
  int count, threads, window;
};

class OrderedWork : public testing::TestWithParam<OrderCase> {};

// Every result arrives once, in index order, with what its item computed;
// no item starts more than `window` ahead of the one consumed next.
TEST_P(OrderedWork, ResultsArriveInItemOrder) {
  const OrderCase c = GetParam();
  std::atomic<int> consumedCount{0}, furthestAhead{0};
  const base::OrderedRun run = base::runOrdered<std::string>(
      c.count, c.threads, c.window,
      [&](int i) {
        const int ahead = i - consumedCount.load();
        int seen = furthestAhead.load();
        while (ahead > seen && !furthestAhead.compare_exchange_weak(seen, ahead)) {
        }
        // Later items finish first, so the order is the pool's doing.
        std::this_thread::sleep_for(std::chrono::microseconds(50 * ((c.count - i) % 7)));
        return "item " + std::to_string(i);
      },
      [&](int i, std::string &result) {
        EXPECT_EQ(i, consumedCount.load());
        EXPECT_EQ(result, "item " + std::to_string(i));
        consumedCount = i + 1;
        return true;
      });
  EXPECT_EQ(consumedCount.load(), c.count);
  EXPECT_FALSE(run.stopped);
  if (c.window > 0) {
    EXPECT_LT(furthestAhead.load(), c.window);
  }
  if (c.threads > 1 && c.count > 1) {
    EXPECT_GT(run.workersStarted, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, OrderedWork,
                         testing::Values(OrderCase{"Empty", 0, 4, 0}, OrderCase{"OneItemManyThreads", 1, 8, 0},
                                         OrderCase{"Serial", 20, 1, 0}, OrderCase{"ThreeThreads", 57, 3, 0},
                                         OrderCase{"WindowOfTwo", 57, 4, 2}, OrderCase{"WindowOfOne", 30, 4, 1},
                                         OrderCase{"MoreThreadsThanItems", 5, 16, 8}),
                         [](const testing::TestParamInfo<OrderCase> &i) { return std::string(i.param.name); });

// A consumer that says stop gets nothing more, and no item beyond the
// window of the last one consumed is started.
TEST(OrderedWorkStop, NoItemIsConsumedOrStartedAfterTheStop) {
  for (int threads : {1, 4}) {
    std::atomic<int> started{0};
    std::vector<int> consumed;
    const base::OrderedRun run = base::runOrdered<int>(
        100, threads, 3,
        [&](int i) {
          ++started;
          return i * i;
        },
        [&](int i, int &result) {
          EXPECT_EQ(result, i * i);
          consumed.push_back(i);
          return i < 5;
        });
    EXPECT_TRUE(run.stopped);
    EXPECT_EQ(consumed, (std::vector<int>{0, 1, 2, 3, 4, 5})) << threads << " threads";
    EXPECT_LE(started.load(), 5 + 3) << threads << " threads";
  }
}

struct SharedCase {
  const char *name;
  int owners;   // jobs, each run by its own thread
  int helpers;  // threads that only help
  int window;
};

class SharedBlocksRun : public testing::TestWithParam<SharedCase> {};

// Jobs of unequal sizes run at once: every block is computed exactly once,
// each job's blocks reach its consumer in block order and on the owner's
// thread, no block starts more than `window` ahead of the one consumed
// next, and the helpers (and a worker's idle call) end once every owner is
// done.
TEST_P(SharedBlocksRun, EveryBlockOnceEachJobInOrder) {
  const SharedCase c = GetParam();
  base::SharedBlocks sharing(c.owners);
  EXPECT_EQ(sharing.startHelpers(c.helpers), c.helpers);
  std::mutex seenLock;
  std::set<std::pair<int, int>> computed;
  std::atomic<bool> twice{false};
  const auto owner = [&](int j) {
    const int blocks = 5 + 37 * j % 90;  // 5 .. 94 blocks
    std::vector<int> results(static_cast<size_t>(blocks), -1);
    std::atomic<int> consumed{0}, furthestAhead{0};
    std::vector<int> order;
    const std::thread::id me = std::this_thread::get_id();
    sharing.run(
        blocks, c.window,
        [&](int b) {
          const int ahead = b - consumed.load();
          int seen = furthestAhead.load();
          while (ahead > seen && !furthestAhead.compare_exchange_weak(seen, ahead)) {
          }
          // Early blocks take longest, so helpers get ahead of the owner.
          std::this_thread::sleep_for(std::chrono::microseconds(20 * ((blocks - b) % 5)));
          results[static_cast<size_t>(b)] = 1000 * j + b;
          std::lock_guard<std::mutex> g(seenLock);
          if (!computed.insert({j, b}).second) twice = true;
        },
        [&](int b) {
          EXPECT_EQ(std::this_thread::get_id(), me);
          EXPECT_EQ(results[static_cast<size_t>(b)], 1000 * j + b);
          order.push_back(b);
          consumed = b + 1;
          return true;
        });
    std::vector<int> want(static_cast<size_t>(blocks));
    for (int b = 0; b < blocks; ++b) want[static_cast<size_t>(b)] = b;
    EXPECT_EQ(order, want) << "job " << j;
    EXPECT_LT(furthestAhead.load(), std::max(1, c.window)) << "job " << j;
    sharing.ownerDone();
  };
  // The owners run as items of runOrderedOnWorkers, helping through idle.
  const base::OrderedRun run = base::runOrderedOnWorkers<int>(
      c.owners, c.owners, 0,
      [&](int j, int) {
        owner(j);
        return j;
      },
      [&](int j, int &r) { return r == j; }, [&](int) { return sharing.help(); });
  EXPECT_FALSE(run.stopped);
  EXPECT_FALSE(twice.load());
  size_t total = 0;
  for (int j = 0; j < c.owners; ++j) total += static_cast<size_t>(5 + 37 * j % 90);
  EXPECT_EQ(computed.size(), total);
}

INSTANTIATE_TEST_SUITE_P(Cases, SharedBlocksRun,
                         testing::Values(SharedCase{"OneOwnerAlone", 1, 0, 64}, SharedCase{"OneOwnerFourHelpers", 1, 4, 64},
                                         SharedCase{"ManyOwnersNoHelper", 6, 0, 8},
                                         SharedCase{"ManyOwnersHelpers", 12, 3, 64},
                                         SharedCase{"WindowOfOne", 3, 4, 1}),
                         [](const testing::TestParamInfo<SharedCase> &i) { return std::string(i.param.name); });

// While the owner is held up in its first block, a helper computes the
// others: the owner's block 0 waits (up to 20 s) for block 1 to be done on
// another thread.
TEST(SharedBlocksHelp, HelpersComputeWhileTheOwnerIsBusy) {
  base::SharedBlocks sharing(1);
  ASSERT_EQ(sharing.startHelpers(2), 2);
  std::mutex m;
  std::condition_variable cv;
  bool secondDone = false;
  std::thread::id secondBy;
  const std::thread::id me = std::this_thread::get_id();
  bool ownerSawIt = false;
  sharing.run(
      8, 8,
      [&](int b) {
        std::unique_lock<std::mutex> g(m);
        if (b == 0 && std::this_thread::get_id() == me) {
          ownerSawIt = cv.wait_for(g, std::chrono::seconds(20), [&] { return secondDone; });
        } else if (b == 1) {
          secondDone = true;
          secondBy = std::this_thread::get_id();
          cv.notify_all();
        }
      },
      [&](int) { return true; });
  sharing.ownerDone();
  EXPECT_TRUE(ownerSawIt) << "no helper computed block 1 while the owner was in block 0";
  EXPECT_NE(secondBy, me);
}

// A consumer that says stop gets nothing more; run returns only once no
// thread computes one of its blocks, and a closed pool lets its helpers go
// although owners were announced that never came.
TEST(SharedBlocksStop, AStoppedJobEndsAndAClosedPoolReleasesItsHelpers) {
  base::SharedBlocks sharing(3);  // two of the three owners never come
  ASSERT_EQ(sharing.startHelpers(4), 4);
  std::atomic<int> running{0}, started{0};
  std::vector<int> consumed;
  sharing.run(
      1000, 4,
      [&](int) {
        ++running;
        ++started;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        --running;
      },
      [&](int b) {
        consumed.push_back(b);
        return b < 5;
      });
  EXPECT_EQ(running.load(), 0);
  EXPECT_EQ(consumed, (std::vector<int>{0, 1, 2, 3, 4, 5}));
  EXPECT_LE(started.load(), 6 + 4);
  sharing.close();
  // The destructor joins the helpers: it returns only because close() let them end.
}

}  // namespace
