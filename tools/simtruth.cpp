/*
 * Turns the ground truth of a simulated scan into three binary formats and parses them back. Each
 * writer builds the complete file in a string, magic first, then header, then records, and hands
 * it to saveWhole in one piece. Each reader loads the complete file, checks the magic, and
 * compares the record count with the bytes left before it sizes the output. Values are copied in
 * the host's byte order, so the little-endian layout holds on little-endian machines.
 */
#include "tools/simtruth.h"

#include "base/replace_file.h"
#include "base/regular_file.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <utility>

namespace tools {

namespace {

// The magics fill all eight bytes and have no terminating zero, so every use must pass the length
// 8.
const char kPointsMagic[8] = {'S', 'I', 'M', 'P', 'T', 'S', '1', '\n'};
const char kCrossMagic[8] = {'S', 'I', 'M', 'C', 'R', 'S', '1', '\n'};
const char kStripeMagic[8] = {'S', 'I', 'M', 'S', 'T', 'C', '1', '\n'};

// Callers name T explicitly, which fixes the field's width in the file whatever the argument's own
// type.
template <typename T> void put(std::string &s, T v) {
  char b[sizeof(T)];
  std::memcpy(b, &v, sizeof(T));
  s.append(b, sizeof(T));
}

// If `at` were past the end, the subtraction would wrap to a huge value; the second test catches
// that. On failure neither `at` nor `v` changes.
template <typename T> bool get(const std::string &s, size_t &at, T &v) {
  if (s.size() - at < sizeof(T) || at > s.size()) return false;
  std::memcpy(&v, s.data() + at, sizeof(T));
  at += sizeof(T);
  return true;
}

bool saveWhole(const std::string &path, const std::string &data) {
  return replaceFileContents(path.c_str(), data.data(), data.size(), nullptr) == kReplaced;
}

bool loadWhole(const std::string &path, std::string &data) {
  base::Result<std::string> r = base::readRegularFile(path);
  if (!r) return false;
  data = std::move(r.value);
  return true;
}

}  // namespace

const char *const kTruthSceneName = "scene.txt";

// Camera 1 at 5 degrees gives "cam1_rot005.pts".
std::string truthPointsName(int camera, int angleDeg) {
  char b[64];
  std::snprintf(b, sizeof b, "cam%d_rot%03d.pts", camera, angleDeg);
  return b;
}

std::string truthCrossingsName(int camera, int angleDeg, bool vertical) {
  char b[64];
  std::snprintf(b, sizeof b, "cam%d_rot%03d_%s.crs", camera, angleDeg,
                vertical ? "vertical" : "horizontal");
  return b;
}

std::string truthStripeCoordinatesName(int camera, int angleDeg) {
  char b[64];
  std::snprintf(b, sizeof b, "cam%d_rot%03d_vertical.stc", camera, angleDeg);
  return b;
}

bool writeTruthPoints(const std::string &path, int width, int height,
                      const std::vector<TruthPoint> &points) {
  std::string s(kPointsMagic, 8);
  put<int32_t>(s, width);
  put<int32_t>(s, height);
  put<int32_t>(s, int32_t(points.size()));
  // Fields go out one at a time, 4 + 3 * 4 = 16 bytes a record; the reader's size check relies on
  // that figure.
  for (const TruthPoint &p : points) {
    put<uint32_t>(s, p.pixel);
    put<float>(s, p.x);
    put<float>(s, p.y);
    put<float>(s, p.z);
  }
  return saveWhole(path, s);
}

bool writeTruthCrossings(const std::string &path, const std::vector<TruthCrossing> &crossings) {
  std::string s(kCrossMagic, 8);
  put<int32_t>(s, int32_t(crossings.size()));
  for (const TruthCrossing &c : crossings) {
    put<int32_t>(s, c.line);
    put<int32_t>(s, c.code);
    put<double>(s, c.pos);
  }
  return saveWhole(path, s);
}

// On failure `points` is empty, but `width` and `height` keep the caller's values, since they are
// set only after the last record passes.
bool readTruthPoints(const std::string &path, int &width, int &height,
                     std::vector<TruthPoint> &points) {
  points.clear();
  std::string s;
  if (!loadWhole(path, s) || s.size() < 8 || std::memcmp(s.data(), kPointsMagic, 8) != 0)
    return false;
  size_t at = 8;
  int32_t w, h, n;
  // Dividing the bytes left avoids overflow in n * 16. A 52-byte file has 32 bytes after its
  // 20-byte header, so n = 2 passes and n = 3 fails. Extra bytes at the end are accepted. After
  // this check the reads in the loop can't run short, so their results are ignored.
  if (!get(s, at, w) || !get(s, at, h) || !get(s, at, n) || w <= 0 || h <= 0 || n < 0 ||
      (s.size() - at) / 16 < size_t(n))
    return false;
  points.resize(size_t(n));
  for (TruthPoint &p : points) {
    get(s, at, p.pixel);
    get(s, at, p.x);
    get(s, at, p.y);
    get(s, at, p.z);
    // The product is taken in 64 bits because two int32 sizes can overflow 32. A 4 x 3 image
    // accepts indices 0 to 11.
    if (p.pixel >= uint64_t(w) * uint64_t(h)) {
      points.clear();
      return false;
    }
  }
  width = w;
  height = h;
  return true;
}

bool readTruthCrossings(const std::string &path, std::vector<TruthCrossing> &crossings) {
  crossings.clear();
  std::string s;
  if (!loadWhole(path, s) || s.size() < 8 || std::memcmp(s.data(), kCrossMagic, 8) != 0)
    return false;
  size_t at = 8;
  int32_t n;
  if (!get(s, at, n) || n < 0 || (s.size() - at) / 16 < size_t(n)) return false;
  crossings.resize(size_t(n));
  for (TruthCrossing &c : crossings) {
    // Read through int32_t so that each takes exactly four bytes from the file, whatever the size
    // of int.
    int32_t line = 0, code = 0;
    get(s, at, line);
    get(s, at, code);
    get(s, at, c.pos);
    c.line = line;
    c.code = code;
  }
  return true;
}

bool writeTruthStripeCoordinates(const std::string &path, int width, int height,
                                 const std::vector<TruthStripeCoordinate> &coordinates) {
  std::string s(kStripeMagic, 8);
  put<int32_t>(s, width);
  put<int32_t>(s, height);
  put<int32_t>(s, int32_t(coordinates.size()));
  for (const TruthStripeCoordinate &c : coordinates) {
    put<uint32_t>(s, c.pixel);
    put<float>(s, c.u);
  }
  return saveWhole(path, s);
}

bool readTruthStripeCoordinates(const std::string &path, int &width, int &height,
                                std::vector<TruthStripeCoordinate> &coordinates) {
  coordinates.clear();
  std::string s;
  if (!loadWhole(path, s) || s.size() < 8 || std::memcmp(s.data(), kStripeMagic, 8) != 0)
    return false;
  size_t at = 8;
  int32_t w, h, n;
  // A record here is 8 bytes, a uint32 and a float: 24 bytes after the header hold at most 3.
  if (!get(s, at, w) || !get(s, at, h) || !get(s, at, n) || w <= 0 || h <= 0 || n < 0 ||
      (s.size() - at) / 8 < size_t(n))
    return false;
  coordinates.resize(size_t(n));
  for (TruthStripeCoordinate &c : coordinates) {
    get(s, at, c.pixel);
    get(s, at, c.u);
    if (c.pixel >= uint64_t(w) * uint64_t(h)) {
      coordinates.clear();
      return false;
    }
  }
  width = w;
  height = h;
  return true;
}

}  // namespace tools
