// The sanitizer build's runtime defaults (base/sanitizer_defaults.cpp), seen
// in the programs themselves: every program starts with them, and with them
// the leak check at exit gets through the state in which it used to fault.
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "image/image.h"
#include "tests/support.h"

using tests::fileExists;
using tests::runProgram;
using tests::RunResult;
using tests::TempDir;

namespace {

// Every program of the tree starts with interception of __tls_get_addr off
// (the runtime lists its settings' values with help=1).
TEST(SanitizerDefaults, EveryProgramStartsWithThem) {
  const char *const programs[] = {STRIPECODE_EXE,  STEREOMATCH_EXE, SCANMERGE_EXE, SCANCALIB_EXE, SCANSIM_EXE,
                                  SCANREPORT_EXE,  MAKEPATTERN_EXE, CODEVIZ_EXE,   STRIPESCAN_EXE};
  for (const char *program : programs) {
    const RunResult r = runProgram(program, {"--help"}, ".", 120, {"ASAN_OPTIONS=help=1"});
    EXPECT_EQ(r.exitCode, 0) << program << "\n" << r.err.substr(0, 2000);
    EXPECT_NE(r.err.find("\tintercept_tls_get_addr\n\t\t- Intercept __tls_get_addr. (Current Value: false)\n"),
              std::string::npos)
        << program;
  }
}

// The heap-shift library's report of one run: each library's thread-local
// heap block, by name.
struct Block {
  std::string library;
  std::uintptr_t address = 0;
};

std::vector<Block> blocksIn(const std::string &err) {
  std::vector<Block> blocks;
  std::istringstream lines(err);
  const std::string head = "heap_shift: thread-local block of ";
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind(head, 0) != 0) continue;
    const size_t at = line.rfind(" at 0x");
    if (at == std::string::npos) continue;
    blocks.push_back({line.substr(head.size(), at - head.size()), std::uintptr_t(std::stoull(line.substr(at + 6), nullptr, 16))});
  }
  return blocks;
}

std::uintptr_t blockOf(const std::vector<Block> &blocks, const std::string &library) {
  for (const Block &b : blocks)
    if (b.library == library) return b.address;
  return 0;
}

struct ShiftedRun {
  RunResult r;
  std::vector<Block> blocks;
};

// codeviz (its PNG writer loads the codec module, whose GnuTLS takes its
// thread-local block from the heap) with `count` blocks of `bytes` taken first.
ShiftedRun runCodeviz(const TempDir &tmp, int count, int bytes, const std::string &moreOptions = "") {
  const char *inherited = std::getenv("ASAN_OPTIONS");
  const std::string options = std::string(inherited && *inherited ? std::string(inherited) + ":" : "") +
                              "detect_leaks=1:verify_asan_link_order=0" + moreOptions;
  ShiftedRun run;
  run.r = runProgram(CODEVIZ_EXE, {tmp / "code.bmp", tmp / "code.png"}, tmp.path, 120,
                     {"LD_PRELOAD=" HEAP_SHIFT_LIB, "HEAP_SHIFT_BLOCKS=" + std::to_string(count),
                      "HEAP_SHIFT_BYTES=" + std::to_string(bytes), "ASAN_OPTIONS=" + options});
  run.blocks = blocksIn(run.r.err);
  return run;
}

// A library's thread-local block placed 16 bytes into a page, where this
// runtime took the allocator's record in front of it for the header of an
// older C library and scanned a made-up range at exit.  The program ends
// cleanly with the defaults; with the interception turned back on, the
// same placement makes the leak check fault (the fixture hits the fault).
TEST(SanitizerDefaults, LeakCheckGetsThroughABlockSixteenBytesIntoAPage) {
  TempDir tmp;
  const std::vector<unsigned char> code(8 * 6 * 3, 0);
  ASSERT_TRUE(saveImage((tmp / "code.bmp").c_str(), code.data(), 6, 8));

  const ShiftedRun plain = runCodeviz(tmp, 0, 0);
  ASSERT_EQ(plain.r.exitCode, 0) << plain.r.err;
  ASSERT_FALSE(plain.blocks.empty()) << "no library of codeviz takes its thread-local block from the heap\n"
                                     << plain.r.err;
  const std::string library = plain.blocks.front().library;
  const std::uintptr_t first = plain.blocks.front().address;

  // One block of the right size moves this one by the size class's step.
  std::uintptr_t step = 0;
  int bytes = 0;
  for (int b = 8; b <= 256 && step == 0; b += 8) {
    const std::uintptr_t moved = blockOf(runCodeviz(tmp, 1, b).blocks, library);
    if (moved > first) {
      step = moved - first;
      bytes = b;
    }
  }
  ASSERT_GT(step, 0u) << library << "'s block moves with no block size";

  // So many blocks that it starts 16 bytes into a page; corrected from where
  // it lands, should the allocator not hand out its blocks in a row.
  const std::uintptr_t page = 4096, target = 16;
  int count = 0;
  std::uintptr_t at = first;
  for (int attempt = 0; attempt < 4 && at % page != target; ++attempt) {
    std::uintptr_t k = 0;
    while (k < page && (at + k * step) % page != target) ++k;
    ASSERT_LT(k, page) << "step " << step << " never reaches 16 bytes into a page from " << std::hex << at;
    count += int(k);
    at = blockOf(runCodeviz(tmp, count, bytes).blocks, library);
  }
  ASSERT_EQ(at % page, target) << library << " at 0x" << std::hex << at << " after " << std::dec << count
                               << " blocks of " << bytes;

  const ShiftedRun fixed = runCodeviz(tmp, count, bytes);
  EXPECT_EQ(blockOf(fixed.blocks, library), at);
  EXPECT_EQ(fixed.r.exitCode, 0) << fixed.r.err;
  EXPECT_EQ(fixed.r.err.find("Tracer caught signal"), std::string::npos) << fixed.r.err;
  EXPECT_EQ(fixed.r.err.find("LeakSanitizer"), std::string::npos) << fixed.r.err;
  EXPECT_TRUE(fileExists(tmp / "code.png"));

  const ShiftedRun intercepted = runCodeviz(tmp, count, bytes, ":intercept_tls_get_addr=1");
  EXPECT_EQ(blockOf(intercepted.blocks, library), at);
  EXPECT_NE(intercepted.r.exitCode, 0) << intercepted.r.err;
  EXPECT_NE(intercepted.r.err.find("Tracer caught signal 11"), std::string::npos) << intercepted.r.err;
}

}  // namespace
