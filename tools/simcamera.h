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

#include "geometry/camera.h"

namespace tools {

struct Vec3 {
  double x = 0, y = 0, z = 0;
};

inline Vec3 vec3(double x, double y, double z) { return Vec3{x, y, z}; }
inline Vec3 operator+(Vec3 a, Vec3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline Vec3 operator-(Vec3 a, Vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline Vec3 operator*(double s, Vec3 a) { return {s * a.x, s * a.y, s * a.z}; }
inline double dot(Vec3 a, Vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline Vec3 cross(Vec3 a, Vec3 b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
inline double length(Vec3 a) { return std::sqrt(dot(a, a)); }
// a / |a|; the zero vector stays zero.
Vec3 normalize(Vec3 a);

// The simulator's cameras and its projector (a camera run backwards) are
// geometry::Camera: pose, pinhole and lens (the lens between the pinhole
// and the picture; none unless setLens gives one).  The functions below are
// the simulator's own projection of its truth, computed here on the
// camera's values and nowhere shared with the reconstruction's code.

// The camera's centre, world mm.
inline Vec3 eyeOf(const geometry::Camera &cam) {
  return Vec3{cam.pose.centreWorld.x, cam.pose.centreWorld.y, cam.pose.centreWorld.z};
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
geometry::Camera lookAtCamera(Vec3 eye, Vec3 target, double rollDeg, double focalPx, int width, int height);

// Camera-frame coordinates R * (X - eye) of a world point.
Vec3 toCameraFrame(const geometry::Camera &cam, Vec3 world);
// Projects a world point to pixel coordinates (column, buffer row), through
// the lens.  Returns false (leaving px, py unset) for a point not in front of
// the camera.
bool projectPoint(const geometry::Camera &cam, Vec3 world, double &px, double &py);
// Unit world direction of the viewing ray through pixel coordinates (px, py)
// of the picture, through the lens (a pixel beyond where the lens folds over
// gets the pinhole's ray).
Vec3 rayDirection(const geometry::Camera &cam, double px, double py);

}  // namespace tools
