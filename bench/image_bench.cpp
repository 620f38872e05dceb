// Speed of the image layer linked into this executable (BMP or TIFF saver)
// on simulated stripe photographs and stripe-code images: load and save, in
// bytes of picture (width x height x 3) per second, at two sizes.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <utility>

#include <unistd.h>

#include "bench/bench_data.h"
#include "image/image.h"

namespace {

// Arguments: width, height, kind (0: stripe photograph, 1: stripe-code image).
std::string sourceFile(int width, int height, int kind) {
  const std::string scan = bench::simulatedScan(width, height, 1);
  if (kind == 0) return bench::scanPhotograph(scan, scan::PhotoRole::Positivo1, 1, 0, false);
  // The decoder needs all twelve rotations' photographs, so code images
  // come from the full scan of that size (1024 x 768 in the list below).
  return bench::codeImageOf(bench::decodedScan(bench::simulatedScan(width, height, 12)), 1, 0, false);
}

void setBytes(benchmark::State &state, int width, int height) {
  state.SetBytesProcessed(int64_t(state.iterations()) * width * height * 3);
  state.counters["MB"] = double(width) * height * 3 / 1e6;
}

void BM_loadImage(benchmark::State &state) {
  const int width = int(state.range(0)), height = int(state.range(1));
  const std::string path = sourceFile(width, height, int(state.range(2)));
  unsigned char *buffer = nullptr;
  int w = 0, h = 0;
  for (auto _ : state) {
    if (!loadImage(path.c_str(), buffer, h, w)) {
      state.SkipWithError(("cannot load " + path).c_str());
      break;
    }
    benchmark::DoNotOptimize(buffer);
  }
  std::free(buffer);
  setBytes(state, width, height);
}

void BM_saveImage(benchmark::State &state) {
  const int width = int(state.range(0)), height = int(state.range(1));
  int w = 0, h = 0;
  unsigned char *buffer = bench::loadOrDie(sourceFile(width, height, int(state.range(2))), w, h);
  char dir[] = "/tmp/bench_image_XXXXXX";
  if (!mkdtemp(dir)) {
    state.SkipWithError("no temporary folder");
    return;
  }
  const std::string target = std::string(dir) + "/saved";
  for (auto _ : state) {
    if (!saveImage(target.c_str(), buffer, h, w)) {
      state.SkipWithError("save failed");
      break;
    }
  }
  std::remove(target.c_str());
  rmdir(dir);
  std::free(buffer);
  setBytes(state, width, height);
  state.SetLabel(savedImageFormat());
}

void sizes(benchmark::internal::Benchmark *b) {
  b->ArgNames({"w", "h", "code"});
  b->Args({1024, 768, 0});
  b->Args({2048, 1536, 0});
  b->Args({1024, 768, 1});
  // Files are involved: wall-clock time, and the rates from it.
  b->Unit(benchmark::kMillisecond)->UseRealTime();
}

}  // namespace

BENCHMARK(BM_loadImage)->Apply(sizes);
BENCHMARK(BM_saveImage)->Apply(sizes);

BENCHMARK_MAIN();
