#include "stereomatch/driver.h"

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <utility>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>

#include "stereomatch/calibration.h"
#include "stereomatch/cloud.h"
#include "stereomatch/correspondence.h"
#include "stereomatch/dense_match.h"
#include "stereomatch/epipolar.h"
#include "image/image.h"
#include "scan/layout.h"
#include "geometry/matrix.h"
#include "base/messages.h"
#include "base/ordered_work.h"
#include "base/replace_file.h"
#include "base/strformat.h"
#include "scan/stripe_mark.h"
#include "stereomatch/triangulation.h"

namespace stereomatch {

using geometry::Matrix4;
using geometry::Point3;
using geometry::vecGetX;
using geometry::vecGetY;
using geometry::vecGetZ;
using geometry::Vector;

namespace {

using base::appendf;

// Everything one block of camera 1's rows produces, in walk order.
struct RowBlockOutput {
  std::string pairLog;  // "pontos ..." / "codigos faixa ..." lines
  std::string points;   // correspondence file lines
  std::string console;  // rejection messages for standard output
  std::string plyBody;  // the points as the PLY's vertices (float x, y, z little-endian, [uchar boundary])
  size_t count = 0;     // points in the block

  void clear() {
    pairLog.clear();
    points.clear();
    console.clear();
    plyBody.clear();
    count = 0;
  }
};

struct RotationInputs {
  // Both cameras' stripe-code images.
  const unsigned char *image1, *image2;
  int W1, H1, W2, H2;
  const float *F;            // the pair's fundamental matrix in single precision
  const StripeIndex *index;  // null: walk
  // Both cameras as the triangulation sees them, for this rotation's images.
  geometry::Pinhole k1, k2;
  geometry::Pose pose1, pose2;
  RayPair rays{};  // of k1, pose1 and k2, pose2
  // Dense mode only: camera 1's rows get their u as they are matched, with
  // the gap limit of the whole image (gapLimit1) and `coordinates`; camera
  // 2's projector coordinates and segment index (null: walk) are whole.
  bool dense = false;
  double gapLimit1 = 0;
  const dense::ProjectorCoordinateOptions *coordinates = nullptr;
  const dense::ProjectorCoordinates *u2 = nullptr;
  const dense::DenseIndex *denseIndex = nullptr;
  double maxStep = 0;
  bool boundaryFallback = false;
  // Both cameras' mask images (null: none) and the fit of round parts on
  // camera 1's.
  const unsigned char *mask1 = nullptr, *mask2 = nullptr;
  dense::RoundSectionOptions roundSections{};
  // Camera 2's partners at the line's exact ordinate (ReconstructionOptions).
  bool precise = false;
  // Dense mode: camera 2's u read between the rows the line passes between
  // (DenseMatchOptions::betweenRows, or a precise run).
  bool denseBetweenRows = false;
  // A dense run's PLY vertices also carry whether camera 1's pixel is a
  // boundary (one byte after x, y, z).
  bool boundaryProperty() const { return dense; }
  size_t plyVertexBytes() const { return boundaryProperty() ? 13 : 12; }
};

// v as a little-endian float at out[at]; returns at + 4.
int putFloatLe(char *out, int at, double v) {
  const float fv = static_cast<float>(v);
  uint32_t u;
  std::memcpy(&u, &fv, 4);
  for (int b = 0; b < 4; ++b) out[at + b] = static_cast<char>((u >> (8 * b)) & 0xff);
  return at + 4;
}

// Appends one point with its pair-log lines (camera 2's sample x2, y2 and
// the stripe values s1, s2) to out.
void appendPoint(const RotationInputs &in, double x1, int y1, double x2, double y2, double s1, double s2,
                 bool onBoundary, const Vector &retor, RowBlockOutput &out) {
  // "pontos :-> %f,%f,%f,%d\n", "codigos faixa :-> %f,%f\n" and
  // "%f %f %f \n", spelt out and built in a buffer of their own: a dense run
  // writes millions of numbers.
  char line[5 * base::kFixed6MaxChars + 96];
  char *p = line;
  const auto put = [&p](const char *text) {
    const size_t n = std::strlen(text);
    std::memcpy(p, text, n);
    p += n;
  };
  put("pontos :-> ");
  p = base::writeFixed6(p, x2);
  *p++ = ',';
  p = base::writeFixed6(p, y2);
  *p++ = ',';
  // Camera 1's column is its pixel's plus hundredths (x + g / 100, in both
  // modes): its text from those digits when it is.
  const int whole = x1 >= 0 && x1 < 2147483647.0 ? static_cast<int>(x1) : -1;
  const int hundredths = whole >= 0 ? static_cast<int>((x1 - whole) * 100 + 0.5) : 100;
  if (hundredths < 100 && whole + hundredths / 100.0 == x1)
    p = base::writeHundredths(p, whole, hundredths);
  else
    p = base::writeFixed6(p, x1);
  *p++ = ',';
  p = std::to_chars(p, line + sizeof line, y1).ptr;
  put("\ncodigos faixa :-> ");
  char *const first = p;
  p = base::writeFixed6(p, s1);
  *p++ = ',';
  if (std::memcmp(&s1, &s2, sizeof s1) == 0) {
    // The same value (camera 2's u met at camera 1's, as a dense partner
    // found between rows is): the same text.
    const size_t n = static_cast<size_t>(p - 1 - first);
    std::memmove(p, first, n);
    p += n;
  } else {
    p = base::writeFixed6(p, s2);
  }
  *p++ = '\n';
  out.pairLog.append(line, static_cast<size_t>(p - line));
  p = line;
  for (double v : {retor.x, retor.y, retor.z}) {
    p = base::writeFixed6(p, v);
    *p++ = ' ';
  }
  *p++ = '\n';
  out.points.append(line, static_cast<size_t>(p - line));
  // The vertex in one piece: x, y, z as little-endian floats, then the
  // boundary byte when the vertices carry one.
  char vertex[13];
  int n = 0;
  for (double v : {retor.x, retor.y, retor.z}) n = putFloatLe(vertex, n, v);
  if (in.boundaryProperty()) vertex[n++] = onBoundary ? 1 : 0;
  out.plyBody.append(vertex, static_cast<size_t>(n));
  ++out.count;
}

// Triangulates camera 1's sample (x1, y1) with camera 2's (x2, y2), both in
// buffer pixels, and unless the rays are refused appends the pair (its log
// lines carrying the two cameras' stripe values s1, s2) and the point to out;
// onBoundary: camera 1's pixel is a decoded boundary.  Returns whether the
// pair was kept, with its point in *pointWorld when that is not null.
bool emitPair(const RotationInputs &in, double x1, int y1, double x2, double y2, double s1, double s2,
              bool onBoundary, RowBlockOutput &out, Vector *pointWorld = nullptr) {
  const RayIntersection hit = intersectRays(in.rays, geometry::BufferPixel{x1, double(y1)}, geometry::BufferPixel{x2, y2});
  if (hit.failure == RayFailure::TooFarApart) base::emitMessage(kRaysTooFarApartMessage);
  // z = -1 is reconstructPixelPair's failure mark: such a point is dropped too.
  if (hit.failure != RayFailure::None || hit.pointWorld.z == -1.0) return false;
  appendPoint(in, x1, y1, x2, y2, s1, s2, onBoundary, hit.pointWorld, out);
  if (pointWorld) *pointWorld = hit.pointWorld;
  return true;
}

// Camera 1's pixel (x, y), when it is a decoded boundary (code 0 included):
// the boundary search's partner on camera 2's line, triangulated.  Returns
// whether a point was kept (in *pointWorld when not null).
bool pairBoundaryPixel(const RotationInputs &in, int x, int y, RowBlockOutput &out, Vector *pointWorld = nullptr) {
  const size_t k = (static_cast<size_t>(y) * in.W1 + x) * 3;
  if (!scan::isBoundaryMark(&in.image1[k])) return false;
  const int code = scan::markCode(&in.image1[k]);
  const Point3 ponto = {static_cast<float>(x), static_cast<float>(y), 0};
  const Point3 rep = in.index ? findStripeMatchIndexed(in.F, code, ponto, *in.index)
                              : findStripeMatch(in.F, code, ponto, in.W2, in.H2, in.image2);
  if (rep.x == -1.0f) return false;
  const size_t k2 = (static_cast<size_t>(rep.y) * in.W2 + static_cast<size_t>(rep.x)) * 3;
  const double x1 = scan::markPosition(x, &in.image1[k]);
  double x2 = rep.x + rep.z / 100.0, y2 = rep.y;
  if (in.precise) {
    const PrecisePartner p = findPrecisePartner(in.F, code, x1, y, rep, in.W2, in.H2, in.image2);
    if (p.found) {
      x2 = p.column;
      y2 = p.row;
    }
  }
  return emitPair(in, x1, y, x2, y2, code, scan::markCode(&in.image2[k2]), true, out, pointWorld);
}

// The round-part points of camera 1's row y (round_section.h), after the
// row's pairs `known`: each that camera 2 confirms goes out with the position
// where camera 2 sees it and no stripe values (-1, -1) in the pair log.
void emitRoundSections(const RotationInputs &in, int y, const std::vector<dense::RowPoint> &known,
                       RowBlockOutput &out) {
  const size_t rowStart = static_cast<size_t>(y) * in.W1 * 3;
  const unsigned char *maskRow = in.mask1 + rowStart, *codeRow = in.image1 + rowStart;
  const std::vector<dense::SectionPoint> fitted =
      dense::fitRoundSections(in.k1, in.pose1, y, maskRow, codeRow, in.W1, known, in.roundSections);
  for (const dense::SectionPoint &p : fitted) {
    geometry::BufferPixel seen;
    if (!geometry::projectToBuffer(in.k2, in.pose2, p.pointWorld, &seen) ||
        !dense::confirmedByCamera2(codeRow, maskRow, in.W1, p.column, in.image2, in.mask2, in.W2, in.H2, seen))
      continue;
    appendPoint(in, p.column, y, seen.x, seen.y, -1, -1, false, p.pointWorld, out);
  }
}

// Dense mode: every camera-1 pixel of rows y0 .. y1 - 1 that carries a u,
// and (boundaryFallback) every boundary pixel the dense walk leaves alone,
// then on each row the round parts' points; console lines go to the calling
// thread's message sink.
void processRowsDense(const RotationInputs &in, int y0, int y1, RowBlockOutput &out) {
  const int W1 = in.W1;
  const bool fitSections = in.mask1 != nullptr && in.roundSections.toleranceMm > 0;
  std::vector<dense::RowPoint> known;
  // Camera 1's u of the block's rows (computeProjectorCoordinates' rows, one
  // at a time: no array of the whole image to fill and read back).
  const size_t blockPixels = static_cast<size_t>(y1 - y0) * W1;
  const std::unique_ptr<float[]> uRows(new float[blockPixels]);
  const std::unique_ptr<std::uint8_t[]> subpixelRows(new std::uint8_t[blockPixels]);
  // Room for a point a pixel with a u (about as many as the block gives; a
  // point's lines take about 90 and 40 bytes, its vertex 13), so that the
  // texts are not copied as they grow.
  long expected = 0;
  for (int y = y0; y < y1; ++y) {
    const size_t at = static_cast<size_t>(y - y0) * W1, pixel = static_cast<size_t>(y) * W1 * 3;
    dense::interpolateRow(in.image1 + pixel, W1, in.gapLimit1, *in.coordinates, &uRows[at], &subpixelRows[at],
                          in.mask1 ? in.mask1 + pixel : nullptr);
    expected += dense::countCoordinates(&uRows[at], W1);
  }
  out.pairLog.reserve(static_cast<size_t>(expected) * 96);
  out.points.reserve(static_cast<size_t>(expected) * 40);
  out.plyBody.reserve(static_cast<size_t>(expected) * 13);
  for (int y = y0; y < y1; ++y) {
    known.clear();
    const float *uRow = &uRows[static_cast<size_t>(y - y0) * W1];
    const std::uint8_t *subpixelRow = &subpixelRows[static_cast<size_t>(y - y0) * W1];
    const unsigned char *codeRow = &in.image1[static_cast<size_t>(y) * W1 * 3];
    for (int x = 0; x < W1; ++x) {
      // Most pixels of a picture carry neither a u nor a boundary: sixteen
      // of them at a time are passed over.
      if ((x & 15) == 0 && x + 16 <= W1) {
        if (!dense::anyCoordinate(uRow + x, 16) && !scan::anyBoundaryMark(&codeRow[x * 3], 16)) {
          x += 15;
          continue;
        }
      }
      const bool onBoundary = scan::isBoundaryMark(&codeRow[x * 3]);
      const float u = uRow[x];
      if (std::isnan(u) && !onBoundary) continue;  // nothing to pair
      Vector point{};
      bool kept = false, matched = false;
      if (!std::isnan(u)) {
        const double x1 = dense::sampleColumnOf(x, subpixelRow[x]);
        // The query's line, made once for the search and the refinement.
        const EpipolarLine line = queryLineOf(in.F, geometry::BufferPixel{x1, static_cast<double>(y)}, in.H2);
        dense::DenseMatch m = in.denseIndex ? dense::findDenseMatchIndexed(line, u, *in.denseIndex)
                                            : dense::findDenseMatch(in.F, u, x1, y, *in.u2, in.maxStep);
        if (in.denseBetweenRows && m.found) {
          const dense::DenseMatch exact = dense::refineDenseMatch(line, u, *in.u2, in.maxStep, m);
          if (exact.found) m = exact;
        }
        matched = m.found;
        if (matched) kept = emitPair(in, x1, y, m.column, m.row, static_cast<double>(u), m.u, onBoundary, out, &point);
      }
      if (!matched && in.boundaryFallback) kept = pairBoundaryPixel(in, x, y, out, &point);
      if (kept && fitSections) known.push_back(dense::RowPoint{x, point, onBoundary});
    }
    if (fitSections) emitRoundSections(in, y, known, out);
  }
}

// Matches, triangulates and formats camera 1's rows y0 .. y1 - 1; console
// lines go to the calling thread's message sink.
void processRows(const RotationInputs &in, int y0, int y1, RowBlockOutput &out) {
  const int W1 = in.W1;
  for (int y = y0; y < y1; ++y) {
    for (int x = 0; x < W1; ++x) {
      pairBoundaryPixel(in, x, y, out);
    }
  }
}

// Where a rotation's blocks go, in block order.
using BlockSink = std::function<void(RowBlockOutput &)>;

// Where a run's lines go, and the notes it gives once however many
// rotations meet them.
struct RunNotes {
  const base::Reporter &report;
  bool toldThreads = false;
  bool toldNoMask = false;
};

// Rows a block of the image: about 8 rows of 1024 pixels, so that a
// block's output stays small however wide the image is.
int rowsPerBlock(int W1) { return std::max(1, std::min(8, 8192 / std::max(1, W1))); }

// A block of rows matched on a worker, with its messages.
struct RowBlock {
  RowBlockOutput out;
  bool failed = false;  // memory ran out: the block's output is not whole
};

// Block b's rows (blockRows a block) matched, its messages kept with it;
// the thread's own message sink is put back after.
RowBlock processBlock(const RotationInputs &in, int b, int blockRows) {
  RowBlock block;
  std::string *const before = base::currentMessageSink();
  try {
    base::setMessageSink(&block.out.console);
    (in.dense ? processRowsDense : processRows)(in, b * blockRows, std::min(in.H1, (b + 1) * blockRows), block.out);
  } catch (const std::bad_alloc &) {
    block.failed = true;
  }
  base::setMessageSink(before);
  return block;
}

// Hands a block's output to `sink` unless its matching failed; false when
// it did or the sink ran out of memory (then the block is marked failed).
bool passBlock(RowBlock &block, const BlockSink &sink) {
  if (!block.failed) {
    try {
      sink(block.out);
    } catch (const std::bad_alloc &) {
      block.failed = true;
    }
  }
  return !block.failed;
}

// The blocks on the workers that `sharing` gathers, each block's result
// held in its slot until it is passed on, at most 64 ahead; false when
// memory ran out.
bool processSharedBlocks(const RotationInputs &in, int blocks, int blockRows, base::SharedBlocks &sharing,
                         const BlockSink &sink) {
  bool failed = false;
  std::vector<RowBlock> results(static_cast<size_t>(blocks));
  sharing.run(
      blocks, 64, [&](int b) { results[static_cast<size_t>(b)] = processBlock(in, b, blockRows); },
      [&](int b) {
        failed = !passBlock(results[static_cast<size_t>(b)], sink);
        results[static_cast<size_t>(b)] = RowBlock();
        return !failed;
      });
  return !failed;
}

// All of camera 1's rows in blocks, computed on `threads` workers, or, with
// `sharing`, on this thread and on any that help there; each block's output
// goes to `sink` in block order as soon as it and the blocks before it are
// done, and at most 4 blocks a thread (64 when shared) are held ahead of it.
// *threadsWanted receives the threads it asked for, *threadsUsed those that
// computed (fewer when the system refused more; 1 and 1 when shared).  False
// when memory ran out (the rest of the rotation is not computed).
bool processImage(const RotationInputs &in, int threads, base::SharedBlocks *sharing, const BlockSink &sink,
                  int *threadsWanted, int *threadsUsed) {
  const int blockRows = rowsPerBlock(in.W1);
  const int blocks = (in.H1 + blockRows - 1) / blockRows;
  *threadsWanted = *threadsUsed = 1;
  if (sharing) return processSharedBlocks(in, blocks, blockRows, *sharing, sink);
  const int n = std::max(1, std::min(threads, blocks));
  bool failed = false;
  const base::OrderedRun run = base::runOrdered<RowBlock>(
      blocks, n, 4 * n, [&](int b) { return processBlock(in, b, blockRows); },
      [&](int, RowBlock &block) {
        failed = !passBlock(block, sink);
        return !failed;
      });
  *threadsWanted = n;
  *threadsUsed = n > 1 ? std::max(1, run.workersStarted) : 1;
  return !failed;
}

std::string plyHeader(size_t count, bool boundaryProperty) {
  std::string header;
  appendf(header,
          "ply\nformat binary_little_endian 1.0\nelement vertex %zu\n"
          "property float x\nproperty float y\nproperty float z\n",
          count);
  if (boundaryProperty) appendf(header, "property uchar %s\n", scan::kPlyBoundaryProperty);
  header += "end_header\n";
  return header;
}

// The problem line of a stripe-code image whose size is not its camera's.
std::string sizeMismatchLine(const char *path, int w, int h, int nominalW, int nominalH) {
  return base::strformat("Stripe-code image size differs from calibration. %s is %dx%d, calibration %dx%d\n", path, w,
                         h, nominalW, nominalH);
}

// Loads one camera's stripe-code image of the rotation; false (with a
// problem line in `console`) when it can't be loaded or its size is not the
// camera's nominal size, which the epipolar geometry was built for.  The
// height and width are kept for the progress line even then.
bool loadStripeImage(const char *nome, CodeImage &image, int nominalW, int nominalH, std::string &console) {
  unsigned char *buffer = nullptr;
  std::string *const sink = base::currentMessageSink();
  base::setMessageSink(&console);
  const bool loaded = loadImage(nome, buffer, image.height, image.width);
  base::setMessageSink(sink);
  if (!loaded) {
    appendf(console, "Stripe-code image not found. %s\n", nome);
    return false;
  }
  image.pixels.reset(buffer);
  if (image.width != nominalW || image.height != nominalH) {
    console += sizeMismatchLine(nome, image.width, image.height, nominalW, nominalH);
    image.pixels.reset();
    return false;
  }
  return true;
}

// How loading the decoder's mask image beside a stripe-code image went.
struct MaskLoad {
  CodeImage mask;         // empty when there is none or it is not used
  bool missing = false;   // there is no file of that name
  std::string console;    // the lines for standard output
};

// The decoder's mask image beside a stripe-code image (stripecode
// --mask-images), for the dense mode: empty when there is none.  One that
// can't be read, differs in size from the stripe-code image or is older than
// it (left by an earlier decoding) is not used, with a line saying why.
MaskLoad loadMaskImage(const std::string &maskPath, const std::string &codePath, int W, int H) {
  MaskLoad load;
  struct stat maskStat, codeStat;
  if (::stat(maskPath.c_str(), &maskStat) != 0) {
    load.missing = true;
    return load;
  }
  const char *why = nullptr;
  unsigned char *buffer = nullptr;
  int w = 0, h = 0;
  std::string *const sink = base::currentMessageSink();
  base::setMessageSink(&load.console);
  if (::stat(codePath.c_str(), &codeStat) == 0 &&
      (maskStat.st_mtim.tv_sec < codeStat.st_mtim.tv_sec ||
       (maskStat.st_mtim.tv_sec == codeStat.st_mtim.tv_sec && maskStat.st_mtim.tv_nsec < codeStat.st_mtim.tv_nsec)))
    why = "older than the stripe-code image";
  else if (!loadImage(maskPath.c_str(), buffer, h, w))
    why = "cannot load";
  else if (w != W || h != H)
    why = "size differs from the stripe-code image";
  base::setMessageSink(sink);
  if (why) {
    std::free(buffer);
    appendf(load.console, "Mask image not used. %s: %s\n", maskPath.c_str(), why);
    return load;
  }
  load.mask.pixels.reset(buffer);
  load.mask.width = w;
  load.mask.height = h;
  return load;
}

// The first stripe-code image (in run order) whose header declares another
// size than its camera's calibration, with its problem line; empty when all
// readable ones fit.
std::string sizeMismatch(const scan::ScanLayout &layout, int W1, int H1, int W2, int H2) {
  for (const int angle : layout.anglesDeg()) {
    for (int camera : {1, 2}) {
      const std::string path = scan::codeImagePath(layout, camera, angle, scan::Direction::Vertical);
      int w = 0, h = 0;
      const int nominalW = camera == 1 ? W1 : W2, nominalH = camera == 1 ? H1 : H2;
      if (readImageSize(path.c_str(), h, w) && (w != nominalW || h != nominalH))
        return sizeMismatchLine(path.c_str(), w, h, nominalW, nominalH);
    }
  }
  return "";
}

// The three files of a rotation, staged beside their targets before the
// rotation runs.
struct RotationFiles {
  base::StagedFile text, pairLog, ply;

