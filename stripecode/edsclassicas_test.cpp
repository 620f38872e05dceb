/*
 * Checks the bit matrix, the bounded stack and the linked queue through their public functions
 * and, since the records are plain structs, through their fields. Each test creates its own record
 * and frees it at the end, so no state passes between tests. Store overruns and leaked nodes show
 * up only when the build runs under ASan; the expectations themselves see just values and links.
 */
#include "stripecode/edsclassicas.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <vector>

namespace stripecode {

namespace {

TEST(StripecodeBitMatrix, StoreSizes) {
  struct Case {
    int width, height;
    std::size_t bytes;
  };
  // Width 10 rounds up per row: (10 / 8 + 1) * 3 = 6 bytes, though 30 bits would fit in 4.
  for (const Case &c : std::vector<Case>{{10, 3, 6}, {8, 3, 3}, {16, 2, 4}, {1, 1, 1}, {9, 1, 2}, {0, 5, 0}}) {
    EXPECT_EQ(bitMatrixStoreSize(c.width, c.height), c.bytes) << c.width << "x" << c.height;
    BitMatrix *m = bitMatrixCreate(c.width, c.height);
    EXPECT_EQ(m->width, c.width);
    EXPECT_EQ(m->height, c.height);
    std::memset(m->bits, 0xff, c.bytes);  // the whole store is addressable (checked by ASan)
    bitMatrixClear(m);
    for (std::size_t i = 0; i < c.bytes; ++i) EXPECT_EQ(m->bits[i], 0) << i;
    bitMatrixFree(m);
  }
}

TEST(StripecodeBitMatrix, BitPositionsMostSignificantFirst) {
  BitMatrix *m = bitMatrixCreate(8, 2);
  // A new store is not cleared, so the exact byte values below depend on this call.
  bitMatrixClear(m);
  bitMatrixSet(m, 0, 1, 1);
  EXPECT_EQ(m->bits[0], 0x00);
  EXPECT_EQ(m->bits[1], 0x80);
  bitMatrixSet(m, 7, 0, 5);  // any value other than 0 sets
  EXPECT_EQ(m->bits[0], 0x01);
  EXPECT_EQ(bitMatrixGet(m, 7, 0), 1);
  EXPECT_EQ(bitMatrixGet(m, 6, 0), 0);
  EXPECT_EQ(bitMatrixGet(m, 0, 1), 1);
  bitMatrixFree(m);

  // Rows are not padded: in a 10-wide matrix bit (2, 1) is bit 12, byte 1, position 3.
  BitMatrix *n = bitMatrixCreate(10, 3);
  bitMatrixClear(n);
  bitMatrixSet(n, 2, 1, 1);
  EXPECT_EQ(n->bits[1], 0x08);
  bitMatrixFree(n);
}

TEST(StripecodeBitMatrix, SetAndClearLeaveOtherBits) {
  BitMatrix *m = bitMatrixCreate(10, 3);
  const std::size_t bytes = bitMatrixStoreSize(10, 3);
  // Varied bytes give both set and clear bits to start from.
  for (std::size_t i = 0; i < bytes; ++i) m->bits[i] = static_cast<unsigned char>(0xa5 ^ i);
  const std::vector<unsigned char> before(m->bits, m->bits + bytes);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 10; ++x) {
      const int old = bitMatrixGet(m, x, y);
      bitMatrixSet(m, x, y, !old);
      EXPECT_EQ(bitMatrixGet(m, x, y), !old);
      bitMatrixSet(m, x, y, old);
      // Compares the whole store, including the bits from 30 on, which no coordinate reaches.
      EXPECT_EQ(std::vector<unsigned char>(m->bits, m->bits + bytes), before) << x << "," << y;
    }
  bitMatrixFree(m);
}

TEST(StripecodePointStack, BoundedLastInFirstOut) {
  PointStack *s = pointStackCreate(2);
  EXPECT_EQ(s->top, -1);
  pointStackPush(s, 1, 2);
  pointStackPush(s, 3, 4);
  pointStackPush(s, 5, 6);  // full: ignored
  EXPECT_EQ(s->top, 1);
  int x = 0, y = 0;
  ASSERT_EQ(pointStackPop(s, &x, &y), 1);
  EXPECT_EQ(x, 3);
  EXPECT_EQ(y, 4);
  ASSERT_EQ(pointStackPop(s, &x, &y), 1);
  EXPECT_EQ(x, 1);
  EXPECT_EQ(y, 2);
  // Marker values show that a pop from an empty stack leaves the outputs alone.
  x = y = 77;
  EXPECT_EQ(pointStackPop(s, &x, &y), 0);
  EXPECT_EQ(x, 77);
  EXPECT_EQ(y, 77);
  pointStackFree(s);
}

TEST(StripecodePointQueue, FirstInFirstOut) {
  PointQueue *q = pointQueueCreate();
  int x = 0, y = 0;
  EXPECT_EQ(pointQueueTake(q, &x, &y), 0);
  pointQueueAppend(q, 1, 2);
  ASSERT_EQ(pointQueueTake(q, &x, &y), 1);
  EXPECT_EQ(x, 1);
  EXPECT_EQ(y, 2);
  // Taking the last node must reset both ends: a stale tail would make the next append write to a
  // freed node.
  EXPECT_EQ(q->head, nullptr);
  EXPECT_EQ(q->tail, nullptr);
  EXPECT_EQ(pointQueueTake(q, &x, &y), 0);
  for (int i = 0; i < 3; ++i) pointQueueAppend(q, i, 10 * i);
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(pointQueueTake(q, &x, &y), 1);
    EXPECT_EQ(x, i);
    EXPECT_EQ(y, 10 * i);
  }
  pointQueueAppend(q, 7, 8);
  pointQueueFree(q);  // frees the two nodes still queued (checked by ASan)

  PointQueueNode *n = pointQueueNodeCreate(4, 5);
  EXPECT_EQ(n->next, nullptr);
  EXPECT_EQ(n->x, 4);
  EXPECT_EQ(n->y, 5);
  // The node was never appended, so no queue frees it.
  std::free(n);
}

// A store larger than any address space can't be allocated: the program ends
// naming the expression and the module, also in builds without assertions.
TEST(StripecodeBitMatrixDeathTest, AllocationFailureEndsTheProgram) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The store would need (INT_MAX / 8 + 1) * INT_MAX bytes, just under 2^59.
  EXPECT_DEATH(bitMatrixCreate(INT_MAX, INT_MAX), "edsclassicas\\.cpp:[0-9]+: .*Assertion `bm->bits' failed");
}

}  // namespace

}  // namespace stripecode
