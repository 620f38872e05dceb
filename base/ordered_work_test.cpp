#include "base/ordered_work.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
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

}  // namespace
