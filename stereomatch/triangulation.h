// Ray triangulation: the midpoint of the shortest segment between the viewing
// rays of two pixels, in world coordinates.
//
// Pixel (x, y) is (column, buffer row), buffer row 0 at the bottom; its
// viewing direction in the camera frame is (x - cx, y - cy, -f).  R takes
// world directions into the camera frame; eye is the camera centre (w = 1).
#pragma once

#include "calibration.h"
#include "matrix.h"
#include "vector.h"

// Midpoint of the common perpendicular of ray A (pixel xa, ya; focal fa;
// rotation Ra; centre eyeA; principal point cxa, cya) and ray B, in world
// coordinates (w of eyeA).  *erro = 1 when the rays pass too far apart
// (|c.z| above a tenth of |(c.x, c.y)| in the solve eye = c.x pa + c.y pb + c.z n;
// then "ERRO:  RAIOS MUITO SEPARADOS\n" is printed), when they are (nearly)
// parallel (|pa x pb|^2 below 1e-8: no point) or when any value of the
// solution is not finite (no message for these two); otherwise 0.
Vector triangulateRays(double xa, double ya, double fa, Matrix4 Ra, Vector eyeA, double cxa,
                       double cya, double xb, double yb, double fb, Matrix4 Rb, Vector eyeB,
                       double cxb, double cyb, int *erro);

// triangulateRays without the console message: *tooFarApart tells whether
// it would have been printed.  For callers that order messages themselves.
Vector triangulateRaysQuiet(double xa, double ya, double fa, Matrix4 Ra, Vector eyeA,
                            double cxa, double cya, double xb, double yb, double fb,
                            Matrix4 Rb, Vector eyeB, double cxb, double cyb, int *erro,
                            bool *tooFarApart);

// World point of camera A's pixel (xA, yA) and camera B's pixel (xB, yB),
// with each camera's focal, rotation (the 4x4 one), eye and principal point
// (width / 2, height / 2 in integer arithmetic) taken from its record.
// A failed triangulation (see triangulateRays) returns z = -1.0.
Vector reconstructPixelPair(double xB, double yB, double xA, double yA, Camera cameraB,
                            Camera cameraA);

// reconstructPixelPair without the console message (see triangulateRaysQuiet).
Vector reconstructPixelPairQuiet(double xB, double yB, double xA, double yA,
                                 const Camera &cameraB, const Camera &cameraA,
                                 bool *tooFarApart);
