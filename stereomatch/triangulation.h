// Ray triangulation: the midpoint of the shortest segment between the viewing
// rays of two pixels, in world coordinates.
//
// Pixel (x, y) is (column, buffer row), buffer row 0 at the bottom; its
// viewing direction in the camera frame is (x - cx, y - cy, -f).  R takes
// world directions into the camera frame; eye is the camera centre (w = 1).
#pragma once

#include "stereomatch/calibration.h"
#include "geometry/camera.h"
#include "geometry/matrix.h"
#include "geometry/vector.h"

namespace stereomatch {

// Why two viewing rays gave no point.
enum class RayFailure {
  None,
  TooFarApart,  // |c.z| above a tenth of |(c.x, c.y)| in the solve below
  Degenerate,   // |pa x pb|^2 below 1e-8: (nearly) parallel rays, or a ray that is not a number
  NotFinite,    // a value of the solution is not finite
  Behind,       // the closest points lie behind camera A or camera B (c.x < 0 or c.y > 0)
};

// Two rays intersected: the world point, unless `failure` says there is none.
struct RayIntersection {
  geometry::Vector pointWorld;
  RayFailure failure = RayFailure::None;
};

// The console line the programs print for a TooFarApart pair.
extern const char *const kRaysTooFarApartMessage;  // "ERRO:  RAIOS MUITO SEPARADOS\n"

// What a ray intersection needs of the two cameras alone, worked out once
// for all the pixel pairs of a run.
struct RayPair {
  geometry::Pinhole ka, kb;
  geometry::Vector eyeA;       // camera a's centre, world
  geometry::Matrix4 Rab;       // camera b's frame into camera a's
  geometry::Matrix4 worldFromA;  // camera a's frame into world axes
  geometry::Vector eye;        // camera b's centre in camera a's frame
};

RayPair makeRayPair(const geometry::Pinhole &ka, const geometry::Pose &a, const geometry::Pinhole &kb,
                    const geometry::Pose &b);

// intersectRays below for a pair made once: the same result, bit for bit.
RayIntersection intersectRays(const RayPair &pair, geometry::BufferPixel pa, geometry::BufferPixel pb);

// Midpoint of the common perpendicular of the viewing rays of buffer position
// pa in camera a (pinhole ka, pose a) and pb in camera b, in world
// coordinates: with unit ray directions pa, pb in camera a's frame and
// n = pa x pb, the solve eye = c.x pa + c.y pb + c.z n (eye: b's centre in a's
// frame) gives the point a's centre + (c.x pa + c.z / 2 n) in world axes.
// Prints nothing.  A Degenerate pair returns a's centre.
RayIntersection intersectRays(const geometry::Pinhole &ka, const geometry::Pose &a, geometry::BufferPixel pa,
                              const geometry::Pinhole &kb, const geometry::Pose &b, geometry::BufferPixel pb);

// intersectRays with the camera given as fifteen numbers: ray A (pixel xa, ya;
// focal fa; rotation Ra; centre eyeA; principal point cxa, cya) and ray B.
// Returns the point (a's centre for parallel rays); *erro = 1 for any failure,
// otherwise 0.  A TooFarApart pair prints kRaysTooFarApartMessage (through
// the console-message sink, messages.h); the other failures print nothing.
geometry::Vector triangulateRays(double xa, double ya, double fa, geometry::Matrix4 Ra, geometry::Vector eyeA,
                                 double cxa, double cya, double xb, double yb, double fb, geometry::Matrix4 Rb,
                                 geometry::Vector eyeB, double cxb, double cyb, int *erro);

// World point of camera A's pixel (xA, yA) and camera B's pixel (xB, yB)
// (buffer coordinates), with each camera's pinholeOf and triangulationPose
// (calibration.h).  A failed triangulation returns z = -1.0; a TooFarApart
// pair prints as triangulateRays does.
geometry::Vector reconstructPixelPair(double xB, double yB, double xA, double yA, Camera cameraB, Camera cameraA);

}  // namespace stereomatch
