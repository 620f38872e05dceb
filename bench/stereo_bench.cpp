// Speed of the stripe correspondence on a simulated, decoded scan: the walk
// along each query's epipolar line against the per-rotation index of camera
// 2's boundaries, on the same queries (every decoded boundary of camera 1 in
// all rotations).  Before anything is timed, both searches are run on every
// query and must give the same result bit for bit.
//
//   bench_stereo [--scan-size=WxH] [benchmark flags]   (default 1024x768)
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "bench/bench_data.h"
#include "stereomatch/calibration.h"
#include "stereomatch/correspondence.h"
#include "stereomatch/driver.h"
#include "scan/stripe_mark.h"

using stereomatch::buildStripeIndex;
using stereomatch::camera1;
using stereomatch::camera2;
using stereomatch::findStripeMatch;
using stereomatch::findStripeMatchIndexed;
using stereomatch::fundamentalMatrix;
using stereomatch::prepareStereoPair;
using stereomatch::readCalibration;
using stereomatch::StripeIndex;

namespace {

struct Query {
  int code;
  geometry::Point3 pixel;
};

struct Rotation {
  int width1 = 0, height1 = 0, width2 = 0, height2 = 0;
  unsigned char *image1 = nullptr, *image2 = nullptr;
  StripeIndex index;
  std::vector<Query> queries;
};

std::vector<Rotation> rotations;
std::vector<std::pair<int, int>> allQueries;  // (rotation, query)

// The driver's fundamental matrix from the scan's calibration files, which
// are read from ../transV0/ relative to the decoded folder.
void computePairGeometry(const std::string &decoded) {
  if (chdir(decoded.c_str()) != 0) {
    std::fprintf(stderr, "bench: cannot enter %s\n", decoded.c_str());
    std::exit(2);
  }
  // The reader greets on standard output; keep the benchmark's table clean.
  std::fflush(stdout);
  int saved = dup(1), null = open("/dev/null", O_WRONLY);
  dup2(null, 1);
  int ok = readCalibration(&camera2) && readCalibration(&camera1);
  std::fflush(stdout);
  dup2(saved, 1);
  close(null);
  close(saved);
  if (!ok) {
    std::fprintf(stderr, "bench: calibration of %s unreadable\n", decoded.c_str());
    std::exit(2);
  }
  prepareStereoPair(camera1, camera2);
}

void loadRotations(const std::string &decoded) {
  for (int angle : scan::ScanLayout{}.anglesDeg()) {
    Rotation r;
    r.image1 = bench::loadOrDie(bench::codeImageOf(decoded, 1, angle, false), r.width1, r.height1);
    r.image2 = bench::loadOrDie(bench::codeImageOf(decoded, 2, angle, false), r.width2, r.height2);
    buildStripeIndex(r.index, r.image2, r.width2, r.height2);
    // The driver's queries: every decoded boundary of camera 1, in walk order.
    for (int y = 0; y < r.height1; ++y)
      for (int x = 0; x < r.width1; ++x) {
        const unsigned char *p = r.image1 + (size_t(y) * r.width1 + x) * 3;
        if (scan::isBoundaryMark(p)) r.queries.push_back({scan::markCode(p), geometry::Point3{float(x), float(y), 0}});
      }
    rotations.push_back(std::move(r));
  }
  for (int i = 0; i < int(rotations.size()); ++i)
    for (int q = 0; q < int(rotations[i].queries.size()); ++q) allQueries.push_back({i, q});
}

bool sameBits(geometry::Point3 a, geometry::Point3 b) {
  // The no-match result leaves z open; compare it only for matches.
  if (a.x == -1.0f && b.x == -1.0f) return a.y == b.y;
  return std::memcmp(&a, &b, sizeof a) == 0;
}

// Runs both searches on every query; ends the program at the first difference.
void checkSameResults() {
  size_t matches = 0;
  for (auto [i, q] : allQueries) {
    const Rotation &r = rotations[i];
    const Query &query = r.queries[q];
    geometry::Point3 walk = findStripeMatch(fundamentalMatrix, query.code, query.pixel, r.width2, r.height2, r.image2);
    geometry::Point3 indexed = findStripeMatchIndexed(fundamentalMatrix, query.code, query.pixel, r.index);
    if (!sameBits(walk, indexed)) {
      std::fprintf(stderr,
                   "bench: rotation %d query (%g, %g) code %d: walk (%g, %g, %g) but index "
                   "(%g, %g, %g)\n",
                   30 * i, query.pixel.x, query.pixel.y, query.code, walk.x, walk.y, walk.z,
                   indexed.x, indexed.y, indexed.z);
      std::exit(1);
    }
    matches += walk.x != -1.0f;
  }
  std::fprintf(stderr, "bench: walk and index agree on all %zu queries (%zu matched)\n",
               allQueries.size(), matches);
}

// One iteration is one query; the queries are taken in turn, all rotations.
void BM_findStripeMatch_walk(benchmark::State &state) {
  size_t n = 0;
  for (auto _ : state) {
    auto [i, q] = allQueries[n++ % allQueries.size()];
    const Rotation &r = rotations[i];
    const Query &query = r.queries[q];
    benchmark::DoNotOptimize(findStripeMatch(fundamentalMatrix, query.code, query.pixel, r.width2,
                                             r.height2, r.image2));
  }
  state.counters["queries"] = double(allQueries.size());
}

void BM_findStripeMatch_index(benchmark::State &state) {
  size_t n = 0;
  for (auto _ : state) {
    auto [i, q] = allQueries[n++ % allQueries.size()];
    const Rotation &r = rotations[i];
    const Query &query = r.queries[q];
    benchmark::DoNotOptimize(
        findStripeMatchIndexed(fundamentalMatrix, query.code, query.pixel, r.index));
  }
  state.counters["queries"] = double(allQueries.size());
}

// The index's cost, once per rotation; the counter spreads it over the
// rotation's queries.
void BM_buildStripeIndex(benchmark::State &state) {
  size_t n = 0;
  StripeIndex index;
  for (auto _ : state) {
    const Rotation &r = rotations[n++ % rotations.size()];
    buildStripeIndex(index, r.image2, r.width2, r.height2);
    benchmark::DoNotOptimize(index.keys.data());
  }
  state.counters["queries_per_rotation"] = double(allQueries.size()) / rotations.size();
}

}  // namespace

BENCHMARK(BM_findStripeMatch_walk)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_findStripeMatch_index)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_buildStripeIndex)->Unit(benchmark::kMicrosecond);

int main(int argc, char **argv) {
  int width = 1024, height = 768;
  std::vector<char *> args;
  for (int i = 0; i < argc; ++i) {
    if (std::strncmp(argv[i], "--scan-size=", 12) == 0) {
      if (std::sscanf(argv[i] + 12, "%dx%d", &width, &height) != 2 || width < 64 || height < 64) {
        std::fprintf(stderr, "bench_stereo: --scan-size wants WxH, e.g. 1024x768\n");
        return 2;
      }
    } else {
      args.push_back(argv[i]);
    }
  }
  int n = int(args.size());
  benchmark::Initialize(&n, args.data());
  if (benchmark::ReportUnrecognizedArguments(n, args.data())) return 2;

  const std::string decoded = bench::decodedScan(bench::simulatedScan(width, height, 12));
  computePairGeometry(decoded);
  loadRotations(decoded);
  if (allQueries.empty()) {
    std::fprintf(stderr, "bench: the scan has no decoded boundaries in camera 1\n");
    return 2;
  }
  checkSameResults();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  for (Rotation &r : rotations) {
    std::free(r.image1);
    std::free(r.image2);
  }
  return 0;
}
