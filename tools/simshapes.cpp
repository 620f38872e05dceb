#include "tools/simshapes.h"

#include <cmath>

using Eigen::Vector3d;

namespace tools {

namespace {

struct Builder {
  std::vector<Vector3d> v;
  std::vector<int> t;
  int add(Vector3d p) {
    v.push_back(p);
    return int(v.size()) - 1;
  }
  void tri(int a, int b, int c) { t.insert(t.end(), {a, b, c}); }
  void quad(int a, int b, int c, int d) {
    tri(a, b, c);
    tri(a, c, d);
  }
  // A box with its own corners on every face, so each face shades flat.
  void box(Vector3d c, Vector3d h) {
    for (int axis = 0; axis < 3; ++axis)
      for (int sign = -1; sign <= 1; sign += 2) {
        // Face normal along `axis` with `sign`; u, v span the face so that
        // u x v points out.
        Vector3d n{}, u{}, w{};
        if (axis == 0) n = Vector3d(sign, 0, 0), u = Vector3d(0, 1, 0), w = Vector3d(0, 0, 1);
        if (axis == 1) n = Vector3d(0, sign, 0), u = Vector3d(0, 0, 1), w = Vector3d(1, 0, 0);
        if (axis == 2) n = Vector3d(0, 0, sign), u = Vector3d(1, 0, 0), w = Vector3d(0, 1, 0);
        if (sign < 0) std::swap(u, w);
        auto scale = [&](Vector3d a) { return Vector3d(a.x() * h.x(), a.y() * h.y(), a.z() * h.z()); };
        const Vector3d o = c + scale(n);
        const int a = add(o - scale(u) - scale(w)), b = add(o + scale(u) - scale(w));
        const int d = add(o + scale(u) + scale(w)), e = add(o - scale(u) + scale(w));
        quad(a, b, d, e);
      }
  }
  // A surface of revolution about the vertical axis through (cx, cz): each
  // segment of the (radius, height) profile its own band, so the profile's
  // corners stay sharp.  The profile runs so that the outside is on its
  // right when walking it with y up.
  void lathe(double cx, double cz, const std::vector<std::pair<double, double>> &profile, int around) {
    for (size_t s = 0; s + 1 < profile.size(); ++s) {
      const int base = int(v.size());
      for (int k = 0; k <= around; ++k) {
        const double a = 2 * M_PI * k / around;
        for (int e = 0; e < 2; ++e) {
          const auto [r, y] = profile[s + e];
          add(Vector3d(cx + r * std::cos(a), y, cz - r * std::sin(a)));
        }
      }
      for (int k = 0; k < around; ++k) {
        const int a0 = base + 2 * k, a1 = a0 + 1, b0 = a0 + 2, b1 = a0 + 3;
        quad(a0, b0, b1, a1);
      }
    }
  }
  // A torus about the z-parallel axis through c: ring radius R, tube radius r.
  void torus(Vector3d c, double R, double r, int ring, int tube) {
    const int base = int(v.size());
    for (int i = 0; i < ring; ++i)
      for (int j = 0; j < tube; ++j) {
        const double a = 2 * M_PI * i / ring, b = 2 * M_PI * j / tube;
        const double rr = R + r * std::cos(b);
        add(c + Vector3d(rr * std::cos(a), rr * std::sin(a), r * std::sin(b)));
      }
    for (int i = 0; i < ring; ++i)
      for (int j = 0; j < tube; ++j) {
        const int i1 = (i + 1) % ring, j1 = (j + 1) % tube;
        quad(base + i * tube + j, base + i1 * tube + j, base + i1 * tube + j1, base + i * tube + j1);
      }
  }
};

void plinth(Builder &b) { b.box(Vector3d(0, 25, 0), Vector3d(150, 25, 100)); }

void cup(Builder &b) {
  plinth(b);
  // Outside down to the plinth, over the rim, down the inside to the floor.
  b.lathe(0, 0, {{0, 50}, {80, 50}, {80, 200}, {76, 200}, {76, 62}, {0, 62}}, 160);
  b.torus(Vector3d(-100, 125, 0), 38, 8, 96, 24);
}

void column(Builder &b) {
  plinth(b);
  const int around = 480, up = 460;
  const double y0 = 50, y1 = 280;
  auto radius = [](double a, double y) {
    return 60 + 2.0 * std::sin(24 * a) + 1.5 * std::sin(2 * M_PI * (y - 50) / 8);
  };
  const int base = int(b.v.size());
  for (int j = 0; j <= up; ++j)
    for (int i = 0; i < around; ++i) {
      const double a = 2 * M_PI * i / around, y = y0 + (y1 - y0) * j / up, r = radius(a, y);
      b.add(Vector3d(r * std::cos(a), y, -r * std::sin(a)));
    }
  for (int j = 0; j < up; ++j)
    for (int i = 0; i < around; ++i) {
      const int i1 = (i + 1) % around;
      b.quad(base + j * around + i, base + j * around + i1, base + (j + 1) * around + i1, base + (j + 1) * around + i);
    }
  // The cap: a disc wider than the column, 14 mm thick, its underside an overhang.
  b.lathe(0, 0, {{0, 280}, {85, 280}, {85, 294}, {0, 294}}, 160);
}

void comb(Builder &b) {
  plinth(b);
  for (int k = 0; k < 5; ++k) b.box(Vector3d(-100 + 25 * k, 115, -30), Vector3d(1.5, 65, 60));
  for (int k = 0; k < 6; ++k)
    b.lathe(40 + 20 * k, 60, {{0, 50}, {2.5, 50}, {2.5, 150}, {0, 150}}, 32);
  b.torus(Vector3d(80, 50, -20), 45, 6, 96, 20);
}

}  // namespace

std::vector<std::string> simShapeNames() { return {"cup", "column", "comb"}; }

bool makeSimShape(const std::string &name, std::vector<Vector3d> &vertices, std::vector<int> &triangles) {
  Builder b;
  if (name == "cup") cup(b);
  else if (name == "column") column(b);
  else if (name == "comb") comb(b);
  else return false;
  vertices = std::move(b.v);
  triangles = std::move(b.t);
  return true;
}

}  // namespace tools
