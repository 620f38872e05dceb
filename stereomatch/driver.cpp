#include "driver.h"

#include <algorithm>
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
  std::vector<Vector> worldPoints;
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
};

// Dense mode: every camera-1 pixel of rows y0 .. y1 - 1 that carries a u;
// console lines go to the calling thread's message sink.
void processRowsDense(const RotationInputs &in, int y0, int y1, RowBlockOutput &out) {
  const dense::ProjectorCoordinates &pc1 = *in.u1;
  const int W1 = in.cam1->width;
  for (int y = y0; y < y1; ++y) {
    for (int x = 0; x < W1; ++x) {
      const float u = pc1.u[static_cast<size_t>(y) * W1 + x];
      if (std::isnan(u)) continue;
      const double x1 = dense::sampleColumn(pc1, x, y);
      const dense::DenseMatch m = in.denseIndex ? dense::findDenseMatchIndexed(in.F, u, x1, y, *in.denseIndex)
                                                : dense::findDenseMatch(in.F, u, x1, y, *in.u2, in.maxStep);
      if (!m.found) continue;
      const stereo::RayIntersection hit = stereo::intersectRays(in.k1, in.pose1, geometry::BufferPixel{x1, double(y)}, in.k2,
                                                in.pose2, geometry::BufferPixel{m.column, m.row});
      if (hit.failure == RayFailure::TooFarApart) emitMessage(stereo::kRaysTooFarApartMessage);
      // z = -1 is reconstructPixelPair's failure mark: such a point is dropped too.
      if (hit.failure != RayFailure::None || hit.pointWorld.z == -1.0) continue;
      const Vector retor = hit.pointWorld;
      appendf(out.pairLog, "pontos :-> %f,%f,%f,%d\n", m.column, m.row, x1, y);
      appendf(out.pairLog, "codigos faixa :-> %f,%f\n", static_cast<double>(u), m.u);
      appendf(out.points, "%f %f %f \n", retor.x, retor.y, retor.z);
      out.worldPoints.push_back(retor);
    }
  }
}

// Matches, triangulates and formats camera 1's rows y0 .. y1 - 1; console
// lines go to the calling thread's message sink.
void processRows(const RotationInputs &in, int y0, int y1, RowBlockOutput &out) {
  const Camera &c1 = *in.cam1, &c2 = *in.cam2;
  const int W1 = c1.width;
  for (int y = y0; y < y1; ++y) {
    for (int x = 0; x < W1; ++x) {
      size_t k = (static_cast<size_t>(y) * W1 + x) * 3;
      // Only decoded boundaries are queried (code 0 included).
      if (!scan::isBoundaryMark(&c1.image[k])) continue;
      int code = scan::markCode(&c1.image[k]);
      Point3 ponto = {static_cast<float>(x), static_cast<float>(y), 0};
      Point3 rep = in.index ? findStripeMatchIndexed(in.F, code, ponto, *in.index)
                            : findStripeMatch(in.F, code, ponto, c2.width, c2.height, c2.image);
      if (rep.x == -1.0f) continue;
      double x2 = rep.x + rep.z / 100.0;
      double x1 = scan::markPosition(x, &c1.image[k]);
      const RayIntersection hit = stereo::intersectRays(in.k1, in.pose1, geometry::BufferPixel{x1, double(y)},
                                                        in.k2, in.pose2, geometry::BufferPixel{x2, rep.y});
      if (hit.failure == RayFailure::TooFarApart) emitMessage(stereo::kRaysTooFarApartMessage);
      // z = -1 is reconstructPixelPair's failure mark: such a point is dropped too.
      if (hit.failure != RayFailure::None || hit.pointWorld.z == -1.0) continue;
      const Vector retor = hit.pointWorld;
      size_t k2 = (static_cast<size_t>(rep.y) * c2.width + static_cast<size_t>(rep.x)) * 3;
      appendf(out.pairLog, "pontos :-> %f,%f,%f,%d\n", x2, static_cast<double>(rep.y), x1, y);
      appendf(out.pairLog, "codigos faixa :-> %f,%f\n", static_cast<double>(code),
              static_cast<double>(scan::markCode(&c2.image[k2])));
      appendf(out.points, "%f %f %f \n", retor.x, retor.y, retor.z);
      out.worldPoints.push_back(retor);
    }
  }
}

// All of camera 1's rows in blocks; blocks are handed out to `threads`
// workers and their outputs kept in block order.
std::vector<RowBlockOutput> processImage(const RotationInputs &in, int threads) {
  const int H1 = in.cam1->height;
  const int blockRows = 8;
  const int blocks = (H1 + blockRows - 1) / blockRows;
  std::vector<RowBlockOutput> outs(blocks);
  std::atomic<int> next{0};
  auto work = [&]() {
    for (int b = next++; b < blocks; b = next++) {
      setMessageSink(&outs[b].console);
      (in.u1 ? processRowsDense : processRows)(in, b * blockRows, std::min(H1, (b + 1) * blockRows), outs[b]);
      setMessageSink(nullptr);
    }
  };
  int n = std::max(1, std::min(threads, blocks));
  if (n == 1) {
    work();
  } else {
    std::vector<std::thread> pool;
    for (int t = 0; t < n; ++t) pool.emplace_back(work);
    for (auto &t : pool) t.join();
  }
  return outs;
}

