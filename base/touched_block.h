// Large blocks that a program touches whole (a picture, a table of a value a
// pixel), on 2 MiB pages where the system gives them: one page fault for
// 2 MiB instead of 512 for 4 KiB pages, which is most of what a fresh block
// costs.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <memory>

namespace base {

// A block of `bytes` (not cleared) whose whole 2 MiB stretches are asked for
// on 2 MiB pages (madvise; the rest, and a system without them, on small
// pages).  Freed with std::free; nullptr when the memory can't be had.
void *touchedBlock(std::size_t bytes);

// std::free as a unique_ptr's deleter.
struct FreeBlock {
  void operator()(void *block) const { std::free(block); }
};
template <typename T>
using TouchedArray = std::unique_ptr<T[], FreeBlock>;

// A TouchedArray of `count` elements (not initialised; T is a plain value
// type), or an empty one when the memory can't be had.
template <typename T>
TouchedArray<T> touchedArray(std::size_t count) {
  return TouchedArray<T>(static_cast<T *>(touchedBlock(count * sizeof(T))));
}

}  // namespace base
