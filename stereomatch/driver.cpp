#include "driver.h"

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <utility>
#include <atomic>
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

#include "calibration.h"
#include "cloud.h"
#include "correspondence.h"
#include "dense_match.h"
#include "epipolar.h"
#include "image.h"
#include "layout.h"
#include "matrix.h"
#include "messages.h"
#include "replace_file.h"
#include "standard_streams.h"
#include "strformat.h"
#include "stripe_mark.h"
#include "triangulation.h"

namespace {

using base::appendf;
using stereo::RayFailure;
using stereo::RayIntersection;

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
  const Camera *cam1;
  const Camera *cam2;
  const float *F;            // the pair's fundamental matrix in single precision
  const StripeIndex *index;  // null: walk
  // Both cameras as the triangulation sees them, for this rotation's images.
  geometry::Pinhole k1, k2;
  geometry::Pose pose1, pose2;
  // Dense mode only (else null): both cameras' projector coordinates and
  // camera 2's segment index (null: walk).
  const dense::ProjectorCoordinates *u1 = nullptr;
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
  // A dense run's PLY vertices also carry whether camera 1's pixel is a
  // boundary (one byte after x, y, z).
  bool boundaryProperty() const { return u1 != nullptr; }
  size_t plyVertexBytes() const { return boundaryProperty() ? 13 : 12; }
};

void appendFloatLe(std::string &out, double v) {
  const float fv = static_cast<float>(v);
  uint32_t u;
  std::memcpy(&u, &fv, 4);
  for (int b = 0; b < 4; ++b) out.push_back(static_cast<char>((u >> (8 * b)) & 0xff));
}

// Appends one point with its pair-log lines (camera 2's sample x2, y2 and
// the stripe values s1, s2) to out.
void appendPoint(const RotationInputs &in, double x1, int y1, double x2, double y2, double s1, double s2,
                 bool onBoundary, const Vector &retor, RowBlockOutput &out) {
  // "pontos :-> %f,%f,%f,%d\n", "codigos faixa :-> %f,%f\n" and
  // "%f %f %f \n", spelt out: a dense run writes millions of numbers.
  std::string &log = out.pairLog;
  log += "pontos :-> ";
  base::appendFixed6(log, x2);
  log += ',';
  base::appendFixed6(log, y2);
  log += ',';
  base::appendFixed6(log, x1);
  log += ',';
  log += std::to_string(y1);
  log += "\ncodigos faixa :-> ";
  base::appendFixed6(log, s1);
  log += ',';
  base::appendFixed6(log, s2);
  log += '\n';
  for (double v : {retor.x, retor.y, retor.z}) {
    base::appendFixed6(out.points, v);
    out.points += ' ';
  }
  out.points += '\n';
  for (double v : {retor.x, retor.y, retor.z}) appendFloatLe(out.plyBody, v);
  if (in.boundaryProperty()) out.plyBody.push_back(onBoundary ? 1 : 0);
  ++out.count;
}

// Triangulates camera 1's sample (x1, y1) with camera 2's (x2, y2), both in
// buffer pixels, and unless the rays are refused appends the pair (its log
// lines carrying the two cameras' stripe values s1, s2) and the point to out;
// onBoundary: camera 1's pixel is a decoded boundary.  Returns whether the
// pair was kept, with its point in *pointWorld when that is not null.
bool emitPair(const RotationInputs &in, double x1, int y1, double x2, double y2, double s1, double s2,
              bool onBoundary, RowBlockOutput &out, Vector *pointWorld = nullptr) {
  const RayIntersection hit = stereo::intersectRays(in.k1, in.pose1, geometry::BufferPixel{x1, double(y1)}, in.k2,
                                                    in.pose2, geometry::BufferPixel{x2, y2});
  if (hit.failure == RayFailure::TooFarApart) emitMessage(stereo::kRaysTooFarApartMessage);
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
  const Camera &c1 = *in.cam1, &c2 = *in.cam2;
  const size_t k = (static_cast<size_t>(y) * c1.width + x) * 3;
  if (!scan::isBoundaryMark(&c1.image[k])) return false;
  const int code = scan::markCode(&c1.image[k]);
  const Point3 ponto = {static_cast<float>(x), static_cast<float>(y), 0};
  const Point3 rep = in.index ? findStripeMatchIndexed(in.F, code, ponto, *in.index)
                              : findStripeMatch(in.F, code, ponto, c2.width, c2.height, c2.image);
  if (rep.x == -1.0f) return false;
  const size_t k2 = (static_cast<size_t>(rep.y) * c2.width + static_cast<size_t>(rep.x)) * 3;
  const double x1 = scan::markPosition(x, &c1.image[k]);
  double x2 = rep.x + rep.z / 100.0, y2 = rep.y;
  if (in.precise) {
    const PrecisePartner p = findPrecisePartner(in.F, code, x1, y, rep, c2.width, c2.height, c2.image);
    if (p.found) {
      x2 = p.column;
      y2 = p.row;
    }
  }
  return emitPair(in, x1, y, x2, y2, code, scan::markCode(&c2.image[k2]), true, out, pointWorld);
}

