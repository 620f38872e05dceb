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
Vec3 turnAboutY(Vec3 p, double deg);
// Signed distance (mm) from an object-frame point to the object's surface:
// positive outside, negative inside.
double objectDistance(Vec3 objectPoint);
// The object-frame point that stands at `world` when the turntable is at
// turntableDeg (the object frame is the world at angle 0).
Vec3 objectPointAt(Vec3 world, double turntableDeg);
// Signed distance from a world point to the object turned by turntableDeg.
double sceneDistance(Vec3 world, double turntableDeg);
// Unit outward surface normal of the turned object near the world point.
Vec3 sceneNormal(Vec3 world, double turntableDeg);

// World y of the turntable top, where the pedestal (and a calibration board)
// stands.
double turntableTopY();

// Centre and radius (mm) of a sphere that holds the object at any angle.
Vec3 objectBoundCentre();
double objectBoundRadius();

// Casts the ray origin + t * dir (dir of unit length) against the turned
// object by sphere tracing.  Returns the distance t of the first surface
// point, or a negative value when the ray misses.
double castRay(Vec3 origin, Vec3 dir, double turntableDeg);

// The object as text: one primitive a line with its parameters in mm, then
// the colour of each part.
std::string objectDescription();

// The surface colour (reflectance factor per channel, red green blue, 0..1)
// of the object part nearest an object-frame point: a neutral grey pedestal
// and mildly tinted horse parts, light enough that the stripe colours still
// decode.  The rendered albedo is 0.9 times this.
Vec3 objectTint(Vec3 objectPoint);
// The same for a world point of the object turned by turntableDeg.
Vec3 sceneTint(Vec3 world, double turntableDeg);

}  // namespace tools