// Writes the points as a binary little-endian PLY (x, y, z float) under a
// temporary name and renames it over `name`.
bool writePly(const char *name, const std::vector<Vector> &pts) {
  std::string data;
  appendf(data,
          "ply\nformat binary_little_endian 1.0\nelement vertex %zu\n"
          "property float x\nproperty float y\nproperty float z\nend_header\n",
          pts.size());
  data.reserve(data.size() + pts.size() * 12);
  for (const Vector &p : pts) {
    for (double v : {p.x, p.y, p.z}) {
      float fv = static_cast<float>(v);
      uint32_t u;
      std::memcpy(&u, &fv, 4);
      for (int b = 0; b < 4; ++b) data.push_back(static_cast<char>((u >> (8 * b)) & 0xff));
    }
  }
  switch (replaceFileContents(name, data.data(), data.size(), nullptr)) {
    case kReplaced:
      return true;
    case kCannotCreate:
      std::printf("Output file can't be created. %s\n", name);
      return false;
    case kCannotWrite:
      break;
  }
  std::printf("Error writing output file. %s\n", name);
  return false;
}

bool closeChecked(std::FILE *f, const char *name) {
  bool ok = !std::ferror(f);
  ok = (std::fclose(f) == 0) && ok;
  if (!ok) std::printf("Error writing output file. %s\n", name);
  return ok;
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
    std::printf("Stripe-code image size differs from calibration. %s is %dx%d, calibration %dx%d\n",
                nome, cam.width, cam.height, nominalW, nominalH);
    return false;
  }
  return true;
}

}  // namespace

StereoPair prepareStereoPair(const Camera &cam1, const Camera &cam2) {
  StereoPair pair;
  pair.pose1 = stereo::epipolarPose(cam1);
  pair.pose2 = stereo::epipolarPose(cam2);
  pair.r1 = pair.pose1.camFromWorld;
  pair.r2 = pair.pose2.camFromWorld;
  pair.eye1 = pair.pose1.centreWorld;
  pair.eye2 = pair.pose2.centreWorld;
  // Both cameras' rows are measured from camera 2's height in the search.
  pair.F1 = stereo::fundamentalInSearch(stereo::pinholeOf(cam1), pair.pose1, stereo::pinholeOf(cam2), pair.pose2,
                                        cam2.height);
  for (int i = 0; i < 16; ++i) pair.F1f[i] = static_cast<float>(pair.F1.m[i]);
  std::memcpy(fundamentalMatrix, pair.F1f, sizeof pair.F1f);
  return pair;
}

std::string summaryLine(const ReconstructionSummary &summary) {
  return base::strformat("stereomatch: %d of %d rotations, %ld points", summary.completed, summary.rotations,
                         summary.points);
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

  const StereoPair pair = prepareStereoPair(camera1, camera2);

  resetCloud();

  StripeIndex index;
  for (const int angle : options.layout.anglesDeg()) {
    const std::string corrText = scan::correspondenceTextName(angle);
    const std::string plyText = scan::correspondencePlyName(angle);
    const char *corrName = corrText.c_str(), *plyName = plyText.c_str();
    const char *pairName = scan::kPairLogName;
    std::FILE *corr = std::fopen(corrName, "w");
    if (!corr) std::printf("Output file can't be created. %s\n", corrName);
    std::FILE *pairs = std::fopen(pairName, "w");
    if (!pairs) std::printf("Output file can't be created. %s\n", pairName);
    std::vector<Vector> rotationPoints;
    bool complete = false;

    if (corr && pairs) {
      bool have1 = loadStripeImage(scan::codeImagePath(options.layout, 1, angle, scan::Direction::Vertical).c_str(),
                                   camera1, W1, H1);
      std::printf("RW: %d \n", camera1.height);
      bool have2 = loadStripeImage(scan::codeImagePath(options.layout, 2, angle, scan::Direction::Vertical).c_str(),
                                   camera2, W2, H2);
      std::printf("LW: %d \n", camera2.width);

      if (have1 && have2) {
        complete = true;
        RotationInputs in = {&camera1,
                             &camera2,
                             pair.F1f,
                             nullptr,
                             stereo::pinholeOf(camera1),
                             stereo::pinholeOf(camera2),
                             stereo::triangulationPose(camera1),
                             stereo::triangulationPose(camera2)};
        dense::ProjectorCoordinates u1, u2;
        dense::DenseIndex denseIndex;
        if (options.dense) {
          const dense::DenseMatchOptions &d = options.denseOptions;
          u1 = dense::computeProjectorCoordinates(camera1.image, camera1.width, camera1.height, d.coordinates);
          u2 = dense::computeProjectorCoordinates(camera2.image, camera2.width, camera2.height, d.coordinates);
          in.u1 = &u1;
          in.u2 = &u2;
          in.maxStep = d.maxStep;
          if (d.indexed) {
            denseIndex = dense::buildDenseIndex(u2, d.maxStep);
            in.denseIndex = &denseIndex;
          }
        } else if (options.indexedSearch) {
          buildStripeIndex(index, camera2.image, camera2.width, camera2.height);
          in.index = &index;
        }
        std::vector<RowBlockOutput> outs = processImage(in, options.threads);
        for (RowBlockOutput &o : outs) {
          std::fwrite(o.console.data(), 1, o.console.size(), stdout);
          std::fwrite(o.pairLog.data(), 1, o.pairLog.size(), pairs);
          std::fwrite(o.points.data(), 1, o.points.size(), corr);
          for (const Vector &p : o.worldPoints) {
            addCloudPoint(p.x, p.y, p.z);
            rotationPoints.push_back(p);
          }
        }
      }
    }
    if (corr && !closeChecked(corr, corrName)) complete = false;
    if (pairs && !closeChecked(pairs, pairName)) complete = false;
    // The binary copy always matches the text file (empty for a skipped rotation).
    if (!writePly(plyName, rotationPoints)) complete = false;
    counts.completed += complete;
    counts.points += long(rotationPoints.size());
    std::fflush(stdout);
    std::fprintf(stderr, "stereomatch: rotation %03d: %zu points\n", angle,
                 rotationPoints.size());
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
  if (summary) *summary = counts;
  return 1;
}
