// The point-cloud view: draws cloudPoints (world coordinates) as seen from
// camera 2's eye, each point coloured by its z from blue (cloudZMin) to red
// (cloudZMax), on a canvas of canvas.h.  The view keeps no state of its own:
// every frame reads the list, its count, the z range and camera2.eye afresh.
#pragma once

#include <string>

#include "canvas.h"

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

// Parses a canvas size "WxH" (two positive integers of at most 16384 each,
// nothing else).  Returns false, changing nothing, for anything else.
bool parseViewSize(const std::string &text, int &width, int &height);

// Opens a window of width x height on the cloud and runs it until the key q
// or the window is closed.  Returns false, with the reason in *whyNot, when
// no window can be opened (no display, no OpenGL).
bool showPointCloud(int width, int height, std::string *whyNot);

// Renders one frame of width x height pixels offscreen and writes it to
// fileName as an upright 8-bit RGB PNG (under a temporary name renamed over
// fileName, so a failure never leaves a partial file).  Returns false, with
// the reason in *whyNot, when nothing could be rendered or written; fileName
// is then untouched.
bool savePointCloudSnapshot(const char *fileName, int width, int height, std::string *whyNot);

