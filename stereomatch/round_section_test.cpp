#include "stereomatch/round_section.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <vector>

#include "geometry/matrix.h"
#include "scan/stripe_mark.h"

namespace stereomatch {

using geometry::matIdentity;
using geometry::vecAdd;
using geometry::vecCreate;
using geometry::vecDot;
using geometry::vecNorm;
using geometry::vecNormalize;
using geometry::vecScale;
using geometry::vecSub;
using geometry::Vector;

namespace {

using dense::RowPoint;
using dense::SectionPoint;

// A camera at the origin looking along -z (2000 px focal length: a pixel is
// 0.25 mm at 500 mm), one row through the image centre, and spheres in front
// of it: the mask's usable pixels are those whose centre ray meets a sphere.
struct Sphere {
  Vector centre;
  double radius;
};

struct RowScene {
  geometry::Pinhole k = geometry::centredPinhole(2000, 400, 100);
  geometry::Pose pose{matIdentity(), vecCreate(0, 0, 0, 1)};
  int row = 50;
  std::vector<Sphere> spheres;
  std::vector<std::uint8_t> mask = std::vector<std::uint8_t>(400 * 3, 0);
  std::vector<std::uint8_t> code = std::vector<std::uint8_t>(400 * 3, 0);

  Vector ray(int x) const {
    return vecNormalize(geometry::viewingDirection(k, geometry::BufferPixel{double(x), double(row)}));
  }

  // The nearest sphere hit of pixel x's centre ray.
  std::optional<Vector> hit(int x) const {
    const Vector d = ray(x);
    std::optional<Vector> best;
    for (const Sphere &s : spheres) {
      const double b = vecDot(d, s.centre), c = vecDot(s.centre, s.centre) - s.radius * s.radius;
      if (b * b - c < 0) continue;
      const double t = b - std::sqrt(b * b - c);
      if (!best || t < vecNorm(*best)) best = vecCreate(t * d.x, t * d.y, t * d.z, 1);
    }
    return best;
  }

