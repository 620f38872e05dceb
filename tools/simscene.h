// The simulator's built-in object and the ray caster over it, in world mm.
//
// The object is a rough horse on a pedestal, made of primitives whose signed
// distance functions are exact (box, capsules, capped cylinders, a sphere),
// about 400 mm across.  It stands on a turntable that turns about the world y
// axis (through the origin): at turntable angle a, a world point X is the
// object point RotY(-a) * X.  The world is the turntable's frame: the
// turntable top, where the pedestal stands, is the plane y = 0, y points up.  Outside the object the distance is exact; inside
// it is the distance to the nearest primitive's surface, which is exact except
// in the seams where primitives overlap.
#pragma once

#include "tools/simcamera.h"

#include <string>

namespace tools {

// The point p turned by deg about the world y axis (the turntable's axis),
// by the right-hand rule.
Eigen::Vector3d turnAboutY(Eigen::Vector3d p, double deg);
// Signed distance (mm) from an object-frame point to the object's surface:
// positive outside, negative inside.
double objectDistance(Eigen::Vector3d objectPoint);
// The object-frame point that stands at `world` when the turntable is at
// turntableDeg (the object frame is the world at angle 0).
Eigen::Vector3d objectPointAt(Eigen::Vector3d world, double turntableDeg);
// Signed distance from a world point to the object turned by turntableDeg.
double sceneDistance(Eigen::Vector3d world, double turntableDeg);
// Unit outward surface normal of the turned object near the world point.
Eigen::Vector3d sceneNormal(Eigen::Vector3d world, double turntableDeg);

// World y of the turntable top, where the pedestal (and a calibration board)
// stands.
double turntableTopY();

// Centre and radius (mm) of a sphere that holds the object at any angle.
Eigen::Vector3d objectBoundCentre();
double objectBoundRadius();

// Casts the ray origin + t * dir (dir of unit length) against the turned
// object by sphere tracing.  Returns the distance t of the first surface
// point, or a negative value when the ray misses.
double castRay(Eigen::Vector3d origin, Eigen::Vector3d dir, double turntableDeg);

// The object as text: one primitive a line with its parameters in mm, then
// the colour of each part.
std::string objectDescription();

// The surface colour (reflectance factor per channel, red green blue, 0..1)
// of the object part nearest an object-frame point: a neutral grey pedestal
// and mildly tinted horse parts, light enough that the stripe colours still
// decode.  The rendered albedo is 0.9 times this.
Eigen::Vector3d objectTint(Eigen::Vector3d objectPoint);
// The same for a world point of the object turned by turntableDeg.
Eigen::Vector3d sceneTint(Eigen::Vector3d world, double turntableDeg);

}  // namespace tools
