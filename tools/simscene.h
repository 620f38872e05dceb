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

#include "simcamera.h"

#include <string>

// Signed distance (mm) from an object-frame point to the object's surface:
// positive outside, negative inside.
double objectDistance(Vec3 objectPoint);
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

// The object as text: one primitive a line with its parameters in mm.
std::string objectDescription();
