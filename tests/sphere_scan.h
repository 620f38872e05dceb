// A small hand-made scan for scanmerge: a sphere standing on the turntable
// axis, seen by two 320 x 240 cameras, with uniform photographs whose plain
// light is (160, 80, 30).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <Eigen/Core>

#include "geometry/camera.h"
#include "scan/calibration_file.h"

namespace tests::sphere_scan {

const double kRadius = 80;
const Eigen::Vector3d kCentre(30, 0, 0);  // on the turntable axis x = 30, z = 0

// A camera at `eye` looking at the sphere's centre, 320 x 240.
geometry::Camera lookingAtSphere(Eigen::Vector3d eye);

// A point file as the reconstruction writes it (float x, y, z), with the
// dense runs' uchar boundary mark per point when `boundary` is given.
std::string pointPly(const std::vector<Eigen::Vector3d> &pts, const std::vector<std::uint8_t> *boundary = nullptr);

// The half of the sphere facing the cameras (+z), 3600 points.
std::vector<Eigen::Vector3d> visibleHalf();

// Writes the scan below `root`: transV0/ (both cameras' calibration, the
// turntable "30 0 0  0 1 0"), cavalo/ (camera 1's vertical Positivo 1 and
// Negativo 1 photographs of rotations 000, 090 and 180) and output/ (the
// visible half as the points of rotations 000 and 090, a file without
// points for 180).
void writeSphereScan(const std::string &root);

}  // namespace tests::sphere_scan
