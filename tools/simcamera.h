// Camera and projector model of the scan simulator, in world millimetres.
//
// The model is the one the reconstruction uses: a world point X has camera
// coordinates P = R * (X - eye); the camera looks along its own -z axis with
// x to the right and y up; pixel coordinates are (column, buffer row) with
// buffer row 0 at the bottom of the picture, so the image y grows upward like
// the camera's y.  The principal point is (width / 2, height / 2) in integer
// arithmetic, and pixel (x, y) is centred on the image coordinate (x, y).
#pragma once

#include <cmath>
#include <string>

#include <Eigen/Core>

#include "geometry/camera.h"

namespace tools {

// The simulator's points and directions are Eigen's (its meshes come
// through Open3D).  Its products are written out in the order x, y, z, so
// the truth it renders does not depend on how Eigen orders a reduction.
inline double dot(const Eigen::Vector3d &a, const Eigen::Vector3d &b) {
  return a.x() * b.x() + a.y() * b.y() + a.z() * b.z();
}
inline Eigen::Vector3d cross(const Eigen::Vector3d &a, const Eigen::Vector3d &b) {
  return {a.y() * b.z() - a.z() * b.y(), a.z() * b.x() - a.x() * b.z(), a.x() * b.y() - a.y() * b.x()};
}
inline double length(const Eigen::Vector3d &a) { return std::sqrt(dot(a, a)); }
// a / |a|; the zero vector stays zero.
Eigen::Vector3d normalize(const Eigen::Vector3d &a);

// The simulator's cameras and its projector (a camera run backwards) are
// geometry::Camera: pose, pinhole and lens (the lens between the pinhole
// and the picture; none unless setLens gives one).  The functions below are
// the simulator's own projection of its truth, computed here on the
// camera's values and nowhere shared with the reconstruction's code.

// The camera's centre, world mm.
inline Eigen::Vector3d eyeOf(const geometry::Camera &cam) {
  return {cam.pose.centreWorld.x, cam.pose.centreWorld.y, cam.pose.centreWorld.z};
}
// Element (row i, column j), counted from 0, of the camera's world-to-camera
// rotation: row i is the camera's axis i in world coordinates.
inline double camFromWorldAt(const geometry::Camera &cam, int i, int j) { return cam.pose.camFromWorld.m[4 * j + i]; }

// The same camera without its lens.
geometry::Camera withoutLens(const geometry::Camera &cam);
// Gives the camera a lens with these coefficients (k1 k2 p1 p2 k3), centred
// on its principal point.
void setLens(geometry::Camera &cam, const double coefficients[5]);

// A camera at `eye` looking at `target`, with world +y as "up" before a roll
// of rollDeg about the viewing axis (positive turns the picture's content
// clockwise), principal point at (width / 2, height / 2) in integer
// arithmetic, no lens.  Eye and focal length are rounded to single
// precision, the precision in which the calibration file is read back, so
// rendering and reconstruction use exactly the same camera.
geometry::Camera lookAtCamera(Eigen::Vector3d eye, Eigen::Vector3d target, double rollDeg, double focalPx, int width,
                              int height);

// Camera-frame coordinates R * (X - eye) of a world point.
Eigen::Vector3d toCameraFrame(const geometry::Camera &cam, Eigen::Vector3d world);
// Projects a world point to pixel coordinates (column, buffer row), through
// the lens.  Returns false (leaving px, py unset) for a point not in front of
// the camera.
bool projectPoint(const geometry::Camera &cam, Eigen::Vector3d world, double &px, double &py);
// Unit world direction of the viewing ray through pixel coordinates (px, py)
// of the picture, through the lens (a pixel beyond where the lens folds over
// gets the pinhole's ray).
Eigen::Vector3d rayDirection(const geometry::Camera &cam, double px, double py);

}  // namespace tools