  void maskSpheres() {
    for (int x = 0; x < 400; ++x)
      if (hit(x)) scan::encodeMaskPixel(&mask[3 * x], true);
  }
  void unmask(int from, int to) {
    for (int x = from; x <= to; ++x) scan::encodeMaskPixel(&mask[3 * x], false);
  }
  // A decoded boundary at x whose point is the true surface moved by
  // `offsetMm` along the viewing ray.
  RowPoint boundary(int x, double offsetMm = 0) {
    code[3 * x] = scan::kBoundaryRed;
    const Vector p = *hit(x);
    return RowPoint{x, vecAdd(p, vecScale(offsetMm, ray(x))), true};
  }
  std::vector<SectionPoint> fit(const std::vector<RowPoint> &known, dense::RoundSectionOptions o = {}) const {
    return dense::fitRoundSections(k, pose, row, mask.data(), code.data(), 400, known, o);
  }
  // Distance of p from the surface of the sphere it is nearest to.
  double surfaceError(const Vector &p) const {
    double best = 1e9;
    for (const Sphere &s : spheres) best = std::min(best, std::fabs(vecNorm(vecSub(p, s.centre)) - s.radius));
    return best;
  }
};

int firstUsable(const RowScene &s) {
  for (int x = 0; x < 400; ++x)
    if (scan::isUsableMaskPixel(&s.mask[3 * x])) return x;
  return -1;
}
int lastUsable(const RowScene &s) {
  for (int x = 399; x >= 0; --x)
    if (scan::isUsableMaskPixel(&s.mask[3 * x])) return x;
  return -1;
}

// A sphere seen whole: the pixels between its boundary points get points on
// the sphere, the known and boundary pixels get none, nothing leaves the
// outline.
TEST(RoundSection, FillsASphereRowBetweenItsBoundaries) {
  RowScene s;
  s.spheres = {{vecCreate(0, 0, -500, 1), 20}};
  s.maskSpheres();
  const int a = firstUsable(s), b = lastUsable(s);
  ASSERT_GT(b - a, 100);
  std::vector<RowPoint> known = {s.boundary(a + 20), RowPoint{a + 40, *s.hit(a + 40), false}, s.boundary(a + 60),
                                 s.boundary(b - 10)};
  const std::vector<SectionPoint> got = s.fit(known);
  ASSERT_EQ(got.size(), static_cast<size_t>(b - a + 1 - 4));
  double worst = 0;
  for (const SectionPoint &p : got) {
    EXPECT_TRUE(p.column >= a && p.column <= b);
    EXPECT_TRUE(p.column != a + 20 && p.column != a + 40 && p.column != a + 60 && p.column != b - 10);
    worst = std::max(worst, s.surfaceError(p.pointWorld));
    // The near side, on the pixel's own ray.
    EXPECT_GT(p.pointWorld.z, -500);
    geometry::BufferPixel seen;
    ASSERT_TRUE(geometry::projectToBuffer(s.k, s.pose, p.pointWorld, &seen));
    EXPECT_NEAR(seen.x, p.column, 1e-6);
  }
  EXPECT_LT(worst, 0.3);
}

// Stretches that are not round, or not enough known to tell, get nothing.
TEST(RoundSection, LeavesAStretchItCannotTrust) {
  struct Case {
    const char *what;
    std::vector<double> offsetsMm;  // one boundary point each, spread over the stretch
    int shadowFrom = -1;            // columns from the stretch start made unusable (a shadow's edge)
    double toleranceMm = 1.0;
    bool filled;
  };
  const Case cases[] = {
      {"on the sphere", {0, 0, 0}, -1, 1.0, true},
      {"one point 3 mm off", {0, 3, 0}, -1, 1.0, false},
      {"a single boundary point", {0}, -1, 1.0, false},
      {"no fit asked for", {0, 0, 0}, -1, 0.0, false},
      {"the outline cut by a shadow", {0, 0, 0}, 0, 1.0, false},
  };
  for (const Case &c : cases) {
    RowScene s;
    s.spheres = {{vecCreate(0, 0, -500, 1), 20}};
    s.maskSpheres();
    int a = firstUsable(s);
    const int b = lastUsable(s);
    if (c.shadowFrom >= 0) {  // the left half unlit: the mask starts in the middle of the sphere
      s.unmask(a, 200 - 30);
      a = 200 - 29;
    }
    std::vector<RowPoint> known;
    for (size_t i = 0; i < c.offsetsMm.size(); ++i)
      known.push_back(s.boundary(a + 5 + static_cast<int>(i) * (b - a - 10) / 2, c.offsetsMm[i]));
    dense::RoundSectionOptions o;
    o.toleranceMm = c.toleranceMm;
    EXPECT_EQ(!s.fit(known, o).empty(), c.filled) << c.what;
  }
}

// Two parts on one row are fitted each on its own stretch; one without
// boundary points stays empty.
TEST(RoundSection, FitsEachStretchOnItsOwn) {
  RowScene s;
  s.spheres = {{vecCreate(-40, 0, -600, 1), 15}, {vecCreate(10, 0, -450, 1), 10}, {vecCreate(35, 0, -500, 1), 4}};
  s.maskSpheres();
  std::vector<int> starts;
  for (int x = 0; x < 400; ++x)
    if (scan::isUsableMaskPixel(&s.mask[3 * x]) && (x == 0 || !scan::isUsableMaskPixel(&s.mask[3 * (x - 1)])))
      starts.push_back(x);
  ASSERT_EQ(starts.size(), 3u);
  std::vector<RowPoint> known = {s.boundary(starts[0] + 5), s.boundary(starts[0] + 30), s.boundary(starts[1] + 3),
                                 s.boundary(starts[1] + 25)};
  const std::vector<SectionPoint> got = s.fit(known);
  ASSERT_FALSE(got.empty());
  bool first = false, second = false;
  for (const SectionPoint &p : got) {
    EXPECT_LT(p.column, starts[2]) << "the third part has no boundary point";
    (p.column < starts[1] ? first : second) = true;
    EXPECT_LT(s.surfaceError(p.pointWorld), 0.3);
  }
  EXPECT_TRUE(first && second);
}

// Camera 2 confirms a point seen in the same stripe, on a usable pixel of
// its image.  Both rows: marks of codes 4 at column 10 and 5 at column 30
// (camera 2's shifted by `shift` columns), usable columns 2 .. 37.
TEST(RoundSection, CameraTwoConfirmsOnlyTheSameStripe) {
  const int W = 40, H = 3;
  auto row = [&](int shift, int leftCode, std::vector<std::uint8_t> &code, std::vector<std::uint8_t> &mask) {
    code.assign(static_cast<size_t>(W) * H * 3, 0);
    mask.assign(static_cast<size_t>(W) * H * 3, 0);
    for (int y = 0; y < H; ++y) {
      for (int x = 2; x <= 37; ++x) scan::encodeMaskPixel(&mask[(static_cast<size_t>(y) * W + x) * 3], true);
      for (auto [x, k] : {std::pair<int, int>{10 + shift, leftCode}, {30 + shift, leftCode + 1}}) {
        std::uint8_t *p = &code[(static_cast<size_t>(y) * W + x) * 3];
        p[0] = scan::kBoundaryRed;
        p[2] = static_cast<std::uint8_t>(k);
      }
    }
  };
  std::vector<std::uint8_t> code1, mask1;
  row(0, 4, code1, mask1);
  const std::uint8_t *code1Row = code1.data() + W * 3, *mask1Row = mask1.data() + W * 3;
  struct Case {
    const char *what;
    int shift, leftCode, x1;
    geometry::BufferPixel seen2;
    bool unusable2;  // camera 2's pixel masked out
    bool confirmed;
  };
  const Case cases[] = {
      {"same stripe", 3, 4, 20, {22.4, 1}, false, true},
      {"same stripe, the row below", 3, 4, 20, {22.4, 0.2}, false, true},
      {"the next stripe", 3, 4, 20, {35, 1}, false, false},
      {"camera 2's codes one further on", 0, 5, 20, {20, 1}, false, false},
      {"past the outline stripe's one mark", 0, 4, 33, {36, 1}, false, true},
      {"masked out in camera 2", 0, 4, 20, {20, 1}, true, false},
      {"outside camera 2's image", 0, 4, 20, {-0.6, 1}, false, false},
      {"above camera 2's image", 0, 4, 20, {20, 2.6}, false, false},
  };
  for (const Case &c : cases) {
    std::vector<std::uint8_t> code2, mask2;
    row(c.shift, c.leftCode, code2, mask2);
    if (c.unusable2)
      for (int y = 0; y < H; ++y) scan::encodeMaskPixel(&mask2[(static_cast<size_t>(y) * W + 20) * 3], false);
    EXPECT_EQ(dense::confirmedByCamera2(code1Row, mask1Row, W, c.x1, code2.data(), mask2.data(), W, H, c.seen2),
              c.confirmed)
        << c.what;
  }
  // Without camera 2's mask only the stripes are compared.
  std::vector<std::uint8_t> code2, mask2;
  row(3, 4, code2, mask2);
  EXPECT_TRUE(dense::confirmedByCamera2(code1Row, mask1Row, W, 20, code2.data(), nullptr, W, H, {22, 1}));
  EXPECT_FALSE(dense::confirmedByCamera2(code1Row, mask1Row, W, 20, code2.data(), nullptr, W, H, {5, 1}));
}

}  // namespace

}  // namespace stereomatch
