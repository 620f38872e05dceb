// The point-cloud view: draws a frame of a cloud (world coordinates) as seen
// from an eye, each point coloured by its z from blue (the range's low end) to
// red (its high end), on a canvas of canvas.h.  A frame is a value
// (CloudFrame); the view keeps no state of its own.
#pragma once

#include <cstddef>
#include <string>

#include "view/canvas.h"
#include "geometry/point3.h"
#include "base/status.h"

namespace view {

// What a frame of the view shows: `count` points from `points` (world
// coordinates), the z range of the colour ramp and the eye (world) the view
// looks from.  A value: the caller keeps the points alive while it is used.
struct CloudFrame {
  const geometry::Point3 *points = nullptr;
  std::size_t count = 0;
  double zMin = 0, zMax = 0;
  double eye[3] = {0, 0, 0};
};

// Draws one frame: reads the canvas size, sets the viewport to the whole
// canvas, a 70-degree vertical perspective (near 1000, far 5000 world units)
// and a look from frame.eye at point 40 (at the points' centroid when there
// are fewer than 41), world +y up; clears to black and draws every point,
// size 1, colour (t, 0, 1 - t) with t = (z - zMin) / (zMax - zMin), or t =
// 0.5 when that range is empty.  Then finishes the frame.  A canvas of
// height 0 is left untouched.
void drawCloudFrame(Canvas *canvas, const CloudFrame &frame);

// Key callback of the view's window: IUP_CLOSE for key 113 ('q'),
// IUP_DEFAULT for any other key.
int closeOnQ(Canvas *canvas, int key);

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
