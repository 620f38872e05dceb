// io_floor_stripecode: the file work of the decoder's run and nothing else.
// In the working directory of a decoder run (photographs in ../cavalo/) it
// loads the three photographs of each of the 48 sets that the decoder reads,
// with the same image layer, and saves a blank picture of the same size per
// set under the stripe-code image's name.  Sets are shared out to --threads
// workers as the decoder does, so its time is the floor of a decoder run
// with that many workers.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <malloc.h>
#include <vector>

#include <CLI/CLI.hpp>

#include "base/command_line.h"
#include "base/ordered_work.h"

#include "stripecode/decoder_driver.h"
#include "stripecode/edsclassicas.h"
#include "image/bmp_file.h"
#include "image/image.h"
#include "bench/raw_file.h"

using stripecode::BitMatrix;
using stripecode::bitMatrixClear;
using stripecode::bitMatrixCreate;
using stripecode::bitMatrixFree;
using stripecode::codeImageName;
using stripecode::defaultThreadCount;
using stripecode::photographPath;
using stripecode::PhotoSet;
using stripecode::photoSets;

namespace {

// The raw floor: the same photograph files read whole with read(), and
// files of the stripe-code images' size written with write() under their
// names, through one buffer a worker -- the bytes the decoder moves, with
// no format, no temporary and no rename.
bool rawCopySet(const PhotoSet &set, std::vector<unsigned char> &bytes) {
  const scan::PhotoRole roles[3] = {scan::PhotoRole::Negativo1, scan::PhotoRole::Positivo1,
                                    scan::PhotoRole::Positivo2};
  int width = 0, height = 0;
  bool ok = readImageSize(photographPath(set, roles[0]).c_str(), height, width);
  for (const scan::PhotoRole role : roles) {
    std::size_t size = 0;
    ok = ok && bench::readRawFile(photographPath(set, role), bytes, size);
  }
  const long long outSize = image::bmpFileSize(height, width);
  if (!ok || outSize < 0) return false;
  if (bytes.size() < static_cast<size_t>(outSize)) bytes.resize(static_cast<size_t>(outSize));
  return bench::writeRawFile(codeImageName(set), bytes.data(), static_cast<size_t>(outSize));
}

// Returns false when a photograph is missing or the save failed.
bool copySet(const PhotoSet &set) {
  const scan::PhotoRole roles[3] = {scan::PhotoRole::Negativo1, scan::PhotoRole::Positivo1,
                                    scan::PhotoRole::Positivo2};
  unsigned char *pixels[3] = {nullptr, nullptr, nullptr};
  int width[3] = {0, 0, 0}, height[3] = {0, 0, 0};
  bool ok = true;
  for (int i = 0; i < 3; ++i)
    ok = loadImage(photographPath(set, roles[i]).c_str(), pixels[i], height[i], width[i]) && ok;
  // A blank code image of the same size, with the decoder's allocations
  // (code image, mask) in the decoder's order; the allocator's page faults
  // are part of the run, and they depend on that order:
  // photographs freed before the save, which holds only the code image.
  unsigned char *code = nullptr;
  if (ok) {
    code = static_cast<unsigned char *>(std::malloc(std::size_t(width[0]) * height[0] * 3));
    if (code) std::memset(code, 0, std::size_t(width[0]) * height[0] * 3);
    BitMatrix *mask = bitMatrixCreate(width[0], height[0]);
    bitMatrixClear(mask);
    bitMatrixFree(mask);
  }
  for (unsigned char *p : pixels) std::free(p);
  ok = ok && code && saveImage(codeImageName(set).c_str(), code, height[0], width[0]);
  std::free(code);
  return ok;
}

}  // namespace

int main(int argc, char **argv) {
  CLI::App app{"Loads the decoder's 144 photographs from ../cavalo/ and saves 48 pictures of the "
               "same size (the decoder run's file work only)."};
  int threads = 0;
  app.add_option("--threads", threads, "workers (default: as the decoder chooses)")
      ->check(CLI::Range(1, 1024));
  bool raw = false;
  app.add_flag("--raw", raw, "plain read() and write() of the same bytes: no image layer, no temporary files");
  if (const int status = base::parseCommandLine(app, argc, argv, "io_floor_stripecode"); status >= 0) return status;
  if (threads == 0) threads = defaultThreadCount();

  // A floor should not pay for the allocator returning freed pictures to the
  // system and faulting them back in for the next set; keep them in the heap
  // (buffers above 32 MiB, from 4096 x 3072 on, are still mapped one by one,
  // as in the decoder).
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 1 << 30);

  const std::vector<PhotoSet> sets = photoSets();
  // The sets on the decoder's pool, with its look-ahead: the allocator
  // treats the main thread's heap differently from the workers', and that
  // shows in the time.  A buffer for each worker.
  std::vector<std::vector<unsigned char>> bytes(static_cast<size_t>(threads) + 1);
  int failed = 0;
  base::runOrderedOnWorkers<bool>(
      static_cast<int>(sets.size()), threads, 4 * threads,
      [&](int i, int worker) {
        const PhotoSet &set = sets[static_cast<size_t>(i)];
        return raw ? rawCopySet(set, bytes[static_cast<size_t>(worker)]) : copySet(set);
      },
      [&](int, bool &copied) {
        failed += !copied;
        return true;
      });
  if (failed > 0) {
    std::fprintf(stderr, "io_floor_stripecode: %d of %zu sets failed\n", failed, sets.size());
    return 1;
  }
  return 0;
}
