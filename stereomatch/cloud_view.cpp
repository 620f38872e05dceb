/*
 * Packs the global cloud, its z range and the eye of camera2 into one frame, then passes that
 * frame to the shared drawing code at each redraw.
 */
#include "stereomatch/cloud_view.h"

#include <algorithm>
#include <cstddef>

#include "stereomatch/calibration.h"
#include "stereomatch/cloud.h"

namespace stereomatch {

view::CloudFrame currentCloudFrame() {
  view::CloudFrame frame;
  // Points into the list's own storage, so adding points or clearing the list while the frame is
  // in use can leave it dangling.
  frame.points = cloudPoints.data();
  // The points the list really holds: the count never reaches past the list.
  frame.count = cloudPointCount <= 0 ? 0 : std::min(static_cast<std::size_t>(cloudPointCount), cloudPoints.size());
  frame.zMin = cloudZMin;
  frame.zMax = cloudZMax;
  frame.eye[0] = camera2.eye.x;
  frame.eye[1] = camera2.eye.y;
  frame.eye[2] = camera2.eye.z;
  return frame;
}

int drawPointCloud(view::Canvas *canvas) {
  view::drawCloudFrame(canvas, currentCloudFrame());
  return view::IUP_DEFAULT;
}

int pointCloudKey(view::Canvas *canvas, int key) { return view::closeOnQ(canvas, key); }

}  // namespace stereomatch
