#include "stripecode/edsclassicas.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

// Checked in every build type (a plain assert would vanish with NDEBUG):
// an allocation failure ends the program with the failed expression and the
// source file named.
#define EDS_REQUIRE(expr)                                                                  \
  do {                                                                                     \
    if (!(expr)) {                                                                         \
      std::fprintf(stderr, "edsclassicas.cpp:%d: %s: Assertion `%s' failed.\n", __LINE__, \
                   __func__, #expr);                                                       \
      std::abort();                                                                        \
    }                                                                                      \
  } while (0)

namespace stripecode {

std::size_t bitMatrixStoreSize(int width, int height) {
  // Widening to size_t before multiplying keeps large int sizes from overflowing int.
  const std::size_t w = width > 0 ? std::size_t(width) : 0;
  const std::size_t h = height > 0 ? std::size_t(height) : 0;
  // For 10 x 3 this gives (1 + 1) * 3 = 6 bytes, though the 30 unpadded bits reach only byte 3;
  // the rest is slack.
  return w % 8 == 0 ? w * h / 8 : (w / 8 + 1) * h;
}

BitMatrix *bitMatrixCreate(int width, int height) {
  BitMatrix *bm = static_cast<BitMatrix *>(std::malloc(sizeof(BitMatrix)));
  EDS_REQUIRE(bm);
  // The clamped sizes are stored so that bitMatrixClear later computes the same byte count as was
  // allocated here.
  bm->height = height > 0 ? height : 0;
  bm->width = width > 0 ? width : 0;
  const std::size_t size = bitMatrixStoreSize(width, height);
  // malloc(0) may return null; one spare byte keeps "no memory" unambiguous.
  bm->bits = static_cast<unsigned char *>(std::malloc(size > 0 ? size : 1));
  EDS_REQUIRE(bm->bits);
  return bm;
}

void bitMatrixClear(BitMatrix *matrix) {
  std::memset(matrix->bits, 0, bitMatrixStoreSize(matrix->width, matrix->height));
}

void bitMatrixFree(BitMatrix *matrix) {
  if (matrix == nullptr) return;
  std::free(matrix->bits);
  std::free(matrix);
}

PointStack *pointStackCreate(int capacity) {
  PointStack *pxy = static_cast<PointStack *>(std::malloc(sizeof(PointStack)));
  EDS_REQUIRE(pxy);
  pxy->capacity = capacity > 0 ? capacity : 0;
  pxy->top = -1;
  // Capacity 0 still gets room for one pair, so null can only mean failure; pointStackPush never
  // uses that spare.
  pxy->vetor = static_cast<PointXY *>(std::malloc(sizeof(PointXY) * (pxy->capacity > 0 ? std::size_t(pxy->capacity) : 1)));
  EDS_REQUIRE(pxy->vetor);
  return pxy;
}

void pointStackPush(PointStack *stack, int x, int y) {
  // top + 1 is the number of pairs held: with capacity 2 and top 1, 2 >= 2 drops the push.
  if (stack->top + 1 >= stack->capacity) return;
  ++stack->top;
  stack->vetor[stack->top].x = x;
  stack->vetor[stack->top].y = y;
}

int pointStackPop(PointStack *stack, int *x, int *y) {
  if (stack->top < 0) return 0;
  *x = stack->vetor[stack->top].x;
  *y = stack->vetor[stack->top].y;
  --stack->top;
  return 1;
}

void pointStackFree(PointStack *stack) {
  if (stack == nullptr) return;
  std::free(stack->vetor);
  std::free(stack);
}

PointQueueNode *pointQueueNodeCreate(int x, int y) {
  PointQueueNode *n = static_cast<PointQueueNode *>(std::malloc(sizeof(PointQueueNode)));
  EDS_REQUIRE(n);
  n->next = nullptr;
  n->x = x;
  n->y = y;
  return n;
}

PointQueue *pointQueueCreate() {
  PointQueue *f = static_cast<PointQueue *>(std::malloc(sizeof(PointQueue)));
  EDS_REQUIRE(f);
  f->head = nullptr;
  f->tail = nullptr;
  return f;
}

void pointQueueAppend(PointQueue *queue, int x, int y) {
  PointQueueNode *node = pointQueueNodeCreate(x, y);
  if (queue->tail == nullptr) {
    queue->head = node;
    queue->tail = node;
  } else {
    queue->tail->next = node;
    queue->tail = node;
  }
}

int pointQueueTake(PointQueue *queue, int *x, int *y) {
  PointQueueNode *node = queue->head;
  if (node == nullptr) return 0;
  queue->head = node->next;
  // Without this reset, tail would keep pointing at the node freed below, and the next append
  // would write through it.
  if (queue->head == nullptr) queue->tail = nullptr;
  *x = node->x;
  *y = node->y;
  std::free(node);
  return 1;
}

void pointQueueFree(PointQueue *queue) {
  if (queue == nullptr) return;
  int x, y;
  // Draining through pointQueueTake frees each node; the pairs copied out are discarded.
  while (pointQueueTake(queue, &x, &y)) {
  }
  std::free(queue);
}

}  // namespace stripecode
