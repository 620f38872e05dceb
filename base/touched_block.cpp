/*
 * Allocates blocks aligned to 2 MiB, of at least one byte, and advises huge pages.
 */
#include "base/touched_block.h"

#include <sys/mman.h>

#include <algorithm>

namespace base {

void *touchedBlock(std::size_t bytes) {
  const std::size_t huge = std::size_t(2) << 20;
  void *block = nullptr;
  if (posix_memalign(&block, huge, std::max<std::size_t>(bytes, 1)) != 0) return nullptr;
  // Rounds down to whole stretches, so 5 MiB gets the advice for 4; it is only a hint, and its
  // result is not needed.
  if (bytes >= huge) ::madvise(block, bytes / huge * huge, MADV_HUGEPAGE);
  return block;
}

}  // namespace base
