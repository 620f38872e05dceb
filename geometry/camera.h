// Camera geometry with its frames in the types: a camera's pose, its pinhole,
// and the two pixel frames the reconstruction works in.
//
//   world   millimetres, the frame of the calibration files
//   camera  camera point = camFromWorld * (world point - centreWorld); the
//           camera looks along its own -z axis, x to the right, y up
//   buffer  (column, buffer row), row 0 the BOTTOM row of the picture, so y
//           grows upward like the camera's y: the frame of an ImageBuffer
//           and of the triangulation
//   search  (column, H - buffer row), H the search height (camera 2's image
//           height for both cameras): the frame of the epipolar lines
#pragma once

#include "geometry/matrix.h"
#include "geometry/vector.h"

namespace geometry {

// Where a camera stands and how it is turned.  camFromWorld is a rotation in
// the upper-left block of a Matrix4 whose fourth row and column are the
// identity's; centreWorld is the camera centre in world coordinates, w = 1.
// By default the camera stands at the origin with the world's axes.
struct Pose {
  Matrix4 camFromWorld = matIdentity();
  Vector centreWorld = Vector{0, 0, 0, 1};
};

// The pinhole of a camera: focal length in pixels, principal point in buffer
// coordinates, image size in pixels.
struct Pinhole {
  double focalPx = 0;
  double cx = 0, cy = 0;
  int width = 0, height = 0;
};

// A camera's lens distortion between its ideal pinhole and its photographs:
// OpenCV's coefficients and the photograph's principal point as an OpenCV
// image point (the model and its functions are in geometry/lens.h).  All zero
// is no lens: the photographs are the pinhole's own pictures.
struct Lens {
  double k1 = 0, k2 = 0, p1 = 0, p2 = 0, k3 = 0;
  double cu = 0, cv = 0;      // the photograph's principal point, OpenCV image point (pixels)
  int width = 0, height = 0;  // the photographs' size
};

// A camera, the one type every module holds one in: where it stands (pose),
// its pinhole and its lens.  Cameras that see undistorted pictures (the
// reconstruction's, whose stripe-code images are already undistorted onto
// the pinhole) have no lens.
struct Camera {
  Pose pose;
  Pinhole pinhole;
  Lens lens;
};

// A camera as its calibration file gives it.  The file gives the rotation
// twice and the computations take different ones: `camera` carries the pose
// of values 17-32 (double), which serves the triangulation of every pixel
// pair; epipolarPose, of values 1-9 (single precision), serves the epipolar
// geometry and the fixed check pair.  Both are centred on the file's camera
// centre; the camera has no lens.
struct CalibratedCamera {
  Camera camera;
  Pose epipolarPose;
};

// The pose whose world-to-camera rotation has the rows camFromWorldRows
// (element [i][j]: row i, column j) and whose centre is centreWorld (w = 1).
Pose poseFromRows(const double camFromWorldRows[3][3], const double centreWorld[3]);

// The pinhole whose principal point is the image centre, (width / 2,
// height / 2) in integer arithmetic.
Pinhole centredPinhole(double focalPx, int width, int height);

// A position in buffer coordinates (column, buffer row; row 0 at the bottom).
struct BufferPixel {
  double x = 0, y = 0;
};

// A position in search coordinates (column, H - buffer row).
struct SearchPixel {
  double x = 0, y = 0;
};

// The one conversion each way, for search height H: y' = H - y, y = H - y'.
SearchPixel toSearch(BufferPixel p, int searchHeight);
BufferPixel toBuffer(SearchPixel p, int searchHeight);

// Viewing direction of buffer position p in the camera frame, not normalised:
// (x - cx, y - cy, -focal), w = 1.
Vector viewingDirection(const Pinhole &k, BufferPixel p);

// The unit direction, in world axes (w = 0), of the viewing ray of buffer
// position p of the camera (k, pose).
Vector viewingRayWorld(const Pinhole &k, const Pose &pose, BufferPixel p);

// The buffer position at which the camera (k, pose) sees world point X, the
// inverse of viewingDirection; false (p unchanged) when X is not in front of
// the camera (camera z >= 0) or the position is not finite.
bool projectToBuffer(const Pinhole &k, const Pose &pose, Vector pointWorld, BufferPixel *p);

// Intrinsic matrix taking camera-frame points to homogeneous search
// coordinates: [[-f, 0, cx], [0, f, H - cy], [0, 0, 1]] in the upper-left
// block, the identity's fourth row and column.
Matrix4 searchIntrinsics(const Pinhole &k, int searchHeight);

}  // namespace geometry
