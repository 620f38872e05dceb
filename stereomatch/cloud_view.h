// The point-cloud view over the globals: drawPointCloud draws cloudPoints
// (world coordinates) as seen from camera2.eye, each point coloured by its z
// from blue (cloudZMin) to red (cloudZMax), through the value view of
// view/view.h.  It keeps no state of its own: every frame reads the list, its
// count, the z range and camera2.eye afresh.
#pragma once

#include "view/canvas.h"
#include "view/view.h"

namespace stereomatch {

// The frame of the globals: cloudPoints (at most cloudPointCount of them),
// cloudZMin / cloudZMax and camera2.eye.
view::CloudFrame currentCloudFrame();

// Redraw callback.  Reads the canvas size, sets the viewport to the whole
// canvas, a 70-degree vertical perspective (near 1000, far 5000 world units)
// and a look from camera2.eye at point 40 of the list (at the list's centroid
// when it holds fewer than 41 points), world +y up; clears to black and draws
// every point, size 1, colour (t, 0, 1 - t) with t = (z - cloudZMin) /
// (cloudZMax - cloudZMin), or t = 0.5 when that range is empty.  Then
// finishes the frame.  A canvas of height 0 is left untouched.  Returns
// IUP_DEFAULT.
int drawPointCloud(view::Canvas *canvas);

// Key callback: IUP_CLOSE for key 113 ('q'), IUP_DEFAULT for any other key.
int pointCloudKey(view::Canvas *canvas, int key);

}  // namespace stereomatch
