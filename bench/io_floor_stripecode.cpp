// io_floor_stripecode: the file work of the decoder's run and nothing else.
// In the working directory of a decoder run (photographs in ../cavalo/) it
// loads the three photographs of each of the 48 sets that the decoder reads,
// with the same image layer, and saves one picture of the same size per set
// under the stripe-code image's name.  Sets are shared out to --threads
// workers as the decoder does, so its time is the floor of a decoder run
// with that many workers.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include <CLI/CLI.hpp>

#include "decoder_driver.h"
#include "image.h"

namespace {

// Returns false when a photograph is missing or the save failed.
bool copySet(const PhotoSet &set) {
  const char *roles[3] = {"Negativo 1", "Positivo 1", "Positivo 2"};
  unsigned char *pixels[3] = {nullptr, nullptr, nullptr};
  int width[3] = {0, 0, 0}, height[3] = {0, 0, 0};
  bool ok = true;
  for (int i = 0; i < 3; ++i)
    ok = loadImage(photographPath(set, roles[i]).c_str(), pixels[i], height[i], width[i]) && ok;
  // Positivo 1 stands in for the code buffer: same size, nothing computed.
  // Like the decoder, hold only that one picture while saving.
  std::free(pixels[0]);
  std::free(pixels[2]);
  ok = ok && saveImage(codeImageName(set).c_str(), pixels[1], height[1], width[1]);
  std::free(pixels[1]);
  return ok;
}

}  // namespace

int main(int argc, char **argv) {
  CLI::App app{"Loads the decoder's 144 photographs from ../cavalo/ and saves 48 pictures of the "
               "same size (the decoder run's file work only)."};
  int threads = 0;
  app.add_option("--threads", threads, "workers (default: as the decoder chooses)")
      ->check(CLI::Range(1, 1024));
  CLI11_PARSE(app, argc, argv);
  if (threads == 0) threads = defaultThreadCount();

  const std::vector<PhotoSet> sets = photoSets();
  std::atomic<size_t> next{0};
  std::atomic<int> failed{0};
  auto work = [&] {
    for (size_t i = next++; i < sets.size(); i = next++)
      if (!copySet(sets[i])) ++failed;
  };
  std::vector<std::thread> pool;
  const int n = std::max(1, std::min<int>(threads, int(sets.size())));
  for (int t = 1; t < n; ++t) pool.emplace_back(work);
  work();
  for (std::thread &t : pool) t.join();
  if (failed > 0) {
    std::fprintf(stderr, "io_floor_stripecode: %d of %zu sets failed\n", failed.load(), sets.size());
    return 1;
  }
  return 0;
}