// The round-part points of camera 1's row y (round_section.h), after the
// row's pairs `known`: each that camera 2 confirms goes out with the position
// where camera 2 sees it and no stripe values (-1, -1) in the pair log.
void emitRoundSections(const RotationInputs &in, int y, const std::vector<dense::RowPoint> &known,
                       RowBlockOutput &out) {
  const size_t rowStart = static_cast<size_t>(y) * in.cam1->width * 3;
  const unsigned char *maskRow = in.mask1 + rowStart, *codeRow = in.cam1->image + rowStart;
  const std::vector<dense::SectionPoint> fitted =
      dense::fitRoundSections(in.k1, in.pose1, y, maskRow, codeRow, in.cam1->width, known, in.roundSections);
  for (const dense::SectionPoint &p : fitted) {
    geometry::BufferPixel seen;
    if (!geometry::projectToBuffer(in.k2, in.pose2, p.pointWorld, &seen) ||
        !dense::confirmedByCamera2(codeRow, maskRow, in.cam1->width, p.column, in.cam2->image, in.mask2,
                                   in.cam2->width, in.cam2->height, seen))
      continue;
    appendPoint(in, p.column, y, seen.x, seen.y, -1, -1, false, p.pointWorld, out);
  }
}

// Dense mode: every camera-1 pixel of rows y0 .. y1 - 1 that carries a u,
// and (boundaryFallback) every boundary pixel the dense walk leaves alone,
// then on each row the round parts' points; console lines go to the calling
// thread's message sink.
void processRowsDense(const RotationInputs &in, int y0, int y1, RowBlockOutput &out) {
  const dense::ProjectorCoordinates &pc1 = *in.u1;
  const int W1 = in.cam1->width;
  const bool fitSections = in.mask1 != nullptr && in.roundSections.toleranceMm > 0;
  std::vector<dense::RowPoint> known;
  for (int y = y0; y < y1; ++y) {
    known.clear();
    for (int x = 0; x < W1; ++x) {
      const bool onBoundary = scan::isBoundaryMark(&in.cam1->image[(static_cast<size_t>(y) * W1 + x) * 3]);
      Vector point{};
      bool kept = false, matched = false;
      const float u = pc1.u[static_cast<size_t>(y) * W1 + x];
      if (!std::isnan(u)) {
        const double x1 = dense::sampleColumn(pc1, x, y);
        dense::DenseMatch m = in.denseIndex ? dense::findDenseMatchIndexed(in.F, u, x1, y, *in.denseIndex)
                                            : dense::findDenseMatch(in.F, u, x1, y, *in.u2, in.maxStep);
        if (in.precise && m.found) {
          const dense::DenseMatch exact = dense::refineDenseMatch(in.F, u, x1, y, *in.u2, in.maxStep, m);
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
  const int W1 = in.cam1->width;
  for (int y = y0; y < y1; ++y) {
    for (int x = 0; x < W1; ++x) {
      pairBoundaryPixel(in, x, y, out);
    }
  }
}

// Where a rotation's blocks go, in block order.
using BlockSink = std::function<void(RowBlockOutput &)>;

// Runs `work` on up to `wanted` new threads beside the calling one; fewer
// when the system refuses more (then the count of threads working, the
// calling one included, is reported once on standard error).
std::vector<std::thread> startWorkers(int wanted, const std::function<void()> &work) {
  std::vector<std::thread> pool;
  for (int t = 0; t < wanted; ++t) {
    try {
      pool.emplace_back(work);
    } catch (const std::system_error &) {
      break;
    }
  }
  static bool told = false;
  if (static_cast<int>(pool.size()) < wanted && !told) {
    told = true;
    std::fprintf(stderr, "stereomatch: only %zu of %d threads could be started\n", pool.size() + 1, wanted + 1);
  }
  return pool;
}

// All of camera 1's rows in blocks, handed out to `threads` workers; each
// block's output goes to `sink` in block order as soon as it and the blocks
// before it are done, so only a few blocks are held at any time.  False when
// memory ran out (the rest of the rotation is not computed).
bool processImage(const RotationInputs &in, int threads, const BlockSink &sink) {
  const int H1 = in.cam1->height, W1 = in.cam1->width;
  // About 8 rows of 1024 pixels a block: a block's output stays small however
  // wide the image is.
  const int blockRows = std::max(1, std::min(8, 8192 / std::max(1, W1)));
  const int blocks = (H1 + blockRows - 1) / blockRows;
  const int n = std::max(1, std::min(threads, blocks));
  if (n == 1 || blocks < 2) {
    RowBlockOutput out;
    try {
      for (int b = 0; b < blocks; ++b) {
        out.clear();
        setMessageSink(&out.console);
        (in.u1 ? processRowsDense : processRows)(in, b * blockRows, std::min(H1, (b + 1) * blockRows), out);
        setMessageSink(nullptr);
        sink(out);
      }
    } catch (const std::bad_alloc &) {
      setMessageSink(nullptr);
      return false;
    }
    return true;
  }

  // The calling thread works too, and after each of its blocks hands every
  // finished block to the sink in order.  Blocks live in a ring of 4n
  // slots: block b is started only once block b - 4n has gone to the sink,
  // which bounds the output held.  Threads wait (and wake each other) only
  // when the ring is full or at the end.
  const int ring = 4 * n;
  std::vector<RowBlockOutput> slots(ring);
  std::unique_ptr<std::atomic<int>[]> ready(new std::atomic<int>[ring]);
  for (int i = 0; i < ring; ++i) ready[i] = 0;
  std::atomic<int> next{0}, flushed{0}, waitingFor{-1}, workersWaiting{0};
  std::atomic<bool> failed{false};
  std::mutex lock;
  std::condition_variable blockDone, slotFree;
  auto compute = [&](int b) {
    try {
      setMessageSink(&slots[b % ring].console);
      (in.u1 ? processRowsDense : processRows)(in, b * blockRows, std::min(H1, (b + 1) * blockRows),
                                               slots[b % ring]);
    } catch (const std::bad_alloc &) {
      failed = true;
    }
    setMessageSink(nullptr);
    ready[b % ring] = 1;
    if (waitingFor == b || failed) {
      std::lock_guard<std::mutex> guard(lock);
      blockDone.notify_all();
      if (failed) slotFree.notify_all();
    }
  };
  auto handOut = [&](int b) {  // block b to the sink and its slot free again
    if (!failed) {
      try {
        sink(slots[b % ring]);
      } catch (const std::bad_alloc &) {
        failed = true;
      }
    }
    slots[b % ring].clear();
    ready[b % ring] = 0;
    flushed = b + 1;
    if (workersWaiting > 0 || failed) {
      std::lock_guard<std::mutex> guard(lock);
      slotFree.notify_all();
    }
  };
  // The calling thread: hands out the finished blocks before `until`,
  // waiting for them when `wait`.
  auto flush = [&](int until, bool wait) {
    for (int b = flushed; b < until; b = flushed) {
      if (!ready[b % ring]) {
        if (!wait) return;
        std::unique_lock<std::mutex> guard(lock);
        waitingFor = b;
        blockDone.wait(guard, [&] { return ready[b % ring] != 0 || failed; });
        waitingFor = -1;
        if (!ready[b % ring]) return;  // failed: the block may never be computed
      }
      handOut(b);
    }
  };
  auto work = [&]() {
    for (int b = next++; b < blocks && !failed; b = next++) {
      if (b >= flushed + ring) {
        std::unique_lock<std::mutex> guard(lock);
        ++workersWaiting;
        slotFree.wait(guard, [&] { return b < flushed + ring || failed; });
        --workersWaiting;
        if (failed) break;
      }
      compute(b);
    }
  };
  std::vector<std::thread> pool = startWorkers(n - 1, work);
  for (int b = next++; b < blocks && !failed; b = next++) {
    flush(b - ring + 1, true);  // room for block b
    compute(b);
    flush(blocks, false);
  }
  // The rest in order: workers waiting for a free slot get one as blocks go
  // out (a failure wakes them to stop).
  flush(blocks, true);
  for (auto &t : pool) t.join();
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
// problem line) when it can't be loaded or its size is not the camera's
// nominal size, which the epipolar geometry was built for.
bool loadStripeImage(const char *nome, Camera &cam, int nominalW, int nominalH) {
  if (!loadImage(nome, cam.image, cam.height, cam.width)) {
    std::printf("Stripe-code image not found. %s\n", nome);
    return false;
  }
  if (cam.width != nominalW || cam.height != nominalH) {
    std::fputs(sizeMismatchLine(nome, cam.width, cam.height, nominalW, nominalH).c_str(), stdout);
    return false;
  }
  return true;
}

// The decoder's mask image beside a stripe-code image (stripecode
// --mask-images), for the dense mode: null when there is none.  One that
// can't be read, differs in size from the stripe-code image or is older than
// it (left by an earlier decoding) is not used, with a line on standard
// output saying why.
std::unique_ptr<unsigned char, decltype(&std::free)> loadMaskImage(const std::string &maskPath,
                                                                   const std::string &codePath, int W, int H) {
  std::unique_ptr<unsigned char, decltype(&std::free)> none(nullptr, &std::free);
  struct stat maskStat, codeStat;
  if (::stat(maskPath.c_str(), &maskStat) != 0) {
    // Said once a run, on standard error: the dense mode does less without.
    static std::atomic<bool> told{false};
    if (!told.exchange(true))
      std::fprintf(stderr,
                   "stereomatch: no mask image %s; decode with stripecode --mask-images for the outline stripes "
                   "and the round parts' points\n",
                   maskPath.c_str());
    return none;
  }
  const char *why = nullptr;
  unsigned char *buffer = nullptr;
  int w = 0, h = 0;
  if (::stat(codePath.c_str(), &codeStat) == 0 &&
      (maskStat.st_mtim.tv_sec < codeStat.st_mtim.tv_sec ||
       (maskStat.st_mtim.tv_sec == codeStat.st_mtim.tv_sec && maskStat.st_mtim.tv_nsec < codeStat.st_mtim.tv_nsec)))
    why = "older than the stripe-code image";
  else if (!loadImage(maskPath.c_str(), buffer, h, w))
    why = "cannot load";
  else if (w != W || h != H)
    why = "size differs from the stripe-code image";
  if (why) {
    std::free(buffer);
    std::printf("Mask image not used. %s: %s\n", maskPath.c_str(), why);
    return none;
  }
  return std::unique_ptr<unsigned char, decltype(&std::free)>(buffer, &std::free);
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

// The three files of a rotation, written beside their targets while the
// rotation runs (and the PLY's points in a scratch file, as the PLY header
// needs the count first).
struct RotationFiles {
  base::StagedFile text, pairLog, ply, plyBody;

  // Stages all of them; false (with the problem line for the first file that
  // can't be created) when one fails.
  bool open(const char *textName, const char *plyName) {
    for (auto [file, name] : {std::pair<base::StagedFile *, const char *>{&text, textName},
                              {&pairLog, scan::kPairLogName},
                              {&ply, plyName},
                              {&plyBody, plyName}}) {
      const base::Status opened = file->open(name);
      if (!opened) {
        std::printf("Output file can't be created. %s\n", name);
        std::fprintf(stderr, "stereomatch: %s\n", opened.reason.c_str());
        return false;
      }
    }
    return true;
  }
};

enum class RotationEnd { Written, Failed, ConsoleFailed };

}  // namespace

StereoPair prepareStereoPair(const Camera &cam1, const Camera &cam2) {
  StereoPair pair;
  pair.pose1 = stereo::epipolarPose(cam1);
  pair.pose2 = stereo::epipolarPose(cam2);
  // Both cameras' rows are measured from camera 2's height in the search.
  const Matrix4 F1 = stereo::fundamentalInSearch(stereo::pinholeOf(cam1), pair.pose1, stereo::pinholeOf(cam2),
                                                 pair.pose2, cam2.height);
  for (int i = 0; i < 16; ++i) pair.F1f[i] = static_cast<float>(F1.m[i]);
  std::memcpy(fundamentalMatrix, pair.F1f, sizeof pair.F1f);
  return pair;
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

// One rotation: load both images, match and triangulate, stream the lines
// into the staged files, then replace the three files together.  Any failure
// leaves every earlier file of the rotation as it was.
static RotationEnd reconstructRotation(const ReconstructionOptions &options, const StereoPair &pair, int angle,
                                       int W1, int H1, int W2, int H2, StripeIndex &index, size_t &rotationPoints) {
  rotationPoints = 0;
  const std::string corrText = scan::correspondenceTextName(angle);
  const std::string plyText = scan::correspondencePlyName(angle);
  RotationFiles files;
  if (!files.open(corrText.c_str(), plyText.c_str())) return RotationEnd::Failed;

  bool have1 = loadStripeImage(scan::codeImagePath(options.layout, 1, angle, scan::Direction::Vertical).c_str(),
                               camera1, W1, H1);
  std::printf("RW: %d \n", camera1.height);
  bool have2 = loadStripeImage(scan::codeImagePath(options.layout, 2, angle, scan::Direction::Vertical).c_str(),
                               camera2, W2, H2);
  std::printf("LW: %d \n", camera2.width);
  if (!have1 || !have2) return base::consoleFailed() ? RotationEnd::ConsoleFailed : RotationEnd::Failed;

  bool ok = true;
  std::vector<Point3> cloudOfRotation;
  RotationInputs in = {&camera1,
                       &camera2,
                       pair.F1f,
                       nullptr,
                       stereo::pinholeOf(camera1),
                       stereo::pinholeOf(camera2),
                       stereo::triangulationPose(camera1),
                       stereo::triangulationPose(camera2)};
  in.precise = options.precise;
  dense::ProjectorCoordinates u1, u2;
  dense::DenseIndex denseIndex;
  std::unique_ptr<unsigned char, decltype(&std::free)> mask1(nullptr, &std::free), mask2(nullptr, &std::free);
  try {
    if (options.dense) {
      const dense::DenseMatchOptions &d = options.denseOptions;
      const auto maskOf = [&](int camera, const Camera &c) {
        return loadMaskImage(scan::maskImagePath(options.layout, camera, angle, scan::Direction::Vertical),
                             scan::codeImagePath(options.layout, camera, angle, scan::Direction::Vertical), c.width,
                             c.height);
      };
      mask1 = maskOf(1, camera1);
      mask2 = maskOf(2, camera2);
      u1 = dense::computeProjectorCoordinates(camera1.image, camera1.width, camera1.height, d.coordinates,
                                              mask1.get());
      u2 = dense::computeProjectorCoordinates(camera2.image, camera2.width, camera2.height, d.coordinates,
                                              mask2.get());
      in.u1 = &u1;
      in.u2 = &u2;
      in.maxStep = d.maxStep;
      in.boundaryFallback = d.boundaryFallback;
      in.mask1 = mask1.get();
      in.mask2 = mask2.get();
      in.roundSections = d.roundSections;
      // The search's choice holds here too: camera 2's per-row segment index
      // (the same result as the walk).
      if (options.indexedSearch) {
        denseIndex = dense::buildDenseIndex(u2, d.maxStep);
        in.denseIndex = &denseIndex;
      }
    }
    if (options.indexedSearch && (!options.dense || options.denseOptions.boundaryFallback)) {
      buildStripeIndex(index, camera2.image, camera2.width, camera2.height);
      in.index = &index;
    }
  } catch (const std::bad_alloc &) {
    ok = false;
  }
  if (ok) {
    ok = processImage(in, options.threads, [&](RowBlockOutput &o) {
      std::fwrite(o.console.data(), 1, o.console.size(), stdout);
      files.pairLog.append(o.pairLog);
      files.text.append(o.points);
      files.plyBody.append(o.plyBody);
      rotationPoints += o.count;
      if (options.keepCloud) {
        const size_t stride = in.plyVertexBytes();
        for (size_t i = 0; i + stride <= o.plyBody.size(); i += stride) {
          float v[3];
          std::memcpy(v, o.plyBody.data() + i, 12);
          cloudOfRotation.push_back({v[0], v[1], v[2]});
        }
      }
    });
  }
  if (!ok) {
    std::printf("Not enough memory to reconstruct rotation %s; its earlier files are kept\n",
                scan::angleLabel(angle).c_str());
    return base::consoleFailed() ? RotationEnd::ConsoleFailed : RotationEnd::Failed;
  }
  // The run ends at a console that can't be written, before this rotation
  // replaces anything.
  if (base::consoleFailed()) return RotationEnd::ConsoleFailed;
  files.ply.append(plyHeader(rotationPoints, in.boundaryProperty()));
  files.ply.appendContentsOf(files.plyBody);
  files.plyBody.discard();
  const base::Status committed = base::commitFiles({&files.text, &files.ply, &files.pairLog});
  if (!committed) {
    for (base::StagedFile *f : {&files.text, &files.pairLog, &files.ply})
      if (f->errorNumber() != 0) {
        std::printf("Error writing output file. %s\n", f->target().c_str());
        break;
      }
    std::fprintf(stderr, "stereomatch: rotation %03d not written, its earlier files are kept: %s\n", angle,
                 committed.reason.c_str());
    return base::consoleFailed() ? RotationEnd::ConsoleFailed : RotationEnd::Failed;
  }
  // The view's list holds what the files hold.
  for (const Point3 &p : cloudOfRotation) addCloudPoint(p.x, p.y, p.z);
  if (!options.keepCloud) cloudPointCount += static_cast<int>(rotationPoints);
  return RotationEnd::Written;
}

int runReconstruction(const ReconstructionOptions &options, ReconstructionSummary *summary) {
  ReconstructionSummary counts;
  counts.rotations = int(options.layout.anglesDeg().size());
  if (summary) *summary = counts;
  int ok2 = readCalibration(&camera2);
  int ok1 = readCalibration(&camera1);
  if (!ok1 || !ok2) return 2;

  // Nominal sizes: loading images replaces width/height in the records.
  const int W1 = camera1.width, H1 = camera1.height;
  const int W2 = camera2.width, H2 = camera2.height;

  // An image of the wrong size means the wrong calibration for the whole
  // scan: nothing is computed or written then.
  const std::string mismatch = sizeMismatch(options.layout, W1, H1, W2, H2);
  if (!mismatch.empty()) {
    std::fputs(mismatch.c_str(), stdout);
    return base::consoleFailed() ? base::kExitConsoleFailed : 2;
  }

  const StereoPair pair = prepareStereoPair(camera1, camera2);

  resetCloud();

  StripeIndex index;
  for (const int angle : options.layout.anglesDeg()) {
    size_t points = 0;
    const RotationEnd end = reconstructRotation(options, pair, angle, W1, H1, W2, H2, index, points);
    if (end == RotationEnd::Written) {
      ++counts.completed;
      counts.points += long(points);
    }
    if (summary) *summary = counts;
    if (end == RotationEnd::ConsoleFailed) return base::kExitConsoleFailed;
    std::fflush(stdout);
    if (end == RotationEnd::Written)
      std::fprintf(stderr, "stereomatch: rotation %03d: %zu points\n", angle, points);
    if (base::consoleFailed()) return base::kExitConsoleFailed;
  }

  // The fixed check pair, with the calibration's own focal length and the
  // principal point of a 1024 x 768 image.
  const geometry::Pinhole check = geometry::centredPinhole(927.05801, 1024, 768);
  const RayIntersection hit = stereo::intersectRays(check, pair.pose1, geometry::BufferPixel{545, 458}, check,
                                                    pair.pose2, geometry::BufferPixel{567, 462});
  if (hit.failure == RayFailure::TooFarApart) emitMessage(stereo::kRaysTooFarApartMessage);
  const int erro = hit.failure == RayFailure::None ? 0 : 1;
  const Vector ponto3d = hit.pointWorld;
  std::printf(" X = %5g, Y = %5g, Z = %5g, erro = %d\n", vecGetX(ponto3d), vecGetY(ponto3d),
              vecGetZ(ponto3d), erro);
  std::fflush(stdout);
  std::fprintf(stderr, "stereomatch: %d points written\n", cloudPointCount);
  if (base::consoleFailed()) return base::kExitConsoleFailed;
  return 1;
}
