#include "tools/scansim.h"

#include "base/strformat.h"
#include "base/ordered_work.h"
#include "base/thread_count.h"
#include "image/image.h"
#include "scan/calibration_file.h"
#include "scan/layout.h"
#include "scan/lens_file.h"
#include "scan/turntable.h"
#include "tools/simscene.h"
#include "tools/simtruth.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sys/stat.h>
#include <thread>
#include <vector>

using Eigen::Vector3d;

namespace tools {

namespace {

// Scales projector light and ambient light alike; the surface colour is multiplied in separately.
const double kAlbedo = 0.9;

// What one viewing ray sees.
struct Sample {
  bool hit = false, lit = false;
  float shade = 0;        // albedo * cosine to the projector, 0 in shadow
  float tint[3] = {1, 1, 1};  // the surface colour per channel (objectTint)
  double sV = 0, sH = 0;  // stripe coordinates of the projector pixel lighting it
  double depth = 0;       // distance along the ray
  Vector3d point = Vector3d::Zero(), normal = Vector3d::Zero();
};

struct Job {
  const base::Reporter *report;
  const ScanSettings *settings;
  const ScanRig *rig;
  const SimObject *object;
  std::string dir;
  int camera;    // 0 or 1
  int rotation;  // 0 ..
};

Sample traceSample(const ScanRig &rig, const SimObject &object, const geometry::Camera &cam, double deg, double px,
                   double py) {
  Sample s;
  Vector3d dir = rayDirection(cam, px, py);
  const ObjectHit hit = castObjectRay(object, eyeOf(cam), dir, deg, true);
  const double t = hit.t;
  if (t < 0) return s;
  s.hit = true;
  s.depth = t;
  s.point = eyeOf(cam) + t * dir;
  s.normal = hit.normal;
  const Vector3d tint = objectColour(object, objectPointAt(s.point, deg));
  s.tint[0] = float(tint.x());
  s.tint[1] = float(tint.y());
  s.tint[2] = float(tint.z());
  Vector3d toProj = eyeOf(rig.projector) - s.point;
  double dist = length(toProj);
  Vector3d l = (1.0 / dist) * toProj;
  double cosine = dot(s.normal, l);
  double pu, pv;
  if (cosine <= 0 || !projectPoint(rig.projector, s.point, pu, pv)) return s;
  // In light when the projector's ray reaches this point before any other.
  double tp = castObjectRay(object, eyeOf(rig.projector), -1.0 * l, deg, false).t;
  if (tp < 0 || tp < dist - 0.01) return s;
  s.lit = true;
  s.shade = float(kAlbedo * cosine);
  s.sV = stripeCoordinate(rig.vertical, pu);
  s.sH = stripeCoordinate(rig.horizontal, pv);
  return s;
}

// Rounds down, not towards zero: -0.3 gives -1, which is black, where a plain cast would give
// stripe 0.
int stripeIndex(double s) { return int(std::floor(s)); }

// Colours of stripes -1 .. n (the two ends black) for the four roles.
struct ColorTable {
  int n = 0;
  std::vector<float> rgb[4];  // [role][(k + 1) * 3 + channel]
  void build(int b) {
    n = stripeCount(b);
    for (int role = 0; role < 4; ++role) {
      // Starts all black, and the loop fills only slots 1 to n, so stripes -1 and n keep zero.
      rgb[role].assign(size_t(n + 2) * 3, 0.0f);
      for (int k = 0; k < n; ++k) {
        // Roles 0 to 3 become (1, false), (1, true), (2, false), (2, true). photographName lists
        // its roles in the same order, and the two must stay in step.
        Rgb8 c = stripeColor(b, k, role < 2 ? 1 : 2, role % 2 == 1);
        rgb[role][(k + 1) * 3 + 0] = c.r;
        rgb[role][(k + 1) * 3 + 1] = c.g;
        rgb[role][(k + 1) * 3 + 2] = c.b;
      }
    }
  }
  const float *color(int role, int k) const {
    // Any index off the pattern is sent to the black slot 0, so callers may pass whatever
    // stripeIndex returns. build must have run first, as the vectors are empty before it.
    if (k < 0 || k >= n) k = -1;
    return &rgb[role][(k + 1) * 3];
  }
};

// Accumulates light into the 8 float images of a job (index dir * 4 + role).
struct Accumulator {
  // Entries 0 to 3 hold the vertical stripes and 4 to 7 the horizontal ones; renderJob relies on
  // this when it names the files.
  float acc[8][3];
  void clear() { std::memset(acc, 0, sizeof acc); }
  // One traced ray serves all eight photographs: shade and tint are the same in each, and only the
  // stripe colour differs.
  void add(const ColorTable &table, float shade, const float tint[3], int kV, int kH) {
    for (int role = 0; role < 4; ++role) {
      const float *cv = table.color(role, kV), *ch = table.color(role, kH);
      for (int c = 0; c < 3; ++c) {
        acc[role][c] += shade * tint[c] * cv[c];
        acc[4 + role][c] += shade * tint[c] * ch[c];
      }
    }
  }
};

}  // namespace

// Shared with the calibration photographs (simcalib.cpp).
void gaussianBlur(std::vector<float> &img, int w, int h, double sigma) {
  // The kernel reaches three sigmas each way: sigma 1.5 gives r = 5 and 11 weights. Sigma 0 gives
  // r = 0 and returns before the division by sigma squared.
  int r = int(std::ceil(3 * sigma));
  if (r < 1) return;
  std::vector<float> k(2 * r + 1);
  double sum = 0;
  for (int i = -r; i <= r; ++i) sum += k[i + r] = float(std::exp(-0.5 * i * i / (sigma * sigma)));
  // The cut-off tails would darken the picture, so the weights are scaled to sum to 1.
  for (float &v : k) v = float(v / sum);
  std::vector<float> tmp(img.size());
  // Pass 0 blurs along x and pass 1 along y, which costs two runs of 2r + 1 samples a pixel
  // instead of a full square.
  for (int pass = 0; pass < 2; ++pass) {
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        for (int c = 0; c < 3; ++c) {
          double v = 0;
          for (int i = -r; i <= r; ++i) {
            int xx = pass == 0 ? std::clamp(x + i, 0, w - 1) : x;
            int yy = pass == 1 ? std::clamp(y + i, 0, h - 1) : y;
            v += k[i + r] * img[(size_t(yy) * w + xx) * 3 + c];
          }
          tmp[(size_t(y) * w + x) * 3 + c] = float(v);
        }
    // The second pass must read the first one's result, so the buffers change places after each
    // pass and the final picture ends up in img.
    img.swap(tmp);
  }
}

bool makeDir(const std::string &path, const base::Reporter &report) {
  if (mkdir(path.c_str(), 0777) == 0) return true;
  int error = errno;
  struct stat info;
  if (error == EEXIST && stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return true;
  report.say(base::strformat("scansim: cannot create folder %s: %s\n", path.c_str(),
               error == EEXIST ? "a file of that name is in the way" : std::strerror(error)));
  return false;
}

namespace {

// Finds the exact crossing of stripe boundary m (stripe coordinate = m) on a
// scan line between positions a and b by bisection with real rays.  Returns
// false when the surface is not continuous and lit over the bracket.
bool refineCrossing(const ScanRig &rig, const SimObject &object, const geometry::Camera &cam, double deg, bool vertical,
                    int line, double a, double b, int m, double &pos) {
  auto coord = [&](double t, bool &ok) {
    Sample s = vertical ? traceSample(rig, object, cam, deg, t, line) : traceSample(rig, object, cam, deg, line, t);
    ok = s.hit && s.lit;
    return vertical ? s.sV : s.sH;
  };
  // Regula falsi (Illinois variant) on the stripe coordinate, which is
  // nearly linear over one pixel, with the bracket kept.
  bool ok;
  double fa = coord(a, ok) - m;
  if (!ok) return false;
  double fb = coord(b, ok) - m;
  if (!ok || (fa < 0) == (fb < 0)) return false;
  int side = 0;
  for (int i = 0; i < 60 && b - a > 1e-9; ++i) {
    double mid = fa == fb ? 0.5 * (a + b) : a - fa * (b - a) / (fb - fa);
    if (!(mid > a && mid < b)) mid = 0.5 * (a + b);
    double fm = coord(mid, ok) - m;
    if (!ok) return false;
    if (fm == 0) {
      a = b = mid;
      break;
    }
    if ((fm < 0) == (fa < 0)) {
      a = mid;
      fa = fm;
      if (side == -1) fb *= 0.5;
      side = -1;
    } else {
      b = mid;
      fb = fm;
      if (side == 1) fa *= 0.5;
      side = 1;
    }
    if (std::fabs(fm) < 1e-9) {
      a = b = mid;
      break;
    }
  }
  // A jump of the stripe coordinate is an occlusion edge, not a projected boundary.
  bool okA, okB;
  double ca = coord(a - 1e-4, okA), cb = coord(b + 1e-4, okB);
  if (!okA || !okB || std::fabs(cb - ca) > 0.01) return false;
  pos = 0.5 * (a + b);
  return true;
}

// The picture's pixels that are traced: the projection of the object's
// bounding sphere with a margin (all of the picture through a lens, which
// moves the object's picture), one pixel in from the border.
struct PixelWindow {
  int x0, x1, y0, y1;
};

PixelWindow tracedWindow(const geometry::Camera &cam, const SimObject &object) {
  const int W = cam.pinhole.width, H = cam.pinhole.height;
  Vector3d c = toCameraFrame(cam, objectBoundCentreOf(object));
  double dist = length(c);
  const double boundR = objectBoundRadiusOf(object);
  double rPx = cam.pinhole.focalPx * boundR / std::max(1.0, dist - boundR);
  double cx = cam.pinhole.cx + cam.pinhole.focalPx * c.x() / -c.z();
  double cy = cam.pinhole.cy + cam.pinhole.focalPx * c.y() / -c.z();
  int x0 = std::max(1, int(cx - rPx) - 2), x1 = std::min(W - 2, int(cx + rPx) + 2);
  int y0 = std::max(1, int(cy - rPx) - 2), y1 = std::min(H - 2, int(cy + rPx) + 2);
  // A lens moves the object's picture: trace the whole picture.
  const bool lens = geometry::hasDistortion(cam.lens);
  if (lens) {
    x0 = y0 = 1;
    x1 = W - 2;
    y1 = H - 2;
  }
  return {x0, x1, y0, y1};
}

// The eight linear pictures (the vertical set, then the horizontal one, each
// in the roles' order) of the job's camera and rotation, before the camera's
// own effects: each pixel from its centre's sample, or supersampled where the
// surface, the shadow or a stripe edge changes across it.
std::vector<std::vector<float>> renderPatterns(const Job &job, const PixelWindow &win,
                                               const std::vector<Sample> &centre) {
  const ScanSettings &st = *job.settings;
  const ScanRig &rig = *job.rig;
  const SimObject &object = *job.object;
  const geometry::Camera &cam = rig.camera[job.camera];
  const int W = cam.pinhole.width, H = cam.pinhole.height;
  const int x0 = win.x0, x1 = win.x1, y0 = win.y0, y1 = win.y1;
  const double deg = st.layout.angleDeg(job.rotation);
  ColorTable table;
  table.build(rig.vertical.b);
  auto at = [&](int x, int y) -> const Sample & { return centre[size_t(y) * W + x]; };
  std::vector<std::vector<float>> img(8, std::vector<float>(size_t(W) * H * 3, 0.0f));
  const float ambient = float(st.ambient * kAlbedo);
  Accumulator accum;
  const int ns = std::max(1, st.supersample), ne = std::max(1, st.edgeSupersample);
  for (int y = y0; y <= y1; ++y)
    for (int x = x0; x <= x1; ++x) {
      const Sample &s = at(x, y);
      bool complex = false, edge = false, anyHit = s.hit;
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
          const Sample &q = at(x + dx, y + dy);
          anyHit = anyHit || q.hit;
          if (q.hit != s.hit || q.lit != s.lit) complex = true;
          else if (s.hit && (std::fabs(q.depth - s.depth) > 0.01 * s.depth ||
                             dot(q.normal, s.normal) < 0.9))
            complex = true;
          else if (s.lit && (stripeIndex(q.sV) != stripeIndex(s.sV) ||
                             stripeIndex(q.sH) != stripeIndex(s.sH)))
            edge = true;
        }
      if (!anyHit) continue;
      accum.clear();
      // Share of the pixel on the object, per channel weighted by the
      // surface colour, for the ambient light.
      float coverage[3] = {0, 0, 0};
      if (complex) {
        for (int j = 0; j < ns; ++j)
          for (int i = 0; i < ns; ++i) {
            Sample q = traceSample(rig, object, cam, deg, x + (i + 0.5) / ns - 0.5, y + (j + 0.5) / ns - 0.5);
            if (q.hit)
              for (int ch = 0; ch < 3; ++ch) coverage[ch] += q.tint[ch];
            if (q.lit) accum.add(table, q.shade, q.tint, stripeIndex(q.sV), stripeIndex(q.sH));
          }
        for (float &c : coverage) c /= float(ns * ns);
        for (auto &a : accum.acc)
          for (float &v : a) v /= float(ns * ns);
      } else if (edge) {
        // A smooth lit surface: the stripe coordinates are linear across the
        // pixel to far below a pixel, so the edge is sampled on that model.
        double gxV = 0.5 * (at(x + 1, y).sV - at(x - 1, y).sV), gyV = 0.5 * (at(x, y + 1).sV - at(x, y - 1).sV);
        double gxH = 0.5 * (at(x + 1, y).sH - at(x - 1, y).sH), gyH = 0.5 * (at(x, y + 1).sH - at(x, y - 1).sH);
        for (int j = 0; j < ne; ++j)
          for (int i = 0; i < ne; ++i) {
            double dx = (i + 0.5) / ne - 0.5, dy = (j + 0.5) / ne - 0.5;
            accum.add(table, s.shade, s.tint, stripeIndex(s.sV + gxV * dx + gyV * dy),
                      stripeIndex(s.sH + gxH * dx + gyH * dy));
          }
        for (int ch = 0; ch < 3; ++ch) coverage[ch] = s.tint[ch];
        for (auto &a : accum.acc)
          for (float &v : a) v /= float(ne * ne);
      } else {
        for (int ch = 0; ch < 3; ++ch) coverage[ch] = s.hit ? s.tint[ch] : 0.0f;
        if (s.lit) accum.add(table, s.shade, s.tint, stripeIndex(s.sV), stripeIndex(s.sH));
      }
      for (int k = 0; k < 8; ++k)
        for (int ch = 0; ch < 3; ++ch)
          img[k][(size_t(y) * W + x) * 3 + ch] = accum.acc[k][ch] + 255.0f * ambient * coverage[ch];
    }
  return img;
}

// Writes the job's ground truth: the world point at every pixel centre, the
// vertical stripes' coordinate and the exact boundary crossings on every scan
// line, of the camera's ideal pinhole (the frame of the undistorted
// photographs the reconstruction works in).  `centre` holds the camera's own
// samples.  False when a file can't be written.
bool writeTruth(const Job &job, const PixelWindow &win, const std::vector<Sample> &centre) {
  const ScanSettings &st = *job.settings;
  const ScanRig &rig = *job.rig;
  const SimObject &object = *job.object;
  const geometry::Camera &cam = rig.camera[job.camera];
  const int W = cam.pinhole.width, H = cam.pinhole.height;
  const int x0 = win.x0, x1 = win.x1, y0 = win.y0, y1 = win.y1;
  const int angle = st.layout.angleDeg(job.rotation);
  const double deg = angle;
  const bool lens = geometry::hasDistortion(cam.lens);
  ColorTable table;
  table.build(rig.vertical.b);
  const geometry::Camera pinhole = withoutLens(cam);
  std::vector<Sample> pinholeCentre;
  if (lens) {
    pinholeCentre.resize(size_t(W) * H);
    for (int y = y0; y <= y1; ++y)
      for (int x = x0; x <= x1; ++x) pinholeCentre[size_t(y) * W + x] = traceSample(rig, object, pinhole, deg, x, y);
  }
  const std::vector<Sample> &truthCentre = lens ? pinholeCentre : centre;
  auto truthAt = [&](int x, int y) -> const Sample & { return truthCentre[size_t(y) * W + x]; };
  std::string truthDir = job.dir + "/" + scan::kTruthFolder + "/";
  std::vector<TruthPoint> points;
  for (int y = y0; y <= y1; ++y)
    for (int x = x0; x <= x1; ++x) {
      const Sample &s = truthAt(x, y);
      if (!s.hit) continue;
      points.push_back({unsigned(y * W + x), float(s.point.x()), float(s.point.y()), float(s.point.z())});
    }
  bool ok = writeTruthPoints(truthDir + truthPointsName(job.camera + 1, angle), W, H, points);
  // The vertical stripes' coordinate, in the codes' units (stripe coordinate
  // m is boundary m - 1).
  std::vector<TruthStripeCoordinate> stripes;
  for (int y = y0; y <= y1; ++y)
    for (int x = x0; x <= x1; ++x)
      if (truthAt(x, y).lit) stripes.push_back({unsigned(y * W + x), float(truthAt(x, y).sV - 1)});
  ok = writeTruthStripeCoordinates(truthDir + truthStripeCoordinatesName(job.camera + 1, angle), W, H, stripes) && ok;
  for (int d = 0; d < 2; ++d) {
    bool vertical = d == 0;
    std::vector<TruthCrossing> crossings;
    int lines0 = vertical ? y0 : x0, lines1 = vertical ? y1 : x1;
    int pos0 = vertical ? x0 : y0, pos1 = vertical ? x1 : y1;
    for (int line = lines0; line <= lines1; ++line)
      for (int t = pos0; t < pos1; ++t) {
        const Sample &a = vertical ? truthAt(t, line) : truthAt(line, t);
        const Sample &b = vertical ? truthAt(t + 1, line) : truthAt(line, t + 1);
        if (!a.lit || !b.lit) continue;
        double sa = vertical ? a.sV : a.sH, sb = vertical ? b.sV : b.sH;
        int lo = std::min(stripeIndex(sa), stripeIndex(sb)), hi = std::max(stripeIndex(sa), stripeIndex(sb));
        for (int m = std::max(lo + 1, 1); m <= std::min(hi, table.n - 1); ++m) {
          double pos;
          if (refineCrossing(rig, object, pinhole, deg, vertical, line, t, t + 1, m, pos))
            crossings.push_back({line, m - 1, pos});
        }
      }
    ok = writeTruthCrossings(truthDir + truthCrossingsName(job.camera + 1, angle, vertical), crossings) && ok;
  }
  return ok;
}

// The camera's own effects on the eight pictures -- colour crosstalk, blur,
// sensor noise, 8-bit quantisation -- and the photographs written.  False,
// after a line for each, when one can't be written.
bool writePhotographs(const Job &job, std::vector<std::vector<float>> &img) {
  const base::Reporter &report = *job.report;
  const ScanSettings &st = *job.settings;
  const geometry::Camera &cam = job.rig->camera[job.camera];
  const int W = cam.pinhole.width, H = cam.pinhole.height;
  const int angle = st.layout.angleDeg(job.rotation);
  bool ok = true;
  std::vector<unsigned char> bytes(size_t(W) * H * 3);
  for (int k = 0; k < 8; ++k) {
    std::vector<float> &im = img[k];
    if (st.crosstalk > 0) {
      float ct = float(st.crosstalk);
      for (size_t p = 0; p < im.size(); p += 3) {
        float r = im[p], g = im[p + 1], b = im[p + 2];
        im[p] = (1 - 2 * ct) * r + ct * (g + b);
        im[p + 1] = (1 - 2 * ct) * g + ct * (r + b);
        im[p + 2] = (1 - 2 * ct) * b + ct * (r + g);
      }
    }
    if (st.blurSigma > 0) gaussianBlur(im, W, H, st.blurSigma);
    std::mt19937_64 rng(st.seed * 1000003ull + (job.camera * 1000 + job.rotation) * 16ull + k);
    std::normal_distribution<float> noise(0.0f, float(st.noiseSigma));
    for (size_t p = 0; p < im.size(); ++p) {
      float v = im[p] + float(st.blackLevel) + (st.noiseSigma > 0 ? noise(rng) : 0.0f);
      bytes[p] = (unsigned char)std::clamp(std::lround(v), 0L, 255L);
    }
    // Images 0..3 are the vertical set, 4..7 the horizontal one, each in the roles' order.
    const scan::Direction direction = k < 4 ? scan::Direction::Vertical : scan::Direction::Horizontal;
    std::string name = job.dir + "/" + scan::kPhotoFolder + "/" +
                       scan::photographName(st.layout, scan::kPhotoRoles[k % 4], job.camera + 1, angle, direction);
    if (!saveImage(name.c_str(), bytes.data(), H, W)) {
      report.say(base::strformat("scansim: cannot write %s\n", name.c_str()));
      ok = false;
    }
  }
  return ok;
}

// One camera at one rotation: its eight photographs and its ground truth.
bool renderJob(const Job &job) {
  const geometry::Camera &cam = job.rig->camera[job.camera];
  const int W = cam.pinhole.width, H = cam.pinhole.height;
  const double deg = job.settings->layout.angleDeg(job.rotation);
  const PixelWindow win = tracedWindow(cam, *job.object);
  std::vector<Sample> centre(size_t(W) * H);
  for (int y = win.y0; y <= win.y1; ++y)
    for (int x = win.x0; x <= win.x1; ++x)
      centre[size_t(y) * W + x] = traceSample(*job.rig, *job.object, cam, deg, x, y);
  std::vector<std::vector<float>> img = renderPatterns(job, win, centre);
  bool ok = writeTruth(job, win, centre);
  return writePhotographs(job, img) && ok;
}

std::string sceneText(const ScanSettings &st, const ScanRig &rig, const SimObject &object) {
  std::string s = objectSceneText(object);
  char b[512];
  std::snprintf(b, sizeof b,
                "rotations %d\nstep_deg %d\nwidth %d\nheight %d\n"
                "file_object %s\n"
                "focal_px %.17g\nstripe_px %d\nb %d\nnoise_sigma %g\nambient %g\nblur_sigma %g\n"
                "crosstalk %g\nseed %lu\n",
                st.layout.rotations, st.layout.stepDeg, st.width, st.height, st.layout.object.c_str(),
                rig.camera[0].pinhole.focalPx, st.stripePx, rig.vertical.b, st.noiseSigma, st.ambient, st.blurSigma, st.crosstalk, st.seed);
  s += b;
  if (hasLens(st)) {
    std::snprintf(b, sizeof b, "lens %.17g %.17g %.17g %.17g %.17g\n", st.lens[0], st.lens[1], st.lens[2], st.lens[3],
                  st.lens[4]);
    s += b;
  }
  const geometry::Camera &p = rig.projector;
  std::snprintf(b, sizeof b, "projector eye %.9g %.9g %.9g focal_px %.9g size %d %d\n", eyeOf(p).x(),
                eyeOf(p).y(), eyeOf(p).z(), p.pinhole.focalPx, p.pinhole.width, p.pinhole.height);
  s += b;
  s += "# turntable: world = RotY(angle) * object, about the world y axis\n";
  std::snprintf(b, sizeof b, "black_level %g\nbaseline_mm %g\naim_z_mm %g\n", st.blackLevel, st.baselineMm, st.aimZMm);
  s += b;
  for (int c = 0; c < 2; ++c) {
    std::snprintf(b, sizeof b, "camera%d eye %.9g %.9g %.9g turn_deg %g %g %g\n", c + 1, eyeOf(rig.camera[c]).x(),
                  eyeOf(rig.camera[c]).y(), eyeOf(rig.camera[c]).z(), st.cameraTurnDeg[c][0], st.cameraTurnDeg[c][1],
                  st.cameraTurnDeg[c][2]);
    s += b;
  }
  if (!object.mesh) {
    s += "# object primitives (object frame, mm):\n";
    s += objectDescription();
  }
  return s;
}

}  // namespace

namespace {

// Turns a camera by roll (about its viewing axis), then pitch (about its x
// axis), then yaw (about its y axis), in its own frame, degrees.
void turnCamera(geometry::Camera &cam, const double turnDeg[3]) {
  if (turnDeg[0] == 0 && turnDeg[1] == 0 && turnDeg[2] == 0) return;
  const double r = turnDeg[0] * M_PI / 180, p = turnDeg[1] * M_PI / 180, y = turnDeg[2] * M_PI / 180;
  const double roll[3][3] = {{std::cos(r), -std::sin(r), 0}, {std::sin(r), std::cos(r), 0}, {0, 0, 1}};
  const double pitch[3][3] = {{1, 0, 0}, {0, std::cos(p), -std::sin(p)}, {0, std::sin(p), std::cos(p)}};
  const double yaw[3][3] = {{std::cos(y), 0, std::sin(y)}, {0, 1, 0}, {-std::sin(y), 0, std::cos(y)}};
  for (const auto *turn : {roll, pitch, yaw}) {
    double next[3][3];
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j)
        next[i][j] = turn[i][0] * camFromWorldAt(cam, 0, j) + turn[i][1] * camFromWorldAt(cam, 1, j) +
                     turn[i][2] * camFromWorldAt(cam, 2, j);
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) cam.pose.camFromWorld.m[4 * j + i] = next[i][j];
  }
}

}  // namespace

