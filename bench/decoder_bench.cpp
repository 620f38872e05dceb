// Speed of the decoder's per-pixel stages on simulated stripe photographs:
// the mask of usable pixels and the colour-boundary decoding, per megapixel,
// at two image sizes and for both stripe directions.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <vector>

#include "bench/bench_data.h"
#include "stripecode/boundaries.h"
#include "stripecode/edsclassicas.h"
#include "stripecode/preprocess.h"
#include "scan/stripe_mark.h"

using stripecode::BitMatrix;
using stripecode::bitMatrixCreate;
using stripecode::bitMatrixFree;
using stripecode::buildMask;
using stripecode::decodeBoundaries;

namespace {

// One photograph set (camera 1, rotation 0) loaded from a simulated scan.
struct PhotoSetPixels {
  // Owns the three buffers and frees them with std::free. A copy would free them twice, so a set
  // is held by pointer and handed out by reference.
  int width = 0, height = 0;
  unsigned char *negativo1 = nullptr, *positivo1 = nullptr, *positivo2 = nullptr;
  ~PhotoSetPixels() {
    std::free(negativo1);
    std::free(positivo1);
    std::free(positivo2);
  }
};

// Loads a set on the first request and keeps it until the program ends, so further calls with the
// same arguments neither simulate nor read files. The returned reference stays valid because a
// filled slot is never replaced. The cache has no lock, so calls must not overlap.
const PhotoSetPixels &photoSet(int width, int height, bool horizontal) {
  static std::map<std::vector<int>, std::unique_ptr<PhotoSetPixels>> cache;
  // Indexing creates an empty slot for a new key, such as {1024, 768, 1}, and the null pointer in
  // it is what triggers the loading below.
  std::unique_ptr<PhotoSetPixels> &slot = cache[{width, height, horizontal ? 1 : 0}];
  if (!slot) {
    const std::string scan = bench::simulatedScan(width, height, 1);
    slot.reset(new PhotoSetPixels);
    int w[3], h[3];
    slot->negativo1 =
        bench::loadOrDie(bench::scanPhotograph(scan, scan::PhotoRole::Negativo1, 1, 0, horizontal), w[0], h[0]);
    slot->positivo1 =
        bench::loadOrDie(bench::scanPhotograph(scan, scan::PhotoRole::Positivo1, 1, 0, horizontal), w[1], h[1]);
    slot->positivo2 =
        bench::loadOrDie(bench::scanPhotograph(scan, scan::PhotoRole::Positivo2, 1, 0, horizontal), w[2], h[2]);
    // The benchmarks pass the requested size along with these buffers, so a smaller photograph
    // would be read past its end.
    if (w[0] != width || w[1] != width || w[2] != width || h[0] != height || h[1] != height ||
        h[2] != height) {
      std::fprintf(stderr, "bench: photographs of %s are not %dx%d\n", scan.c_str(), width, height);
      std::exit(2);
    }
    slot->width = width;
    slot->height = height;
  }
  return *slot;
}

// Expects the size handled by one iteration, since the rate counter itself multiplies by the
// number of iterations. For 1024 x 768 that is 0.786432 megapixels.
void setPerMegapixel(benchmark::State &state, int width, int height) {
  const double megapixels = double(width) * height / 1e6;
  state.counters["MP"] = megapixels;
  // Rate counter: megapixels per second (its inverse is the time per megapixel).
  state.counters["MP_per_s"] =
      benchmark::Counter(megapixels, benchmark::Counter::kIsIterationInvariantRate);
}

// Arguments: width, height, horizontal (1: columns scanned; 0: rows).
void BM_buildMask(benchmark::State &state) {
  const int width = int(state.range(0)), height = int(state.range(1));
  // Loading, and a simulation if one is needed, happens before the loop and so stays out of the
  // measured time.
  const PhotoSetPixels &set = photoSet(width, height, state.range(2) != 0);
  BitMatrix *mask = bitMatrixCreate(width, height);
  for (auto _ : state) {
    buildMask(width, height, set.negativo1, 1, 1, mask);
    // Together with the clobber below, this makes the mask's contents count as used, so the
    // compiler cannot drop the work being timed.
    benchmark::DoNotOptimize(mask->bits);
    benchmark::ClobberMemory();
  }
  bitMatrixFree(mask);
  setPerMegapixel(state, width, height);
}

void BM_decodeBoundaries(benchmark::State &state) {
  const int width = int(state.range(0)), height = int(state.range(1));
  const int horizontal = int(state.range(2));
  const PhotoSetPixels &set = photoSet(width, height, horizontal != 0);
  BitMatrix *mask = bitMatrixCreate(width, height);
  // Decoding needs a mask, but its cost belongs to the other benchmark, so it is built once ahead
  // of the loop.
  buildMask(width, height, set.negativo1, 1, 1, mask);
  std::vector<unsigned char> code(size_t(width) * height * 3);
  for (auto _ : state) {
    decodeBoundaries(set.positivo1, set.negativo1, set.positivo2, width, height, mask, code.data(),
                     3, horizontal);
    benchmark::DoNotOptimize(code.data());
    benchmark::ClobberMemory();
  }
  // Counted after the timing, on the last pass's output, one test for each three-byte pixel. If
  // the number changes for the same arguments, the decoding's result has changed and not just its
  // speed.
  size_t marks = 0;
  for (size_t k = 0; k < code.size(); k += 3) marks += scan::isBoundaryMark(&code[k]);
  state.counters["boundaries"] = double(marks);
  bitMatrixFree(mask);
  setPerMegapixel(state, width, height);
}

// Gives each benchmark four runs, two sizes in two directions. The order of the values must match
// the state.range indices read above. The larger size has four times the pixels, so an equal
// MP_per_s at both means the cost grows in step with the area.
void sizes(benchmark::internal::Benchmark *b) {
  b->ArgNames({"w", "h", "horizontal"});
  for (int horizontal : {0, 1}) {
    b->Args({1024, 768, horizontal});
    b->Args({2048, 1536, horizontal});
  }
  b->Unit(benchmark::kMillisecond);
}

}  // namespace

BENCHMARK(BM_buildMask)->Apply(sizes);
BENCHMARK(BM_decodeBoundaries)->Apply(sizes);

BENCHMARK_MAIN();
