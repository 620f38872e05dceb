/*
 * Gives each triangulated point a code and then measures how far it lies from the plane shared by
 * that code. stripeCodesOf projects points into camera 1's image and reads the nearest boundary
 * mark; stripePlaneOffsets groups points by those codes, fits each group through fitPlane and
 * returns distances. Both results run parallel to the input points, so their order must not change
 * between the two calls.
 */
#include "model/stripe_plane.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

#include <Eigen/Eigenvalues>

#include "scan/stripe_mark.h"

namespace model {

std::vector<int> stripeCodesOf(const RgbImage &codeImage, const geometry::Camera &camera1,
                               const std::vector<Eigen::Vector3d> &pointsRig) {
  std::vector<int> codes(pointsRig.size(), kNoStripeCode);
  const int w = codeImage.width, h = codeImage.height;
  // The size check also keeps the pixel reads below inside the buffer; on a mismatch every point
  // stays without a code.
  if (w != camera1.pinhole.width || h != camera1.pinhole.height || codeImage.rgb.size() != size_t(w) * size_t(h) * 3) return codes;
  for (size_t i = 0; i < pointsRig.size(); ++i) {
    PixelHit hit;
    if (!projectToPixel(camera1, pointsRig[i], &hit)) continue;
    // Written as a negation so that a NaN projection is skipped too, before the rounding to
    // integers.
    if (!(hit.u > -1 && hit.v > -1 && hit.u < w + 1 && hit.v < h)) continue;
    const long y = std::lround(hit.v);
    if (y < 0 || y >= h) continue;
    // The crossing lies g hundredths past its pixel: the mark's pixel is at
    // or just before the projection.
    const int x0 = int(std::floor(hit.u));
    double best = 0.5;
    // With u = 51.0, a mark at pixel 50 crossing at 50.9 is found only through x0 - 1, at 0.1 px.
    for (int x = x0 - 1; x <= x0 + 1; ++x) {
      if (x < 0 || x >= w) continue;
      const unsigned char *p = &codeImage.rgb[(size_t(y) * w + size_t(x)) * 3];
      if (!scan::isBoundaryMark(p)) continue;
      const double off = std::fabs(scan::markPosition(x, p) - hit.u);
      // Equal distances go to the mark further right.
      if (off <= best) {
        best = off;
        codes[i] = scan::markCode(p);
      }
    }
  }
  return codes;
}

namespace {

struct Plane {
  Eigen::Vector3d normal = Eigen::Vector3d::UnitX();
  double offset = 0;
  double distance(const Eigen::Vector3d &p) const { return std::fabs(normal.dot(p) - offset); }
};

// The least-squares plane of the points (the normal along the covariance's
// smallest eigenvector); false when the points are too few or on a line.
bool fitPlane(const std::vector<Eigen::Vector3d> &points, const std::vector<size_t> &use, Plane *plane) {
  if (use.size() < 3) return false;
  Eigen::Vector3d mean = Eigen::Vector3d::Zero();
  for (size_t i : use) mean += points[i];
  mean /= double(use.size());
  Eigen::Matrix3d cov = Eigen::Matrix3d::Zero();
  for (size_t i : use) {
    const Eigen::Vector3d d = points[i] - mean;
    cov += d * d.transpose();
  }
  Eigen::SelfAdjointEigenSolver<Eigen::Matrix3d> solver(cov);
  if (solver.info() != Eigen::Success) return false;
  // Eigenvalues come in ascending order, so values(1) is the second largest spread, near zero for
  // points on a line.
  const Eigen::Vector3d values = solver.eigenvalues();
  // A plane needs spread in two directions.
  if (!(values(1) > 1e-9 * std::max(values(2), 1e-300))) return false;
  plane->normal = solver.eigenvectors().col(0).normalized();
  plane->offset = plane->normal.dot(mean);
  return std::isfinite(plane->offset);
}

}  // namespace

std::vector<float> stripePlaneOffsets(const std::vector<Eigen::Vector3d> &pointsRig, const std::vector<int> &codes,
                                      const StripePlaneOptions &options) {
  std::vector<float> offsets(pointsRig.size(), std::numeric_limits<float>::quiet_NaN());
  std::map<int, std::vector<size_t>> byCode;
  // A single non-finite point would spoil its whole group's mean.
  for (size_t i = 0; i < pointsRig.size() && i < codes.size(); ++i)
    if (codes[i] != kNoStripeCode && pointsRig[i].allFinite()) byCode[codes[i]].push_back(i);
  std::vector<double> distances;
  for (const auto &[code, members] : byCode) {
    if (members.size() < size_t(std::max(options.minPoints, 3))) continue;
    Plane plane;
    std::vector<size_t> use = members;
    bool fitted = false;
    for (int round = 0; round < 3; ++round) {
      if (!fitPlane(pointsRig, use, &plane)) break;
      fitted = true;
      distances.clear();
      for (size_t i : use) distances.push_back(plane.distance(pointsRig[i]));
      const auto mid = distances.begin() + long(distances.size() / 2);
      std::nth_element(distances.begin(), mid, distances.end());
      // A median of 0.1 mm gives 0.44, raised to the default floor of 0.5; 0.2 mm gives 0.89.
      const double band = std::max(options.floorMm, 3 * 1.4826 * *mid);
      std::vector<size_t> next;
      // Chosen from all members, so a point dropped in one round can return in the next.
      for (size_t i : members)
        if (plane.distance(pointsRig[i]) <= band) next.push_back(i);
      if (next.size() < 3) break;
      use.swap(next);
    }
    if (!fitted) continue;
    // Points left out of the fit are measured too, which is how outliers get their large offsets.
    for (size_t i : members) offsets[i] = float(plane.distance(pointsRig[i]));
  }
  return offsets;
}

}  // namespace model