ScanRig makeRig(const ScanSettings &st) {
  ScanRig rig;
  double scale = double(st.width) / 1024.0;
  double f = st.focalPx * scale;
  Vector3d target = Vector3d(0, 170, st.aimZMm);
  const double half = 0.5 * st.baselineMm;
  rig.camera[0] = lookAtCamera(Vector3d(-half, 450, 1430), target, 1.0, f, st.width, st.height);
  rig.camera[1] = lookAtCamera(Vector3d(half, 480, 1440), target, -0.7, f, st.width, st.height);
  for (int c = 0; c < 2; ++c) turnCamera(rig.camera[c], st.cameraTurnDeg[c]);
  int n = stripeCount(3);
  int side = n * std::max(1, st.stripePx);
  if (hasLens(st))
    for (geometry::Camera &cam : rig.camera) setLens(cam, st.lens);
  rig.projector = lookAtCamera(Vector3d(0, 465, 1450) + st.projectorShiftMm, Vector3d(0, 170, 0), 0.0, f, side, side);
  rig.vertical = {3, true, 0, std::max(1, st.stripePx)};
  rig.horizontal = {3, false, 0, std::max(1, st.stripePx)};
  return rig;
}

bool hasLens(const ScanSettings &st) {
  for (double c : st.lens)
    if (c != 0) return true;
  return false;
}

