// A check that holds in every build: on failure it names the condition and
// aborts, which the fuzzer and the seed replay both report as a crash.
#pragma once

#include <cstdio>
#include <cstdlib>

#define FUZZ_CHECK(condition)                                                                  \
  do {                                                                                         \
    if (!(condition)) {                                                                        \
      std::fprintf(stderr, "check failed: %s (%s:%d)\n", #condition, __FILE__, __LINE__);     \
      std::abort();                                                                            \
    }                                                                                          \
  } while (0)
