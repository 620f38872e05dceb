#include "view/view.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <GL/gl.h>
#include <GL/glu.h>

#include "image/image.h"

namespace view {

namespace {

// Where the view looks: point 40 of the frame, or the centroid of a shorter
// list (which has no point 40).  False for an empty list.
bool viewTarget(const CloudFrame &frame, double &x, double &y, double &z) {
  const std::size_t n = frame.count;
  if (n > 40) {
    x = frame.points[40].x;
    y = frame.points[40].y;
    z = frame.points[40].z;
    return true;
  }
  if (n == 0) return false;
  double sx = 0.0, sy = 0.0, sz = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    sx += frame.points[i].x;
    sy += frame.points[i].y;
    sz += frame.points[i].z;
  }
  x = sx / n;
  y = sy / n;
  z = sz / n;
  return true;
}

// The window's redraw callback: the frame the canvas carries.
int drawCarriedFrame(Canvas *canvas) {
  drawCloudFrame(canvas, *static_cast<const CloudFrame *>(canvas->userData));
  return IUP_DEFAULT;
}

}  // namespace

void drawCloudFrame(Canvas *canvas, const CloudFrame &frame) {
  int w = 0, h = 0;
  if (std::sscanf(canvasRasterSize(canvas), "%dx%d", &w, &h) != 2) return;
  // The aspect ratio divides by the height: a canvas without height (a
  // minimised window) has nothing to show.
  if (h <= 0 || w <= 0) return;
  canvasMakeCurrent(canvas);
  glViewport(0, 0, w, h);

  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  gluPerspective(70.0, static_cast<double>(w) / h, 1000.0, 5000.0);

  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  double bx, by, bz;
  if (viewTarget(frame, bx, by, bz)) gluLookAt(frame.eye[0], frame.eye[1], frame.eye[2], bx, by, bz, 0.0, 1.0, 0.0);

  glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);

  const double range = frame.zMax - frame.zMin;
  // An empty range (no point yet, or all points at one z) has no ramp: the
  // middle colour for all.
  const bool hasRange = range > 0.0;
  glPointSize(1.0f);
  glBegin(GL_POINTS);
  for (std::size_t i = 0; i < frame.count; ++i) {
    const geometry::Point3 &p = frame.points[i];
    const double t = hasRange ? (p.z - frame.zMin) / range : 0.5;
    glColor3f(static_cast<float>(t), 0.0f, static_cast<float>(1.0 - t));
    glVertex3f(p.x, p.y, p.z);
  }
  glEnd();
  canvasSwapBuffers(canvas);
}

int closeOnQ(Canvas *, int key) { return key == 113 ? IUP_CLOSE : IUP_DEFAULT; }

bool parseViewSize(const std::string &text, int &width, int &height) {
  int w = 0, h = 0, used = 0;
  if (std::sscanf(text.c_str(), "%dx%d%n", &w, &h, &used) != 2) return false;
  if (used != static_cast<int>(text.size()) || text.find_first_of(" \t+-") != std::string::npos) return false;
  if (w <= 0 || h <= 0 || w > 16384 || h > 16384) return false;
  width = w;
  height = h;
  return true;
}

base::Status showPointCloud(const CloudFrame &frame, int width, int height) {
  const base::Result<Canvas *> made = canvasCreate(width, height, true, "stereomatch point cloud");
  if (!made) return made.status;
  Canvas *canvas = made.value;
  canvas->userData = &frame;
  canvasSetCallbacks(canvas, drawCarriedFrame, closeOnQ);
  canvasMainLoop(canvas);
  canvasDestroy(canvas);
  return base::Status::success();
}

base::Status savePointCloudSnapshot(const CloudFrame &frame, const char *fileName, int width, int height) {
  if (width <= 0 || height <= 0) return base::Status::failure("the snapshot size must be positive");
  const base::Result<Canvas *> made = canvasCreate(width, height, false, "stereomatch snapshot");
  if (!made) return made.status;
  Canvas *canvas = made.value;
  drawCloudFrame(canvas, frame);
  std::vector<unsigned char> rgb;
  const bool read = canvasReadPixels(canvas, rgb);
  canvasDestroy(canvas);
  if (!read) return base::Status::failure("the rendered frame could not be read back");
  std::string why;
  if (!savePng(fileName, rgb.data(), height, width, &why)) return base::Status::failure(why);
  return base::Status::success();
}

}  // namespace view
