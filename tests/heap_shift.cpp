// Preloaded into a program under test (LD_PRELOAD) to move where its small
// heap blocks fall.  Before the program's own code runs it takes
// $HEAP_SHIFT_BLOCKS blocks of $HEAP_SHIFT_BYTES bytes and keeps them, so
// each later block of that size class lands that many places further on.
// It also tells on standard error where each library's thread-local block
// lies when the C library takes that block from the heap (on the block's
// first use in a thread, which for some libraries is in their clean-up at
// exit):
//   heap_shift: thread-local block of NAME at 0xADDR
// Only the sanitizer tree's tests build it.
#include <cstdio>
#include <cstdlib>

#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

// The sanitizer's allocator: does `p` start a block it handed out?
extern "C" int __sanitizer_get_ownership(const volatile void *p);

namespace {

const int kMostBlocks = 4096;
void *volatile keptBlocks[kMostBlocks];  // volatile: the blocks must really be taken

// The argument of __tls_get_addr: a library's number and an offset in its block.
struct TlsIndex {
  unsigned long module;
  unsigned long offset;
};
using TlsGetAddr = void *(*)(TlsIndex *);

TlsGetAddr nextTlsGetAddr() {
  static TlsGetAddr next = nullptr;
  if (next == nullptr) next = reinterpret_cast<TlsGetAddr>(::dlsym(RTLD_NEXT, "__tls_get_addr"));
  return next;
}

struct Named {
  unsigned long module;
  const char *name;
};

int nameOf(dl_phdr_info *info, size_t, void *data) {
  auto *named = static_cast<Named *>(data);
  if (info->dlpi_tls_modid != named->module) return 0;
  named->name = info->dlpi_name[0] ? info->dlpi_name : "the program";
  return 1;
}

void tell(unsigned long module, const void *block) {
  Named named{module, "an unknown library"};
  ::dl_iterate_phdr(nameOf, &named);
  char line[512];
  const int n = std::snprintf(line, sizeof line, "heap_shift: thread-local block of %s at %p\n", named.name, block);
  if (n > 0) (void)!::write(2, line, size_t(n) < sizeof line ? size_t(n) : sizeof line - 1);
}

__attribute__((constructor)) void shiftHeap() {
  nextTlsGetAddr();
  const char *count = std::getenv("HEAP_SHIFT_BLOCKS");
  const char *bytes = std::getenv("HEAP_SHIFT_BYTES");
  const int n = count ? std::atoi(count) : 0;
  const long size = bytes ? std::atol(bytes) : 0;
  for (int i = 0; i < n && i < kMostBlocks && size > 0; ++i) keptBlocks[i] = std::malloc(size_t(size));
}

}  // namespace

// Every library's access to its thread-local data through the C library
// passes here first; a block seen for the first time in this thread is told
// when the heap holds it.
extern "C" void *__tls_get_addr(TlsIndex *index) {
  // (In this library's part of the threads' fixed area: the general model
  // would reach it through this very function.)
  static thread_local unsigned long told[64] __attribute__((tls_model("initial-exec")));
  void *const address = nextTlsGetAddr()(index);
  const unsigned long module = index->module;
  const bool fresh = module < 64 * 64 && !(told[module / 64] & (1ul << (module % 64)));
  if (fresh) {
    told[module / 64] |= 1ul << (module % 64);
    void *const block = static_cast<char *>(address) - index->offset;
    if (__sanitizer_get_ownership(block)) tell(module, block);
  }
  return address;
}
