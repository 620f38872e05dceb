// The point-cloud view: draws cloudPoints (world coordinates) as seen from
// camera 2's eye, each point coloured by its z from blue (cloudZMin) to red
// (cloudZMax), on a canvas of canvas.h.  drawPointCloud keeps no state of its
// own: every frame reads the list, its count, the z range and camera2.eye
// afresh.  The functions of namespace view take the same data as a value
// (CloudFrame).
#pragma once

#include <cstddef>
#include <string>

#include "canvas.h"
#include "cloud.h"
#include "status.h"

// Redraw callback.  Reads the canvas size, sets the viewport to the whole
// canvas, a 70-degree vertical perspective (near 1000, far 5000 world units)
// and a look from camera2.eye at point 40 of the list (at the list's centroid
// when it holds fewer than 41 points), world +y up; clears to black and draws
// every point, size 1, colour (t, 0, 1 - t) with t = (z - cloudZMin) /
// (cloudZMax - cloudZMin), or t = 0.5 when that range is empty.  Then
// finishes the frame.  A canvas of height 0 is left untouched.  Returns
// IUP_DEFAULT.
int drawPointCloud(Canvas *canvas);

// Key callback: IUP_CLOSE for key 113 ('q'), IUP_DEFAULT for any other key.
int pointCloudKey(Canvas *canvas, int key);

namespace view {

// What a frame of the view shows: `count` points from `points` (world
// coordinates), the z range of the colour ramp and the eye (world) the view
// looks from.  A value: the caller keeps the points alive while it is used.
struct CloudFrame {
  const Point3 *points = nullptr;
  std::size_t count = 0;
  double zMin = 0, zMax = 0;
  double eye[3] = {0, 0, 0};
};

// The frame of the reconstruction's globals: cloudPoints (at most
// cloudPointCount of them), cloudZMin / cloudZMax and camera2.eye.
CloudFrame currentCloudFrame();

// What drawPointCloud draws, for `frame` instead of the globals.
void drawCloudFrame(Canvas *canvas, const CloudFrame &frame);

// Parses a canvas size "WxH" (two positive integers of at most 16384 each,
// nothing else).  Returns false, changing nothing, for anything else.
bool parseViewSize(const std::string &text, int &width, int &height);

// Opens a window of width x height on `frame` and runs it until the key q or
// the window is closed.  Fails, with the reason, when no window can be opened
// (no display, no OpenGL).
base::Status showPointCloud(const CloudFrame &frame, int width, int height);

// Renders one frame of width x height pixels offscreen and writes it to
// fileName as an upright 8-bit RGB PNG (under a temporary name renamed over
// fileName, so a failure never leaves a partial file).  Fails, with the
// reason, when nothing could be rendered or written; fileName is then
// untouched.
base::Status savePointCloudSnapshot(const CloudFrame &frame, const char *fileName, int width, int height);

}  // namespace view