  // Stages all of them; false (with the problem line for the first file that
  // can't be created in `console`, the system's reason in `reason`) when one
  // fails.
  bool open(const char *textName, const char *plyName, std::string &console, std::string &reason) {
    for (auto [file, name] : {std::pair<base::StagedFile *, const char *>{&text, textName},
                              {&pairLog, scan::kPairLogName},
                              {&ply, plyName}}) {
      const base::Status opened = file->open(name);
      if (!opened) {
        appendf(console, "Output file can't be created. %s\n", name);
        reason = opened.reason;
        return false;
      }
    }
    return true;
  }
};

enum class RotationEnd { Written, Failed, ConsoleFailed };

RotationEnd failedRotation(const base::Reporter &report) {
  return report.broken() ? RotationEnd::ConsoleFailed : RotationEnd::Failed;
}

// The sizes a camera's record held last (the calibration's until an image is
// loaded, then the last loaded image's): the progress lines print them.
struct ShownSize {
  int width, height;
};

// Replaces a rotation's three files together, each staged in full already
// (`files`, opened before the images were loaded and written as the rotation
// was computed).
// With `closer`, the files they replace are freed on its thread.
RotationEnd writeRotation(RotationFiles &files, int angle, const base::Reporter &report,
                          base::ReplacedFileCloser *closer) {
  base::ReplacedFiles replaced;
  const base::Status committed =
      base::commitFiles({&files.text, &files.ply, &files.pairLog}, closer ? &replaced : nullptr);
  if (closer) closer->hand(std::move(replaced));
  if (!committed) {
    for (base::StagedFile *f : {&files.text, &files.pairLog, &files.ply})
      if (f->errorNumber() != 0) {
        report.say(base::strformat("Error writing output file. %s\n", f->target().c_str()));
        break;
      }
    report.note(base::strformat("stereomatch: rotation %03d not written, its earlier files are kept: %s\n", angle,
                                committed.reason.c_str()));
    return failedRotation(report);
  }
  return RotationEnd::Written;
}

// One camera's stripe-code image of a rotation as it was loaded: its lines
// for standard output and whether a picture was read (whose size the
// progress line then shows, even when it is refused).
struct CodeLoad {
  std::string console;
  bool read = false;
  int width = 0, height = 0;
};

// Everything one rotation produces before any of it is printed or written:
// its files staged, both images' loads, the dense mode's mask loads and the
// points.  The lines are printed, the sizes shown and the files replaced
// later, rotation after rotation (finishRotation), so that rotations can be
// computed at once on several threads.
struct RotationWork {
  std::unique_ptr<RotationFiles> files;
  std::string openConsole, openReason;  // a file that could not be staged
  CodeLoad code[2];
  bool haveImages = false;
  MaskLoad masks[2];
  std::string maskPaths[2];
  bool outOfMemory = false;
  base::Result<RotationPoints> points;
};

// One rotation up to its points: stage its files, load both images (and, in
// the dense mode, their mask images), match and triangulate.  Prints nothing
// and replaces nothing.  `afterFirst`: an earlier rotation of the run is
// committed before this one, so its pair log will replace that one's.
RotationWork computeRotation(const ReconstructionOptions &options, const StereoPair &pair, int angle,
                             bool afterFirst, base::SharedBlocks *sharing) {
  RotationWork work;
  const std::string corrText = scan::correspondenceTextName(angle);
  const std::string plyText = scan::correspondencePlyName(angle);
  work.files = std::make_unique<RotationFiles>();
  if (!work.files->open(corrText.c_str(), plyText.c_str(), work.openConsole, work.openReason)) return work;
  RotationImages images;
  CodeImage *codes[2] = {&images.code1, &images.code2};
  const geometry::Pinhole *pinholes[2] = {&pair.camera1.camera.pinhole, &pair.camera2.camera.pinhole};
  bool have = true;
  for (int c = 0; c < 2; ++c) {
    const std::string path = scan::codeImagePath(options.layout, c + 1, angle, scan::Direction::Vertical);
    CodeImage &code = *codes[c];
    code.width = code.height = -1;
    have = loadStripeImage(path.c_str(), code, pinholes[c]->width, pinholes[c]->height, work.code[c].console) && have;
    work.code[c].read = code.width != -1;
    work.code[c].width = code.width;
    work.code[c].height = code.height;
  }
  work.haveImages = have;
  if (!have) return work;
  if (options.dense) {
    CodeImage *masks[2] = {&images.mask1, &images.mask2};
    for (int c = 0; c < 2; ++c) {
      work.maskPaths[c] = scan::maskImagePath(options.layout, c + 1, angle, scan::Direction::Vertical);
      work.masks[c] = loadMaskImage(work.maskPaths[c],
                                    scan::codeImagePath(options.layout, c + 1, angle, scan::Direction::Vertical),
                                    codes[c]->width, codes[c]->height);
      *masks[c] = std::move(work.masks[c].mask);
    }
  }
  // The text goes to the staged files as it comes, on this worker: only the
  // replacing is left for the calling thread, in rotation order.
  RotationFiles &files = *work.files;
  work.points = reconstructRotation(pair, images, options, [&files](const std::string &pairLog, const std::string &text) {
    files.pairLog.append(pairLog);
    files.text.append(text);
  }, sharing);
  if (work.points) {
    files.ply.append(rotationPlyBytes(work.points.value));
    std::string().swap(work.points.value.plyVertices);
    // Rotations computed at once open their pair logs before the first of
    // them has written one; replacing it then writes the new one out inside
    // the rename, on the calling thread, in turn (1-3 ms each for the dense
    // mode's 1.6 MB): started here, on this worker, it is done by then.
    files.text.startWriteOut();
    files.pairLog.startWriteOut(afterFirst);
    files.ply.startWriteOut();
  }
  return work;
}

// Says a computed rotation's lines, in the order of a serial run, and
// replaces its three files together; shown1 and shown2 carry the sizes the
// progress lines show from rotation to rotation.  Any failure leaves every
// earlier file of the rotation as it was.
RotationEnd finishRotation(RotationWork &work, int angle, ShownSize &shown1, ShownSize &shown2, RunNotes &notes,
                           const ReconstructionOptions &options, PointCloud &cloud, size_t &rotationPoints,
                           base::ReplacedFileCloser *closer) {
  const base::Reporter &report = notes.report;
  rotationPoints = 0;
  if (!work.openConsole.empty() || !work.openReason.empty()) {
    report.say(work.openConsole);
    report.note("stereomatch: " + work.openReason + "\n");
    return RotationEnd::Failed;
  }
  const std::string outOfMemory = base::strformat(
      "Not enough memory to reconstruct rotation %s; its earlier files are kept\n", scan::angleLabel(angle).c_str());
  if (work.outOfMemory) {
    report.say(outOfMemory);
    return failedRotation(report);
  }
  ShownSize *shown[2] = {&shown1, &shown2};
  for (int c = 0; c < 2; ++c) {
    const CodeLoad &load = work.code[c];
    report.say(load.console);
    if (load.read) *shown[c] = {load.width, load.height};
    report.say(c == 0 ? base::strformat("RW: %d \n", shown1.height) : base::strformat("LW: %d \n", shown2.width));
  }
  if (!work.haveImages) return failedRotation(report);
  if (options.dense)
    for (int c = 0; c < 2; ++c) {
      // Said once a run, as a diagnostic: the dense mode does less without.
      if (work.masks[c].missing && !std::exchange(notes.toldNoMask, true))
        report.note(base::strformat(
            "stereomatch: no mask image %s; decode with stripecode --mask-images for the outline stripes "
            "and the round parts' points\n",
            work.maskPaths[c].c_str()));
      report.say(work.masks[c].console);
    }
  const base::Result<RotationPoints> &points = work.points;
  if (points && points.value.threadsUsed < points.value.threadsWanted && !std::exchange(notes.toldThreads, true))
    report.note(base::strformat("stereomatch: only %d of %d threads could be started\n", points.value.threadsUsed,
                                points.value.threadsWanted));
  if (!points) {
    report.say(outOfMemory);
    return failedRotation(report);
  }
  report.say(points.value.console);
  // The run ends at a console that can't be written, before this rotation
  // replaces anything.
  if (report.broken()) return RotationEnd::ConsoleFailed;
  const RotationEnd end = writeRotation(*work.files, angle, report, closer);
  if (end != RotationEnd::Written) return end;
  rotationPoints = points.value.count;
  // The cloud holds what the files hold.
  for (const Point3 &p : points.value.pointsWorld) cloud.add(p.x, p.y, p.z);
  if (!options.keepCloud) cloud.countUnkept(static_cast<long>(rotationPoints));
  return RotationEnd::Written;
}

// What the rotations computed at once may hold together (their images,
// projector coordinates and output text): a dozen rotations of one or two
// megapixels, two of twelve in the dense mode, whose workers then get the
// other threads for their rows.
const std::size_t kRotationMemoryBudget = std::size_t(768) << 20;

// How many rotations fit the budget at once, from the pair's nominal sizes.
int rotationsWithinBudget(const ReconstructionOptions &options, const StereoPair &pair, int rotations) {
  const std::size_t pixels1 = std::size_t(std::max(0, pair.camera1.camera.pinhole.width)) *
                              std::size_t(std::max(0, pair.camera1.camera.pinhole.height));
  const std::size_t pixels2 = std::size_t(std::max(0, pair.camera2.camera.pinhole.width)) *
                              std::size_t(std::max(0, pair.camera2.camera.pinhole.height));
  // As measured at 4096 x 3072, both cameras' pixels together: about 4
  // bytes a pixel (the images and the output text), 12 in the dense mode
  // (with the projector coordinates, the index and its longer text).
  const std::size_t perPixel = options.dense ? 12 : 4;
  const std::size_t perRotation = std::max<std::size_t>(1, (pixels1 + pixels2) * perPixel);
  return int(std::max<std::size_t>(1, std::min<std::size_t>(std::size_t(rotations), kRotationMemoryBudget / perRotation)));
}

}  // namespace

base::Status ReconstructionOptions::check() const {
  if (threads < 1) return base::Status::failure(base::strformat("--threads: expected at least 1, got %d", threads));
  if (const base::Status ok = scan::checkLayout(layout); !ok) return ok;
  return denseOptions.check();
}

StereoPair makeStereoPair(const geometry::CalibratedCamera &camera1, const geometry::CalibratedCamera &camera2) {
  StereoPair pair;
  pair.camera1 = camera1;
  pair.camera2 = camera2;
  // Both cameras' rows are measured from camera 2's height in the search.
  const Matrix4 F1 = fundamentalInSearch(camera1.camera.pinhole, camera1.epipolarPose, camera2.camera.pinhole,
                                         camera2.epipolarPose, camera2.camera.pinhole.height);
  for (int i = 0; i < 16; ++i) pair.F1f[i] = static_cast<float>(F1.m[i]);
  return pair;
}

StereoPair prepareStereoPair(const Camera &cam1, const Camera &cam2) {
  const StereoPair pair = makeStereoPair(calibratedCameraOf(cam1), calibratedCameraOf(cam2));
  std::memcpy(fundamentalMatrix, pair.F1f, sizeof pair.F1f);
  return pair;
}

base::Result<StereoPair> readStereoPair(std::string &console) {
  const CalibrationReading r2 = readCameraCalibration(2);
  const CalibrationReading r1 = readCameraCalibration(1);
  console += r2.console;
  console += r1.console;
  if (r2.result != scan::CalibrationRead::Ok) return base::Result<StereoPair>::failure(r2.problem);
  if (r1.result != scan::CalibrationRead::Ok) return base::Result<StereoPair>::failure(r1.problem);
  return base::Result<StereoPair>::of(makeStereoPair(scan::calibratedCamera(r1.values), scan::calibratedCamera(r2.values)));
}

std::string summaryLine(const ReconstructionSummary &summary) {
  return base::strformat("stereomatch: %d of %d rotations, %ld points", summary.completed, summary.rotations,
                         summary.points);
}

std::string nothingReconstructedHint(const scan::ScanLayout &layout) {
  const int first = layout.anglesDeg().front();
  const std::string image = scan::codeImagePath(layout, 1, first, scan::Direction::Vertical);
  struct stat info;
  if (stat(image.c_str(), &info) != 0)
    return "stereomatch: no rotation reconstructed: no stripe-code image such as \"" + image +
           "\"; run stripecode in " + scan::kCalibrationDir +
           " first (with the same --object, --rotations, --step), then stereomatch here";
  return "stereomatch: no rotation reconstructed: every rotation's stripe-code images or outputs failed (the "
         "lines above say why)";
}

std::string rotationPlyBytes(const RotationPoints &points) {
  return plyHeader(points.count, points.boundaryProperty) + points.plyVertices;
}

base::Result<RotationPoints> reconstructRotation(const StereoPair &pair, const RotationImages &images,
                                                 const ReconstructionOptions &options,
                                                 const RotationTextSink &textSink, base::SharedBlocks *sharing) {
  const CodeImage &c1 = images.code1, &c2 = images.code2;
  RotationInputs in = {c1.data(),
                       c2.data(),
                       c1.width,
                       c1.height,
                       c2.width,
                       c2.height,
                       pair.F1f,
                       nullptr,
                       geometry::centredPinhole(pair.camera1.camera.pinhole.focalPx, c1.width, c1.height),
                       geometry::centredPinhole(pair.camera2.camera.pinhole.focalPx, c2.width, c2.height),
                       pair.camera1.camera.pose,
                       pair.camera2.camera.pose};
  in.precise = options.precise;
  in.rays = makeRayPair(in.k1, in.pose1, in.k2, in.pose2);
  RotationPoints points;
  dense::ProjectorCoordinates u2;
  dense::DenseIndex denseIndex;
  StripeIndex index;
  bool ok = true;
  try {
    if (options.dense) {
      const dense::DenseMatchOptions &d = options.denseOptions;
      in.dense = true;
      in.coordinates = &d.coordinates;
      in.gapLimit1 = dense::findGapLimit(c1.data(), c1.width, c1.height, d.coordinates, options.threads, sharing).gapLimitPx;
      u2 = dense::computeProjectorCoordinates(c2.data(), c2.width, c2.height, d.coordinates, images.mask2.data(),
                                              options.threads, sharing);
      in.u2 = &u2;
      in.maxStep = d.maxStep;
      in.boundaryFallback = d.boundaryFallback;
      in.denseBetweenRows = d.betweenRows || options.precise;
      in.mask1 = images.mask1.data();
      in.mask2 = images.mask2.data();
      in.roundSections = d.roundSections;
      // The search's choice holds here too: camera 2's per-row segment index
      // (the same result as the walk).
      if (options.indexedSearch) {
        denseIndex = dense::buildDenseIndex(u2, d.maxStep);
        in.denseIndex = &denseIndex;
      }
    }
    if (options.indexedSearch && (!options.dense || options.denseOptions.boundaryFallback)) {
      buildStripeIndex(index, c2.data(), c2.width, c2.height);
      in.index = &index;
    }
  } catch (const std::bad_alloc &) {
    ok = false;
  }
  points.boundaryProperty = in.boundaryProperty();
  if (ok && in.dense) {
    // About a vertex a pixel of camera 2 with a u: the rotation's vertices
    // are not copied as they grow.
    try {
      points.plyVertices.reserve(static_cast<size_t>(u2.pixels) * in.plyVertexBytes());
    } catch (const std::bad_alloc &) {
      // Only room made ahead: the vertices grow as they come then.
    }
  }
  if (ok) {
    ok = processImage(in, options.threads, sharing, [&](RowBlockOutput &o) {
      points.console += o.console;
      if (textSink) {
        textSink(o.pairLog, o.points);
      } else {
        points.pairLog += o.pairLog;
        points.text += o.points;
      }
      points.plyVertices += o.plyBody;
      points.count += o.count;
      if (options.keepCloud) {
        const size_t stride = in.plyVertexBytes();
        for (size_t i = 0; i + stride <= o.plyBody.size(); i += stride) {
          float v[3];
          std::memcpy(v, o.plyBody.data() + i, 12);
          points.pointsWorld.push_back({v[0], v[1], v[2]});
        }
      }
    }, &points.threadsWanted, &points.threadsUsed);
  }
  if (!ok) return base::Result<RotationPoints>::failure("not enough memory");
  return base::Result<RotationPoints>::of(std::move(points));
}

ReconstructionRun runReconstruction(const ReconstructionOptions &options, const base::Reporter &report) {
  ReconstructionRun run;
  ReconstructionSummary &counts = run.summary;
  counts.rotations = int(options.layout.anglesDeg().size());
  std::string console;
  base::Result<StereoPair> pair = readStereoPair(console);
  report.say(console);
  if (!pair) return run;
  run.pair = pair.value;
  const geometry::Pinhole &k1 = run.pair.camera1.camera.pinhole, &k2 = run.pair.camera2.camera.pinhole;

  // An image of the wrong size means the wrong calibration for the whole
  // scan: nothing is computed or written then.
  const std::string mismatch = sizeMismatch(options.layout, k1.width, k1.height, k2.width, k2.height);
  if (!mismatch.empty()) {
    report.say(mismatch);
    if (report.broken()) run.end = RunEnd::ConsoleFailed;
    return run;
  }

  ShownSize shown1{k1.width, k1.height}, shown2{k2.width, k2.height};
  RunNotes notes{report};
  // Rotations are computed at once, one a worker, as many as the threads
  // while their buffers stay within kRotationMemoryBudget; the threads left
  // over share each rotation's rows.  Lines and files follow in rotation
  // order, as soon as a rotation and every earlier one are done.
  const std::vector<int> angles = options.layout.anglesDeg();
  const int count = int(angles.size());
  const int threads = std::max(1, options.threads);
  const int inFlight = std::max(1, std::min({threads, count, rotationsWithinBudget(options, run.pair, count)}));
  ReconstructionOptions perRotation = options;
  perRotation.threads = std::max(1, threads / inFlight);
  // In the dense mode, camera 1's rows of every rotation under way are
  // shared by all threads: the rotations' workers and, for the threads
  // beyond them, helpers; a worker with no rotation left helps the others
  // finish theirs.  A boundary run's blocks are too small for it (the
  // hand-overs cost more than the balance gains): each rotation keeps its
  // own threads there.
  base::SharedBlocks sharing(count);
  base::SharedBlocks *const shared = options.dense ? &sharing : nullptr;
  const int helpersWanted = shared ? threads - inFlight : 0;
  const int helpers = sharing.startHelpers(helpersWanted);
  // Each rotation's pair log replaces the one before it: with rotations
  // computed at once, the replaced ones are freed on threads of their own
  // while the next rotations are written (their pages are still being
  // written out, and the freeing waits for the disk: 0.3-0.6 ms each, which
  // four threads overlap; one thread still left 1.3-6 ms to wait at the end).
  std::unique_ptr<base::ReplacedFileCloser> closer;
  if (inFlight > 1) closer = std::make_unique<base::ReplacedFileCloser>(std::min(4, inFlight));
  // A computed rotation holds little until its turn comes (its images and
  // projector coordinates are gone, its text is in the staged files): a
  // worker whose rotation is done takes the next one while earlier ones
  // still wait for theirs, up to three rounds of rotations ahead (with just
  // one round, the workers on the smaller rotations waited 1-6 ms for the
  // first, largest one).
  bool stopped = false;
  const base::OrderedRun rotations = base::runOrderedOnWorkers<RotationWork>(
      count, inFlight, 3 * inFlight,
      [&](int i, int) {
        RotationWork work;
        try {
          work = computeRotation(perRotation, run.pair, angles[size_t(i)], i > 0, shared);
        } catch (const std::bad_alloc &) {
          work = RotationWork();
          work.outOfMemory = true;
        }
        sharing.ownerDone();
        return work;
      },
      [&](int i, RotationWork &work) {
        const int angle = angles[size_t(i)];
        size_t points = 0;
        const RotationEnd end =
            finishRotation(work, angle, shown1, shown2, notes, options, run.cloud, points, closer.get());
        work = RotationWork();  // its images, points and staged files go now
        if (end == RotationEnd::Written) {
          ++counts.completed;
          counts.points += long(points);
        }
        if (end == RotationEnd::Written)
          report.note(base::strformat("stereomatch: rotation %03d: %zu points\n", angle, points));
        stopped = end == RotationEnd::ConsoleFailed || report.broken();
        if (stopped) sharing.close();  // no rotation is started any more: the helpers may end
        return !stopped;
      },
      shared ? std::function<bool(int)>([&](int) { return sharing.help(); }) : std::function<bool(int)>());
  // The calling thread computes when no rotation worker could start.
  const int started = (inFlight > 1 ? std::max(1, rotations.workersStarted) : 1) + helpers;
  if (started < inFlight + helpersWanted && !notes.toldThreads)
    report.note(base::strformat("stereomatch: only %d of %d threads could be started\n", started,
                                inFlight + helpersWanted));
  run.end = RunEnd::ConsoleFailed;
  if (stopped) return run;

  // The fixed check pair, with the calibration's own focal length and the
  // principal point of a 1024 x 768 image.
  run.end = RunEnd::ConsoleFailed;
  const geometry::Pinhole check = geometry::centredPinhole(927.05801, 1024, 768);
  const RayIntersection hit = intersectRays(check, run.pair.camera1.epipolarPose, geometry::BufferPixel{545, 458},
                                            check, run.pair.camera2.epipolarPose, geometry::BufferPixel{567, 462});
  if (hit.failure == RayFailure::TooFarApart) report.say(kRaysTooFarApartMessage);
  const int erro = hit.failure == RayFailure::None ? 0 : 1;
  const Vector ponto3d = hit.pointWorld;
  report.say(base::strformat(" X = %5g, Y = %5g, Z = %5g, erro = %d\n", vecGetX(ponto3d), vecGetY(ponto3d),
                             vecGetZ(ponto3d), erro));
  report.note(base::strformat("stereomatch: %ld points written\n", run.cloud.count));
  if (report.broken()) return run;
  run.end = RunEnd::Completed;
  return run;
}

}  // namespace stereomatch
