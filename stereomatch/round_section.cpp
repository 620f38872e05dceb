/*
 * Fills gaps in one image row with points on fitted circles, and checks such points against a
 * second camera. The row is split into runs of usable mask pixels; each run with enough boundary
 * points goes to the circle fit, which appends to a shared output list. Runs are taken left to
 * right, so the output is ordered by column. The camera 2 check is a separate call that compares
 * stripe codes around the two pixels and keeps no state.
 */
#include "stereomatch/round_section.h"

#include <algorithm>
#include <cmath>

#include "scan/stripe_mark.h"

namespace stereomatch {

using geometry::vecAdd;
using geometry::vecDot;
using geometry::vecNorm;
using geometry::vecNormalize;
using geometry::vecScale;
using geometry::vecSub;
using geometry::Vector;

namespace dense {

namespace {

bool finite(const Vector &v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// One stretch of usable pixels, columns a .. b: appends its fitted points.
void fitStretch(const geometry::Pinhole &k, const geometry::Pose &pose, const Vector &centre, int row, int a, int b,
                const std::uint8_t *codeRow, const std::vector<const RowPoint *> &boundary,
                const std::vector<std::uint8_t> &known, const RoundSectionOptions &options,
                std::vector<SectionPoint> &out) {
  const Vector da = geometry::viewingRayWorld(k, pose, {a - 0.5, double(row)});
  const Vector db = geometry::viewingRayWorld(k, pose, {b + 0.5, double(row)});
  const Vector m = vecNormalize(vecAdd(da, db));
  // Rounding can push the dot product of two nearly equal unit rays just past 1, where acos gives
  // NaN.
  const double halfAngle = std::acos(std::clamp(vecDot(da, db), -1.0, 1.0)) / 2;
  const double s = std::sin(halfAngle);
  if (!(s > 1e-6)) return;
  // Circle centre centre + t m, radius t s, through P: with q = P - centre,
  // (1 - s^2) t^2 - 2 (q.m) t + q.q = 0.  The larger root puts P on the
  // circle's near side (P's depth along m short of the centre's).
  const double A = 1 - s * s;
  std::vector<double> ts;
  for (const RowPoint *p : boundary) {
    const Vector q = vecSub(p->pointWorld, centre);
    const double qm = vecDot(q, m), q2 = vecDot(q, q);
    // A point outside the wedge between the two edge rays has no real root; zero gives the closest
    // t, and the tolerance test below judges it.
    const double disc = std::max(0.0, qm * qm - A * q2);
    const double t1 = (qm - std::sqrt(disc)) / A, t2 = (qm + std::sqrt(disc)) / A;
    // With s = 0.6 and P on the axis at 40, the roots are 25 and 100: t = 100 has radius 60 and P
    // on its near side, t = 25 has radius 15 and P on its far side.
    ts.push_back(qm < t2 ? t2 : t1);
  }
  // The list must not be empty, which the caller ensures. For an even count this takes the upper
  // middle value, so two points give the larger t.
  std::nth_element(ts.begin(), ts.begin() + ts.size() / 2, ts.end());
  const double t = ts[ts.size() / 2];
  if (!(t > 0) || !std::isfinite(t)) return;
  const double r = t * s;
  const Vector c0 = vecAdd(centre, vecScale(t, m));
  // One point out of tolerance drops the whole stretch. The negated test also rejects a NaN
  // distance.
  for (const RowPoint *p : boundary)
    if (!(std::fabs(vecNorm(vecSub(p->pointWorld, c0)) - r) <= options.toleranceMm)) return;
  // The near intersection of each pixel's ray with the circle (the ray's
  // closest approach where it passes just outside, at the outline).
  const Vector q = vecSub(centre, c0);
  const double qq = vecDot(q, q) - r * r;
  for (int x = a; x <= b; ++x) {
    if (known[x] || scan::isBoundaryMark(codeRow + 3 * static_cast<size_t>(x))) continue;
    const Vector d = geometry::viewingRayWorld(k, pose, {double(x), double(row)});
    const double bq = vecDot(d, q);
    // The smaller root for a unit d. With t = 100 and r = 60, the ray along m has bq = -100 and qq
    // = 6400, so lambda = 100 - 60 = 40.
    const double lambda = -bq - std::sqrt(std::max(0.0, bq * bq - qq));
    if (!(lambda > 0)) continue;
    Vector p = vecAdd(centre, vecScale(lambda, d));
    p.w = 1;
    if (finite(p)) out.push_back(SectionPoint{x, p});
  }
}

}  // namespace

// Walks outwards from x, and the first mark on each side wins. With marks at columns 10 and 30, x
// = 10 has no left code, while x = 11 has column 10's on its left and column 30's on its right.
StripeAround stripeAround(const std::uint8_t *codeRow, const std::uint8_t *maskRow, int W, int x) {
  StripeAround s;
  const auto usable = [&](int i) { return !maskRow || scan::isUsableMaskPixel(maskRow + 3 * static_cast<size_t>(i)); };
  if (!codeRow || x < 0 || x >= W) return s;
  // A mark at x itself names the boundary between x and x + 1: it is x's
  // right-hand boundary.
  for (int i = x - 1; i >= 0 && usable(i); --i)
    if (scan::isBoundaryMark(codeRow + 3 * static_cast<size_t>(i))) {
      s.left = scan::markCode(codeRow + 3 * static_cast<size_t>(i));
      break;
    }
  for (int i = x; i < W && usable(i); ++i)
    if (scan::isBoundaryMark(codeRow + 3 * static_cast<size_t>(i))) {
      s.right = scan::markCode(codeRow + 3 * static_cast<size_t>(i));
      break;
    }
  return s;
}

bool confirmedByCamera2(const std::uint8_t *code1Row, const std::uint8_t *mask1Row, int W1, int x1,
                        const std::uint8_t *code2, const std::uint8_t *mask2, int W2, int H2,
                        geometry::BufferPixel seen2) {
  // These limits keep the rounded pixel inside the image: for W2 = 40, 39.4 rounds to 39, but 39.5
  // would round to 40. NaN fails too.
  if (!code2 || !(seen2.x > -0.5 && seen2.x < W2 - 0.5 && seen2.y > -0.5 && seen2.y < H2 - 0.5)) return false;
  const int x2 = static_cast<int>(std::lround(seen2.x)), y2 = static_cast<int>(std::lround(seen2.y));
  const size_t rowStart = static_cast<size_t>(y2) * W2 * 3;
  const std::uint8_t *mask2Row = mask2 ? mask2 + rowStart : nullptr;
  // Needed because the leftward walk starts at x2 - 1 and would find a code even from an unusable
  // x2.
  if (mask2Row && !scan::isUsableMaskPixel(mask2Row + 3 * static_cast<size_t>(x2))) return false;
  const StripeAround one = stripeAround(code1Row, mask1Row, W1, x1);
  const StripeAround two = stripeAround(code2 + rowStart, mask2Row, W2, x2);
  // Without the >= 0 tests, two sides with no mark would match as -1.
  return (one.left >= 0 && one.left == two.left) || (one.right >= 0 && one.right == two.right);
}

std::vector<SectionPoint> fitRoundSections(const geometry::Pinhole &k, const geometry::Pose &pose, int row,
                                           const std::uint8_t *maskRow, const std::uint8_t *codeRow, int W,
                                           const std::vector<RowPoint> &known, const RoundSectionOptions &options) {
  std::vector<SectionPoint> out;
  if (!maskRow || !codeRow || W <= 0 || !(options.toleranceMm > 0)) return out;
  Vector centre = pose.centreWorld;
  centre.w = 1;
  // At least one, even if the option is zero or negative, as the median needs an element.
  const int leastBoundary = std::max(1, options.minBoundaryPoints);
  int rowBoundary = 0;
  for (const RowPoint &p : known) rowBoundary += p.onBoundary;
  if (rowBoundary < leastBoundary) return out;
  std::vector<std::uint8_t> have(static_cast<size_t>(W), 0);
  for (const RowPoint &p : known)
    if (p.column >= 0 && p.column < W) have[p.column] = 1;
  const auto usable = [&](int x) { return scan::isUsableMaskPixel(maskRow + 3 * static_cast<size_t>(x)); };
  std::vector<const RowPoint *> boundary;
  size_t next = 0;  // first known point not left of the current stretch
  for (int x = 0; x < W;) {
    while (x < W && !usable(x)) ++x;
    const int a = x;
    while (x < W && usable(x)) ++x;
    const int b = x - 1;
    if (a >= W) break;
    boundary.clear();
    while (next < known.size() && known[next].column < a) ++next;
    // Relies on known being sorted by column. Points that are not finite are left out here, since
    // a NaN would upset the median's ordering.
    for (size_t i = next; i < known.size() && known[i].column <= b; ++i)
      if (known[i].onBoundary && finite(known[i].pointWorld)) boundary.push_back(&known[i]);
    if (b - a + 1 < options.minStretchPx || static_cast<int>(boundary.size()) < leastBoundary) continue;
    fitStretch(k, pose, centre, row, a, b, codeRow, boundary, have, options, out);
  }
  return out;
}

}  // namespace dense

}  // namespace stereomatch
