#include "view.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <GL/gl.h>
#include <GL/glu.h>

#include "calibration.h"
#include "image.h"
#include "cloud.h"

namespace {

// The points the list really holds: the count never reaches past the list.
size_t drawnPointCount() {
  if (cloudPointCount <= 0) return 0;
  return std::min(static_cast<size_t>(cloudPointCount), cloudPoints.size());
}

// Where the view looks: point 40 of the list, or the centroid of a shorter
// list (which has no point 40).  False for an empty list.
bool viewTarget(double &x, double &y, double &z) {
  const size_t n = drawnPointCount();
  if (n > 40) {
    x = cloudPoints[40].x;
    y = cloudPoints[40].y;
    z = cloudPoints[40].z;
    return true;
  }
  if (n == 0) return false;
  double sx = 0.0, sy = 0.0, sz = 0.0;
  for (size_t i = 0; i < n; ++i) {
    sx += cloudPoints[i].x;
    sy += cloudPoints[i].y;
    sz += cloudPoints[i].z;
  }
  x = sx / n;
  y = sy / n;
  z = sz / n;
  return true;
}

}  // namespace

int drawPointCloud(Canvas *canvas) {
  int w = 0, h = 0;
  if (std::sscanf(canvasRasterSize(canvas), "%dx%d", &w, &h) != 2) return IUP_DEFAULT;
  // The aspect ratio divides by the height: a canvas without height (a
  // minimised window) has nothing to show.
  if (h <= 0 || w <= 0) return IUP_DEFAULT;
  canvasMakeCurrent(canvas);
  glViewport(0, 0, w, h);

  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  gluPerspective(70.0, static_cast<double>(w) / h, 1000.0, 5000.0);

  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  double bx, by, bz;
  if (viewTarget(bx, by, bz)) {
    const double ax = camera2.eye.x, ay = camera2.eye.y, az = camera2.eye.z;
    gluLookAt(ax, ay, az, bx, by, bz, 0.0, 1.0, 0.0);
  }

  glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);

  const double range = cloudZMax - cloudZMin;
  // An empty range (no point yet, or all points at one z) has no ramp: the
  // middle colour for all.
  const bool hasRange = range > 0.0;
  glPointSize(1.0f);
  glBegin(GL_POINTS);
  const size_t n = drawnPointCount();
  for (size_t i = 0; i < n; ++i) {
    const Point3 &p = cloudPoints[i];
    const double t = hasRange ? (p.z - cloudZMin) / range : 0.5;
    glColor3f(static_cast<float>(t), 0.0f, static_cast<float>(1.0 - t));
    glVertex3f(p.x, p.y, p.z);
  }
  glEnd();
  canvasSwapBuffers(canvas);
  return IUP_DEFAULT;
}

int pointCloudKey(Canvas *, int key) { return key == 113 ? IUP_CLOSE : IUP_DEFAULT; }

bool parseViewSize(const std::string &text, int &width, int &height) {
  int w = 0, h = 0, used = 0;
  if (std::sscanf(text.c_str(), "%dx%d%n", &w, &h, &used) != 2) return false;
  if (used != static_cast<int>(text.size()) || text.find_first_of(" \t+-") != std::string::npos) return false;
  if (w <= 0 || h <= 0 || w > 16384 || h > 16384) return false;
  width = w;
  height = h;
  return true;
}

bool showPointCloud(int width, int height, std::string *whyNot) {
  Canvas *canvas = canvasCreate(width, height, true, "stereomatch point cloud", whyNot);
  if (!canvas) return false;
  canvasSetCallbacks(canvas, drawPointCloud, pointCloudKey);
  canvasMainLoop(canvas);
  canvasDestroy(canvas);
  return true;
}

bool savePointCloudSnapshot(const char *fileName, int width, int height, std::string *whyNot) {
  if (width <= 0 || height <= 0) {
    if (whyNot) *whyNot = "the snapshot size must be positive";
    return false;
  }
  Canvas *canvas = canvasCreate(width, height, false, "stereomatch snapshot", whyNot);
  if (!canvas) return false;
  drawPointCloud(canvas);
  std::vector<unsigned char> rgb;
  const bool read = canvasReadPixels(canvas, rgb);
  canvasDestroy(canvas);
  if (!read) {
    if (whyNot) *whyNot = "the rendered frame could not be read back";
    return false;
  }
  return savePng(fileName, rgb.data(), height, width, whyNot);
}