bool writeCameraFiles(const std::string &folder, const ScanSettings &st, const ScanRig &rig) {
  bool ok = true;
  for (int c = 0; c < 2; ++c) {
    ok = scan::writeCalibrationFile(folder + scan::calibrationName(c + 1), rig.camera[c]).ok && ok;
    if (hasLens(st)) ok = scan::writeLensFile(folder + scan::lensName(c + 1), rig.camera[c].lens).ok && ok;
  }
  return ok;
}

bool parseLensCoefficients(const std::string &text, double lens[5]) {
  // Values collect here first, so the caller's array is left alone when the text is refused.
  double v[5] = {0, 0, 0, 0, 0};
  int n = 0;
  size_t start = 0;
  for (;;) {
    const size_t comma = text.find(',', start);
    const std::string word = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    char *end = nullptr;
    const double x = std::strtod(word.c_str(), &end);
    // An empty word needs its own test because strtod stops at its end without complaint; this
    // refuses "0.1,". The n == 5 test comes before the store, so a sixth value can't run past v.
    if (word.empty() || *end != '\0' || !std::isfinite(x) || std::fabs(x) > 10 || n == 5) return false;
    v[n++] = x;
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  if (n != 2 && n != 5) return false;
  for (int i = 0; i < 5; ++i) lens[i] = v[i];
  return true;
}

base::Status ScanSettings::check() const {
  const ScanSettings &st = *this;
  if (st.width < 16 || st.height < 16 || st.width > 8192 || st.height > 8192 || st.layout.rotations < 1 ||
      st.layout.rotations > 360 || !(st.focalPx > 0) || st.stripePx < 1 || st.noiseSigma < 0 ||
      st.ambient < 0 || st.blurSigma < 0 || st.blurSigma > 50 || st.crosstalk < 0 ||
      st.crosstalk > 0.5 || st.supersample < 1 || st.supersample > 64 || st.edgeSupersample < 1 ||
      st.edgeSupersample > 256 || !(st.blackLevel >= 0 && st.blackLevel <= 128) || !(st.baselineMm > 0) ||
      !(st.baselineMm <= 2000) || !(std::fabs(st.aimZMm) <= 1000) || !(st.material.objectAlbedo >= 0) ||
      !(st.material.pedestalAlbedo >= 0) || !(st.material.textureMm >= 0) ||
      !(st.material.textureDark >= 0 && st.material.textureDark <= 1))
    return base::Status::failure("unusable settings");
  // The names carry "%03d" of the angle, and the programs take whole-degree
  // steps: a fractional step would name rotations by angles they were not
  // taken at.
  if (st.fractionalStep)
    return base::Status::failure(
        "--step must be a whole number of degrees (the file names hold the angle as %03d)");
  // A nan or infinite turn or shift would leave no camera or projector.
  for (const double *turn : st.cameraTurnDeg)
    if (!std::isfinite(turn[0]) || !std::isfinite(turn[1]) || !std::isfinite(turn[2]))
      return base::Status::failure("unusable settings");
  if (!st.projectorShiftMm.allFinite()) return base::Status::failure("unusable settings");
  return base::Status::success();
}

int simulatorThreads(const ScanSettings &st) {
  return base::chooseThreadCount(st.threads, nullptr, "scansim", 6);
}

bool simulateScan(const std::string &dir, const ScanSettings &st, const base::Reporter &report) {
  if (const base::Status usable = st.check(); !usable) {
    report.say(base::strformat("scansim: %s\n", usable.reason.c_str()));
    return false;
  }
  if (const base::Status layoutOk = scan::checkLayout(st.layout); !layoutOk) {
    report.say(base::strformat("scansim: %s\n", layoutOk.reason.c_str()));
    return false;
  }
  // The mesh is read first: a refused mesh leaves no scan folder behind.
  SimObject object;
  object.material = st.material;
  if (!st.meshFile.empty()) {
    auto mesh = std::make_shared<SimMesh>();
    std::string why;
    if (!loadSimMesh(st.meshFile, st.meshScale, true, *mesh, &why)) {
      report.say(base::strformat("scansim: %s\n", why.c_str()));
      return false;
    }
    object.mesh = mesh;
    object.meshName = st.meshFile;
  }
  const std::string calib = dir + "/" + scan::kCalibrationFolder + "/";
  if (!makeDir(dir, report) || !makeDir(dir + "/" + scan::kPhotoFolder, report) || !makeDir(calib, report) ||
      !makeDir(dir + "/" + scan::kTruthFolder, report))
    return false;
  ScanRig rig = makeRig(st);
  // The turntable turns about the world's y axis through the origin.
  bool ok = writeCameraFiles(calib, st, rig) && scan::writeTurntableFile(calib + scan::kTurntableName, scan::Turntable{}).ok;
  // The true lenses also in the truth folder, where the calibration's are compared with them.
  if (hasLens(st))
    for (int c = 0; c < 2; ++c)
      ok = scan::writeLensFile(dir + "/" + scan::kTruthFolder + "/" + scan::lensName(c + 1), rig.camera[c].lens).ok && ok;
  {
    std::ofstream f(dir + "/" + scan::kTruthFolder + "/" + kTruthSceneName);
    f << sceneText(st, rig, object);
    f.close();
    ok = ok && bool(f);
  }
  if (object.mesh) ok = ok && writeSimMesh(dir + "/" + scan::kTruthFolder + "/" + kTruthMeshName, *object.mesh);
  if (!ok) {
    report.say(base::strformat("scansim: cannot write the calibration or scene files in %s\n", dir.c_str()));
    return false;
  }
  std::vector<Job> jobs;
  for (int r = 0; r < st.layout.rotations; ++r)
    for (int c = 0; c < 2; ++c) jobs.push_back({&report, &st, &rig, &object, dir, c, r});
  // Each job writes its own photographs; the progress lines come in job order.
  bool allOk = true;
  base::runOrdered<bool>(
      static_cast<int>(jobs.size()), simulatorThreads(st), 0,
      [&](int i) { return renderJob(jobs[static_cast<size_t>(i)]); },
      [&](int i, bool &jobOk) {
        allOk = allOk && jobOk;
        const Job &job = jobs[static_cast<size_t>(i)];
        report.note(base::strformat("scansim: [%d/%zu] camera %d rotation %03d%s\n", i + 1, jobs.size(),
                                    job.camera + 1, st.layout.angleDeg(job.rotation), jobOk ? "" : " FAILED"));
        return true;
      });
  return allOk;
}

}  // namespace tools
