/*
 * Builds a scan folder from formulas instead of real pictures. writeSphereScan drives the rest: it
 * makes the folders, aims two cameras with lookingAtSphere, and turns the points of visibleHalf
 * into file contents with pointPly. Cameras and points both derive from kCentre, but the turntable
 * line is a literal string, so moving the sphere means changing that string too.
 */
#include "tests/sphere_scan.h"

#include <array>
#include <cmath>
#include <utility>

#include <Eigen/Geometry>

#include "image/image.h"
#include "scan/layout.h"
#include "tests/support.h"

namespace tests::sphere_scan {

// The rows are the camera's axes in world coordinates. z points from the sphere back to the eye,
// because the camera looks along its own -z; an eye at (30, 0, 500) gives z = (0, 0, 1), x = (1,
// 0, 0), y = (0, 1, 0). The eye must not be straight above or below the centre, where the cross
// product with world y vanishes.
geometry::Camera lookingAtSphere(Eigen::Vector3d eye) {
  const Eigen::Vector3d z = (eye - kCentre).normalized();
  const Eigen::Vector3d x = Eigen::Vector3d::UnitY().cross(z).normalized();
  const Eigen::Vector3d y = z.cross(x);
  double rows[3][3], centre[3];
  for (int j = 0; j < 3; ++j) {
    rows[0][j] = x[j];
    rows[1][j] = y[j];
    rows[2][j] = z[j];
    centre[j] = eye[j];
  }
  geometry::Camera c;
  c.pose = geometry::poseFromRows(rows, centre);
  c.pinhole = geometry::centredPinhole(300, 320, 240);
  return c;
}

// A vertex record takes 12 bytes, or 13 with the mark. `boundary` is indexed without a check, so
// it needs at least as many entries as `pts`.
std::string pointPly(const std::vector<Eigen::Vector3d> &pts, const std::vector<std::uint8_t> *boundary) {
  std::string s = "ply\nformat binary_little_endian 1.0\nelement vertex " + std::to_string(pts.size()) +
                  "\nproperty float x\nproperty float y\nproperty float z\n" +
                  (boundary ? "property uchar boundary\n" : "") + "end_header\n";
  for (size_t i = 0; i < pts.size(); ++i) {
    for (int k = 0; k < 3; ++k) {
      // The bytes are copied in the host's order, so they match the header on a little-endian
      // machine.
      const float f = float(pts[i][k]);
      s.append(reinterpret_cast<const char *>(&f), 4);
    }
    if (boundary) s.push_back(static_cast<char>((*boundary)[i]));
  }
  return s;
}

std::vector<Eigen::Vector3d> visibleHalf() {
  std::vector<Eigen::Vector3d> pts;
  for (int i = 0; i < 60; ++i)
    for (int j = 0; j < 60; ++j) {
      // theta runs down from +y and phi from +x through +z, in steps of 3 degrees. The half step
      // keeps both between 1.5 and 178.5 degrees, so z stays above the centre's and no row
      // collapses onto a pole.
      const double theta = M_PI * (i + 0.5) / 60, phi = M_PI * (j + 0.5) / 60;
      pts.push_back(kCentre + kRadius * Eigen::Vector3d(std::cos(phi) * std::sin(theta), std::cos(theta),
                                                         std::sin(phi) * std::sin(theta)));
    }
  return pts;
}

void writeSphereScan(const std::string &root) {
  tests::makeDirs(root + "/transV0");
  tests::makeDirs(root + "/cavalo");
  const std::string output = root + "/output";
  tests::makeDirs(output);
  scan::writeCalibrationFile(root + "/transV0/cam1.txt", lookingAtSphere({-100, 60, 600}));
  scan::writeCalibrationFile(root + "/transV0/cam2.txt", lookingAtSphere({150, 60, 600}));
  tests::writeFile(root + "/transV0/turntable.txt", "30 0 0  0 1 0\n");
  // The sphere looks the same at every rotation.
  for (int angle : {0, 90})
    tests::writeFile(output + "/" + scan::correspondencePlyName(angle), pointPly(visibleHalf()));
  // An empty list still gives a complete header, with "element vertex 0".
  tests::writeFile(output + "/" + scan::correspondencePlyName(180), pointPly({}));
  // Plain light = Positivo 1 + Negativo 1 = (160, 80, 30) everywhere.
  const scan::ScanLayout layout;
  for (int angle : {0, 90, 180}) {
    for (auto [role, colour] : {std::pair{scan::PhotoRole::Positivo1, std::array<unsigned char, 3>{100, 50, 20}},
                                std::pair{scan::PhotoRole::Negativo1, std::array<unsigned char, 3>{60, 30, 10}}}) {
      std::vector<unsigned char> px(320 * 240 * 3);
      for (size_t i = 0; i < px.size(); ++i) px[i] = colour[i % 3];
      const std::string name =
          root + "/cavalo/" + scan::photographName(layout, role, 1, angle, scan::Direction::Vertical);
      saveImage(name.c_str(), px.data(), 240, 320);
    }
  }
}

}  // namespace tests::sphere_scan
