#include "tools/simscene.h"

#include <algorithm>
#include <cmath>

using Eigen::Vector3d;

namespace tools {

namespace {

double boxDistance(Vector3d p, Vector3d centre, Vector3d half) {
  Vector3d q = Vector3d(std::fabs(p.x() - centre.x()) - half.x(), std::fabs(p.y() - centre.y()) - half.y(),
                std::fabs(p.z() - centre.z()) - half.z());
  Vector3d outside = Vector3d(std::max(q.x(), 0.0), std::max(q.y(), 0.0), std::max(q.z(), 0.0));
  return length(outside) + std::min(std::max(q.x(), std::max(q.y(), q.z())), 0.0);
}

double capsuleDistance(Vector3d p, Vector3d a, Vector3d b, double r) {
  Vector3d pa = p - a, ba = b - a;
  double h = std::clamp(dot(pa, ba) / dot(ba, ba), 0.0, 1.0);
  return length(pa - h * ba) - r;
}

// Vertical capped cylinder: axis along y through (cx, cz), y from y0 to y1.
double cylinderDistance(Vector3d p, double cx, double cz, double y0, double y1, double r) {
  double ex = p.x() - cx, ez = p.z() - cz;
  double dx = std::sqrt(ex * ex + ez * ez) - r;
  double dy = std::fabs(p.y() - 0.5 * (y0 + y1)) - 0.5 * (y1 - y0);
  double ox = std::max(dx, 0.0), oy = std::max(dy, 0.0);
  return std::min(std::max(dx, dy), 0.0) + std::sqrt(ox * ox + oy * oy);
}

double sphereDistance(Vector3d p, Vector3d c, double r) { return length(p - c) - r; }

const Vector3d kPedestalCentre = {0, 25, 0}, kPedestalHalf = {200, 25, 120};

// Distance to the horse standing on the pedestal, capped at `limit`: groups of
// primitives sit in boxes; the distance to a box is a lower bound of the
// distance to anything inside it, so a group farther than the best distance
// so far is skipped and the result stays exact below the cap.
double horseDistance(Vector3d p, double limit) {
  double d = limit;
  if (boxDistance(p, Vector3d(20, 202.5, 0), Vector3d(215, 157.5, 56)) >= d) return d;
  d = std::min(d, capsuleDistance(p, Vector3d(-90, 180, 0), Vector3d(80, 190, 0), 55));  // body
  if (boxDistance(p, Vector3d(-5, 105, 0), Vector3d(86, 56, 48)) < d)
    for (double x : {-75.0, 65.0})
      for (double z : {-32.0, 32.0}) d = std::min(d, cylinderDistance(p, x, z, 50, 160, 15));
  if (boxDistance(p, Vector3d(131, 262.5, 0), Vector3d(82, 92.5, 40)) < d) {
    d = std::min(d, capsuleDistance(p, Vector3d(80, 200, 0), Vector3d(125, 290, 0), 28));  // neck
    d = std::min(d, sphereDistance(p, Vector3d(140, 315, 0), 38));                  // head
    d = std::min(d, capsuleDistance(p, Vector3d(150, 310, 0), Vector3d(190, 270, 0), 20));  // muzzle
  }
  d = std::min(d, capsuleDistance(p, Vector3d(-140, 185, 0), Vector3d(-170, 90, 15), 11));  // tail
  return d;
}

// Ray parameter where the ray o + t v enters the pedestal box, or -1.
double pedestalHit(Vector3d o, Vector3d v) {
  double t0 = 0, t1 = 1e30;
  const double oc[3] = {o.x() - kPedestalCentre.x(), o.y() - kPedestalCentre.y(), o.z() - kPedestalCentre.z()};
  const double dv[3] = {v.x(), v.y(), v.z()};
  const double half[3] = {kPedestalHalf.x(), kPedestalHalf.y(), kPedestalHalf.z()};
  for (int i = 0; i < 3; ++i) {
    if (dv[i] == 0) {
      if (std::fabs(oc[i]) > half[i]) return -1;
      continue;
    }
    double a = (-half[i] - oc[i]) / dv[i], b = (half[i] - oc[i]) / dv[i];
    if (a > b) std::swap(a, b);
    t0 = std::max(t0, a);
    t1 = std::min(t1, b);
  }
  return t0 <= t1 ? t0 : -1;
}

// Part colours: a grey pedestal, a warm body (with neck and legs), a paler
// head and muzzle, a cool grey-blue tail.
const Vector3d kPedestalTint = {0.85, 0.85, 0.85};
const Vector3d kBodyTint = {1.0, 0.9, 0.8};
const Vector3d kHeadTint = {1.0, 0.95, 0.88};
const Vector3d kTailTint = {0.82, 0.86, 0.95};

}  // namespace

Vector3d turnAboutY(Vector3d p, double deg) {
  double a = deg * M_PI / 180.0, c = std::cos(a), s = std::sin(a);
  return Vector3d(c * p.x() + s * p.z(), p.y(), -s * p.x() + c * p.z());
}

Vector3d objectTint(Vector3d p) {
  double best = boxDistance(p, kPedestalCentre, kPedestalHalf);
  Vector3d tint = kPedestalTint;
  auto consider = [&](double d, Vector3d t) {
    if (d < best) {
      best = d;
      tint = t;
    }
  };
  consider(capsuleDistance(p, Vector3d(-90, 180, 0), Vector3d(80, 190, 0), 55), kBodyTint);
  for (double x : {-75.0, 65.0})
    for (double z : {-32.0, 32.0}) consider(cylinderDistance(p, x, z, 50, 160, 15), kBodyTint);
  consider(capsuleDistance(p, Vector3d(80, 200, 0), Vector3d(125, 290, 0), 28), kBodyTint);
  consider(sphereDistance(p, Vector3d(140, 315, 0), 38), kHeadTint);
  consider(capsuleDistance(p, Vector3d(150, 310, 0), Vector3d(190, 270, 0), 20), kHeadTint);
  consider(capsuleDistance(p, Vector3d(-140, 185, 0), Vector3d(-170, 90, 15), 11), kTailTint);
  return tint;
}

double objectDistance(Vector3d p) {
  double d = boxDistance(p, kPedestalCentre, kPedestalHalf);
  return horseDistance(p, d);
}

std::string objectDescription() {
  return "box centre 0 25 0 half 200 25 120\n"
         "capsule -90 180 0 to 80 190 0 radius 55\n"
         "cylinder x -75 z -32 y 50 to 160 radius 15\n"
         "cylinder x -75 z 32 y 50 to 160 radius 15\n"
         "cylinder x 65 z -32 y 50 to 160 radius 15\n"
         "cylinder x 65 z 32 y 50 to 160 radius 15\n"
         "capsule 80 200 0 to 125 290 0 radius 28\n"
         "sphere 140 315 0 radius 38\n"
         "capsule 150 310 0 to 190 270 0 radius 20\n"
         "capsule -140 185 0 to -170 90 15 radius 11\n"
         "tint pedestal 0.85 0.85 0.85\n"
         "tint body neck legs 1 0.9 0.8\n"
         "tint head muzzle 1 0.95 0.88\n"
         "tint tail 0.82 0.86 0.95\n";
}

double sceneDistance(Vector3d world, double turntableDeg) {
  return objectDistance(turnAboutY(world, -turntableDeg));
}

Vector3d objectPointAt(Vector3d world, double turntableDeg) { return turnAboutY(world, -turntableDeg); }

Vector3d sceneTint(Vector3d world, double turntableDeg) { return objectTint(turnAboutY(world, -turntableDeg)); }

Vector3d sceneNormal(Vector3d p, double deg) {
  const double h = 1e-3;
  double dx = sceneDistance(p + Vector3d(h, 0, 0), deg) - sceneDistance(p - Vector3d(h, 0, 0), deg);
  double dy = sceneDistance(p + Vector3d(0, h, 0), deg) - sceneDistance(p - Vector3d(0, h, 0), deg);
  double dz = sceneDistance(p + Vector3d(0, 0, h), deg) - sceneDistance(p - Vector3d(0, 0, h), deg);
  return normalize(Vector3d(dx, dy, dz));
}

double turntableTopY() { return kPedestalCentre.y() - kPedestalHalf.y(); }

Vector3d objectBoundCentre() { return Vector3d(0, 170, 0); }
double objectBoundRadius() { return 292; }  // reaches the pedestal corners

double castRay(Vector3d origin, Vector3d dir, double deg) {
  // Enter the bounding sphere first: most rays miss it and cost nothing.
  Vector3d oc = origin - objectBoundCentre();
  double b = dot(oc, dir);
  double c = dot(oc, oc) - objectBoundRadius() * objectBoundRadius();
  double disc = b * b - c;
  if (disc < 0) return -1;
  double tFar = -b + std::sqrt(disc);
  double t = std::max(0.0, -b - std::sqrt(disc));
  // Work in the object frame: turn the ray once instead of every point.  The
  // pedestal is hit analytically (sphere tracing crawls along a plane seen at
  // a grazing angle); the horse is sphere traced up to that hit.
  Vector3d o = turnAboutY(origin, -deg), v = turnAboutY(dir, -deg);
  double tPedestal = pedestalHit(o, v);
  double tEnd = tPedestal >= 0 ? std::min(tFar, tPedestal) : tFar;
  for (int i = 0; i < 400 && t < tEnd; ++i) {
    double d = horseDistance(o + t * v, 1e30);
    if (d < 1e-5) return t;
    t += d;
  }
  return tPedestal;
}

}  // namespace tools
