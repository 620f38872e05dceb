// Small data structures for image work: a matrix of bits (the decoder's mask
// of usable pixels), a bounded stack of integer pairs and a linked queue of
// integer pairs.  Plain records from malloc, passed by pointer.  A create
// function that can't allocate ends the program with an assertion failure
// naming the expression and this module (edsclassicas.cpp), in every build.
#pragma once

#include <cstddef>

namespace stripecode {

struct BitMatrix {
  unsigned char *bits;  // bit k = y * width + x lives in byte k / 8 at position 7 - k % 8
  int height;
  int width;
};

// A width x height matrix of bits.  The store holds width * height / 8 bytes
// when the width is a multiple of 8, else (width / 8 + 1) * height bytes, and
// is not cleared.  Negative sizes count as 0.  Never returns null.
BitMatrix *bitMatrixCreate(int width, int height);

// Size in bytes of the store of a width x height matrix (the rule above).
std::size_t bitMatrixStoreSize(int width, int height);

// Sets bit (x, y) when value is not 0, clears it when value is 0; the other
// bits stay.  Coordinates are not checked: keep 0 <= x < width, 0 <= y < height.
inline void bitMatrixSet(BitMatrix *matrix, int x, int y, int value) {
  const std::size_t k = std::size_t(y) * std::size_t(matrix->width) + std::size_t(x);
  const unsigned char bit = static_cast<unsigned char>(1u << (7 - k % 8));
  if (value != 0)
    matrix->bits[k / 8] |= bit;
  else
    matrix->bits[k / 8] &= static_cast<unsigned char>(~bit);
}

// 1 when bit (x, y) is set, else 0.  Coordinates are not checked.
inline int bitMatrixGet(const BitMatrix *matrix, int x, int y) {
  const std::size_t k = std::size_t(y) * std::size_t(matrix->width) + std::size_t(x);
  return (matrix->bits[k / 8] >> (7 - k % 8)) & 1;
}

// Sets every byte of the store (bitMatrixStoreSize bytes) to 0.
void bitMatrixClear(BitMatrix *matrix);

// Frees the store and the record; null is allowed.
void bitMatrixFree(BitMatrix *matrix);

struct PointXY {
  int x;
  int y;
};

struct PointStack {
  PointXY *vetor;  // capacity pairs, bottom first
  int top;         // index of the top pair, -1 when empty
  int capacity;
};

// An empty stack with room for capacity pairs (negative counts as 0).
PointStack *pointStackCreate(int capacity);
// Pushes (x, y); ignored when the stack already holds capacity pairs.
void pointStackPush(PointStack *stack, int x, int y);
// 0 when empty; otherwise copies the top pair to x, y, removes it, returns 1.
int pointStackPop(PointStack *stack, int *x, int *y);
// Frees the array and the record; null is allowed.
void pointStackFree(PointStack *stack);

struct PointQueueNode {
  PointQueueNode *next;  // null for the last node
  int x;
  int y;
};

struct PointQueue {
  PointQueueNode *head;  // null when empty
  PointQueueNode *tail;  // null when empty
};

// A node holding (x, y) with next null.
PointQueueNode *pointQueueNodeCreate(int x, int y);
// An empty queue.
PointQueue *pointQueueCreate();
// Appends (x, y) at the tail (first in, first out).
void pointQueueAppend(PointQueue *queue, int x, int y);
// 0 when empty; otherwise unlinks the head node, copies its pair to x, y,
// frees it and returns 1.
int pointQueueTake(PointQueue *queue, int *x, int *y);
// Frees every node still queued and the record; null is allowed.
void pointQueueFree(PointQueue *queue);

}  // namespace stripecode
