// Fuzz target: the boundary decoder on small photographs.  Byte 0 and 1 give
// the width and height (0 to 64 each), byte 2 the scan direction and the
// number of colours (3, 4 or 6); then come the three photographs (Positivo 1,
// Negativo 1, Positivo 2, three bytes a pixel) and the mask, one bit a pixel.
// What the input doesn't supply is filled from a generator seeded with it.
// Every buffer has exactly its size, so a read past one is an ASan report.
// The code image must hold only the three kinds of pixel the decoder writes,
// and a mark only where its colour samples and both pixels of the crossing
// lie on usable pixels of the scan line; the same photographs blue first give
// the same marks blue first.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "stripecode/boundaries.h"
#include "stripecode/edsclassicas.h"
#include "tests/fuzz/fuzz_check.h"
#include "scan/stripe_mark.h"

using stripecode::BitMatrix;
using stripecode::bitMatrixCreate;
using stripecode::bitMatrixFree;
using stripecode::bitMatrixGet;
using stripecode::bitMatrixSet;
using stripecode::decodeBoundaries;
using stripecode::kSampleOffset;
using stripecode::kScanMargin;

namespace {

struct Bytes {
  const uint8_t *data;
  size_t size, at = 0;
  uint64_t state;
  uint8_t next() {
    if (at < size) return data[at++];
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<uint8_t>(state >> 56);
  }
};

void quiet() {
  static const bool done = std::freopen("/dev/null", "w", stdout) != nullptr;
  (void)done;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  quiet();
  uint64_t seed = 1469598103934665603ull;
  for (size_t i = 0; i < size; ++i) seed = (seed ^ data[i]) * 1099511628211ull;
  Bytes in{data, size, 0, seed};
  const int width = in.next() % 65, height = in.next() % 65;
  const uint8_t flags = in.next();
  const int horizontal = flags & 1;
  static const int kColours[3] = {3, 4, 6};
  const int b = kColours[(flags >> 1) % 3];

  const size_t bytes = size_t(width) * size_t(height) * 3;
  std::vector<unsigned char> photo[3];
  for (auto &p : photo) {
    p.resize(bytes);
    for (unsigned char &v : p) v = in.next();
  }
  BitMatrix *mask = bitMatrixCreate(width, height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; x += 8) {
      const uint8_t bits = in.next();
      for (int k = 0; k < 8 && x + k < width; ++k) bitMatrixSet(mask, x + k, y, (bits >> k) & 1);
    }
  std::vector<unsigned char> code(bytes, 0x5a);  // a value the decoder never writes

  decodeBoundaries(photo[0].data(), photo[1].data(), photo[2].data(), width, height, mask, code.data(), b,
                   horizontal);

  const int extent = horizontal ? height : width;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const unsigned char *p = &code[(size_t(y) * width + x) * 3];
      const bool black = scan::isEmptyMark(p);
      const bool invalid = scan::isInvalidMark(p);
      const bool boundary = scan::isBoundaryMark(p) && scan::markHundredths(p) <= 100;
      FUZZ_CHECK(black || invalid || boundary);
      if (black) continue;
      // A mark at position t of its scan line.
      const int t = horizontal ? y : x;
      FUZZ_CHECK(t >= kScanMargin && t < extent - kScanMargin);
      FUZZ_CHECK(t - kSampleOffset >= 0 && t + kSampleOffset <= extent - 1);
      auto usable = [&](int s) { return horizontal ? bitMatrixGet(mask, x, s) : bitMatrixGet(mask, s, y); };
      FUZZ_CHECK(usable(t) && usable(t + 1));
      FUZZ_CHECK(usable(t - kSampleOffset) && usable(t + kSampleOffset));
    }

  // The same photographs blue first, decoded into a cleared code image blue
  // first: each pixel the red-first one's bytes reversed.
  std::vector<unsigned char> blueFirst[3], codeBlueFirst(bytes, 0);
  for (int i = 0; i < 3; ++i) {
    blueFirst[i] = photo[i];
    for (size_t k = 0; k < bytes; k += 3) std::swap(blueFirst[i][k], blueFirst[i][k + 2]);
  }
  stripecode::decodeBoundaryLinesPlain(blueFirst[0].data(), blueFirst[1].data(), blueFirst[2].data(), width, height,
                                       mask, codeBlueFirst.data(), b, horizontal, 0, horizontal ? width : height,
                                       image::ChannelOrder::BlueFirst);
  for (size_t k = 0; k < bytes; k += 3)
    FUZZ_CHECK(codeBlueFirst[k] == code[k + 2] && codeBlueFirst[k + 1] == code[k + 1] &&
               codeBlueFirst[k + 2] == code[k]);
  bitMatrixFree(mask);
  return 0;
}
