#include "tests/test_scene.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "image/image.h"
#include "scan/calibration_file.h"
#include "scan/layout.h"
#include "scan/stripe_mark.h"

namespace tests {

namespace {

const double kPi = 3.14159265358979323846;

struct V3 {
  double x, y, z;
};
V3 operator+(V3 a, V3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
V3 operator-(V3 a, V3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
V3 operator*(double s, V3 a) { return {s * a.x, s * a.y, s * a.z}; }
double dot(V3 a, V3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
V3 cross(V3 a, V3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
V3 unit(V3 a) { return (1.0 / std::sqrt(dot(a, a))) * a; }
V3 v3(const double *p) { return {p[0], p[1], p[2]}; }
V3 eyeOf(const geometry::Camera &c) { return {c.pose.centreWorld.x, c.pose.centreWorld.y, c.pose.centreWorld.z}; }
// Element (row i, column j) of the camera's world-to-camera rotation.
double rot(const geometry::Camera &c, int i, int j) { return c.pose.camFromWorld.m[4 * j + i]; }

// Camera at eye looking at target (its -z), world y roughly up.
geometry::Camera lookAt(V3 eye, V3 target, double focal, int w, int h) {
  V3 zc = unit(eye - target);
  V3 xc = unit(cross(V3{0, 1, 0}, zc));
  V3 yc = cross(zc, xc);
  const double rows[3][3] = {{xc.x, xc.y, xc.z}, {yc.x, yc.y, yc.z}, {zc.x, zc.y, zc.z}};
  const double centre[3] = {eye.x, eye.y, eye.z};
  geometry::Camera c;
  c.pose = geometry::poseFromRows(rows, centre);
  c.pinhole = geometry::centredPinhole(focal, w, h);
  return c;
}

V3 toCamera(const geometry::Camera &c, V3 X) {
  V3 d = X - eyeOf(c);
  return {rot(c, 0, 0) * d.x + rot(c, 0, 1) * d.y + rot(c, 0, 2) * d.z,
          rot(c, 1, 0) * d.x + rot(c, 1, 1) * d.y + rot(c, 1, 2) * d.z,
          rot(c, 2, 0) * d.x + rot(c, 2, 1) * d.y + rot(c, 2, 2) * d.z};
}

// World direction of the ray through pixel (column u, buffer row v).
V3 pixelRay(const geometry::Camera &c, double u, double v) {
  const geometry::Pinhole &k = c.pinhole;
  V3 d = {u - k.width / 2, v - k.height / 2, -k.focalPx};
  return unit(V3{rot(c, 0, 0) * d.x + rot(c, 1, 0) * d.y + rot(c, 2, 0) * d.z,
                 rot(c, 0, 1) * d.x + rot(c, 1, 1) * d.y + rot(c, 2, 1) * d.z,
                 rot(c, 0, 2) * d.x + rot(c, 1, 2) * d.y + rot(c, 2, 2) * d.z});
}

// Projection of X to (column, buffer row); false behind the camera.
bool project(const geometry::Camera &c, V3 X, double &u, double &v) {
  const geometry::Pinhole &k = c.pinhole;
  V3 p = toCamera(c, X);
  if (p.z >= -1e-9) return false;
  u = k.width / 2 + k.focalPx * p.x / -p.z;
  v = k.height / 2 + k.focalPx * p.y / -p.z;
  return true;
}

// The surface at a turntable angle: the backdrop plane and the sphere.
struct Surface {
  V3 n;       // plane: dot(n, X) = -d
  double d;
  V3 centre;  // sphere
  double r;
};

V3 turn(V3 p, double angleDeg) {
  double a = angleDeg * kPi / 180.0, c = std::cos(a), s = std::sin(a);
  return {c * p.x + s * p.z, p.y, -s * p.x + c * p.z};
}

Surface surfaceAt(const TestScene &s, double angleDeg) {
  return Surface{turn(V3{0, 0, 1}, angleDeg), s.planeDistance, turn(v3(s.sphereCentre), angleDeg),
                 s.sphereRadius};
}

// First hit of the ray o + t dir (t > 0): distance t and which part (0 plane,
// 1 sphere); false when the ray hits nothing.
bool intersect(const Surface &S, V3 o, V3 dir, double &t, int &part) {
  bool hit = false;
  double denom = dot(S.n, dir);
  if (std::fabs(denom) > 1e-12) {
    double tp = -(S.d + dot(S.n, o)) / denom;
    if (tp > 1e-6) t = tp, part = 0, hit = true;
  }
  V3 oc = o - S.centre;
  double b = dot(oc, dir), c = dot(oc, oc) - S.r * S.r, disc = b * b - c;
  if (disc >= 0) {
    double ts = -b - std::sqrt(disc);
    if (ts > 1e-6 && (!hit || ts < t)) t = ts, part = 1, hit = true;
  }
  return hit;
}

// True when camera c sees the surface point X (first hit of its ray is X).
bool sees(const Surface &S, const geometry::Camera &c, V3 X) {
  V3 e = eyeOf(c), d = X - e;
  double len = std::sqrt(dot(d, d)), t;
  int part;
  if (!intersect(S, e, (1.0 / len) * d, t, part)) return false;
  return std::fabs(t - len) < 1e-6 * len;
}

// What the camera pixel sees: surface point, part, and the projector column
// that lights it; false when nothing is hit or the point is in shadow.
bool sample(const TestScene &s, const Surface &S, const geometry::Camera &c, double u, double v,
            V3 &X, int &part, double &stripe) {
  V3 e = eyeOf(c), dir = pixelRay(c, u, v);
  double t;
  if (!intersect(S, e, dir, t, part)) return false;
  X = e + t * dir;
  if (!sees(S, s.projector, X)) return false;
  double pv;
  return project(s.projector, X, stripe, pv) && pv >= 0 && pv < s.projector.pinhole.height;
}

}  // namespace

TestScene makeTestScene(int width, int height) {
  TestScene s;
  // Converging cameras left and right, a little above and below; the
  // projector sits on the line joining their centres, so that each light
  // plane meets each epipolar plane in a ray from the projector and a code
  // can't appear twice on one epipolar line.
  V3 e1 = {-140, 25, 470}, e2 = {150, -15, 490};
  double focal = width * 2.0;
  s.cam1 = lookAt(e1, V3{-5, 5, 0}, focal, width, height);
  s.cam2 = lookAt(e2, V3{8, -4, 0}, focal * 1.05, width, height);
  // The projector lights a horizontal band that leaves out the sphere's top
  // and bottom: where a depth edge runs along the rows, the search's
  // whole-row sampling of camera 2 can pair a sphere boundary with the
  // same boundary on the backdrop one row away.
  s.projector = lookAt(0.5 * (e1 + e2), V3{0, 0, 0}, 1000, 1024, 100);
  s.stripeCount = 36;
  s.stripeStep = 13.0;
  s.stripeStart = s.projector.pinhole.width / 2 - s.stripeStep * (s.stripeCount - 1) / 2.0;
  s.planeDistance = 45;
  s.sphereCentre[0] = 12, s.sphereCentre[1] = 4, s.sphereCentre[2] = 10;
  s.sphereRadius = 38;
  return s;
}

std::vector<unsigned char> renderStripeImage(const TestScene &s, int which, double angleDeg,
                                             int *visibleInOther) {
  const geometry::Camera &c = which == 1 ? s.cam1 : s.cam2;
  const geometry::Camera &other = which == 1 ? s.cam2 : s.cam1;
  const Surface S = surfaceAt(s, angleDeg);
  const int W = c.pinhole.width, H = c.pinhole.height;
  std::vector<unsigned char> img(static_cast<size_t>(W) * H * 3, 0);
  if (visibleInOther) *visibleInOther = 0;
  auto boundaryIndex = [&](double stripe) { return std::floor((stripe - s.stripeStart) / s.stripeStep); };
  for (int y = 0; y < H; ++y) {
    for (int x = 4; x < W - 5; ++x) {
      V3 X0, X1;
      int p0, p1;
      double s0, s1;
      if (!sample(s, S, c, x, y, X0, p0, s0) || !sample(s, S, c, x + 1, y, X1, p1, s1)) continue;
      if (p0 != p1) continue;  // a depth edge, not a stripe boundary
      double k0 = boundaryIndex(s0), k1 = boundaryIndex(s1);
      if (k0 == k1 || std::fabs(k0 - k1) > 1) continue;
      int k = static_cast<int>(std::max(k0, k1));
      if (k < 0 || k >= s.stripeCount) continue;
      double target = s.stripeStart + k * s.stripeStep;
      // Bisection for the sub-pixel column where the lit column equals target.
      double lo = x, hi = x + 1, flo = s0 - target;
      bool ok = true;
      V3 Xm = X0;
      for (int it = 0; it < 60; ++it) {
        double mid = 0.5 * (lo + hi), sm;
        int pm;
        if (!sample(s, S, c, mid, y, Xm, pm, sm) || pm != p0) {
          ok = false;
          break;
        }
        if ((sm - target > 0) == (flo > 0)) lo = mid, flo = sm - target; else hi = mid;
      }
      if (!ok) continue;
      double xb = 0.5 * (lo + hi);
      int g = static_cast<int>((xb - x) * 100.0);
      if (g < 0) g = 0;
      if (g > 100) g = 100;
      unsigned char *px = &img[(static_cast<size_t>(y) * W + x) * 3];
      px[0] = 255;
      px[1] = static_cast<unsigned char>(g);
      px[2] = static_cast<unsigned char>(k);
      if (visibleInOther) {
        V3 dir = pixelRay(c, xb, y), e = eyeOf(c);
        double t = 0;
        int part = 0;
        // The boundary was rendered from a surface hit at this pixel, so the
        // ray meets the scene; should it miss, the pixel is not counted.
        if (!intersect(S, e, dir, t, part)) continue;
        V3 P = e + t * dir;
        double u, v;
        if (sees(S, other, P) && project(other, P, u, v) && u >= 5 && u < other.pinhole.width - 5 &&
            v >= 1 && v < other.pinhole.height - 1)
          ++*visibleInOther;
      }
    }
  }
  return img;
}

std::vector<unsigned char> renderMaskImage(const TestScene &s, int which, double angleDeg) {
  const geometry::Camera &c = which == 1 ? s.cam1 : s.cam2;
  const Surface S = surfaceAt(s, angleDeg);
  const int W = c.pinhole.width, H = c.pinhole.height;
  std::vector<unsigned char> img(static_cast<size_t>(W) * H * 3, 0);
  for (int y = 0; y < H; ++y)
    for (int x = 4; x < W - 5; ++x) {
      V3 X;
      int part;
      double stripe;
      const bool lit = sample(s, S, c, x, y, X, part, stripe);
      scan::encodeMaskPixel(&img[(static_cast<size_t>(y) * W + x) * 3], lit);
    }
  return img;
}

double distanceToSurface(const TestScene &s, double angleDeg, const double p[3]) {
  const Surface S = surfaceAt(s, angleDeg);
  V3 P = v3(p);
  double dp = std::fabs(dot(S.n, P) + S.d);
  V3 pc = P - S.centre;
  double ds = std::fabs(std::sqrt(dot(pc, pc)) - S.r);
  return std::min(dp, ds);
}

void writeTestScan(const TestScene &scene, const std::string &dir, const std::vector<int> &angles,
                   std::vector<int> *expectedPoints) {
  const std::string in = dir + "/" + scan::kCalibrationFolder + "/";
  std::string mk = "mkdir -p '" + in + "'";
  if (std::system(mk.c_str()) != 0) return;
  for (int which = 1; which <= 2; ++which)
    if (!scan::writeCalibrationFile(in + scan::calibrationName(which),
                                    which == 1 ? scene.cam1 : scene.cam2, kUnusedMatrixColumn4))
      return;
  const scan::ScanLayout layout;
  if (expectedPoints) expectedPoints->clear();
  for (int angle : angles) {
    for (int which = 1; which <= 2; ++which) {
      int visible = 0;
      std::vector<unsigned char> img = renderStripeImage(scene, which, angle, &visible);
      if (which == 1 && expectedPoints) expectedPoints->push_back(visible);
      const std::string name = in + scan::codeImageName(layout, which, angle, scan::Direction::Vertical);
      const geometry::Camera &c = which == 1 ? scene.cam1 : scene.cam2;
      image::saveAs(image::Format::Bmp, name.c_str(), img.data(), c.pinhole.height, c.pinhole.width);
    }
  }
}

}  // namespace tests
