// The point-cloud view drawn with Mesa's software renderer on a private Xvfb
// display; everything is read back from the GL state and the rendered pixels.
#include "view/view.h"
#include "stereomatch/cloud_view.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include <GL/gl.h>
#include <GL/glu.h>
#include <gtest/gtest.h>

#include "stereomatch/calibration.h"
#include "stereomatch/cloud.h"
#include "image/image.h"
#include "tests/support.h"

using tests::fileExists;
using tests::listDir;
using tests::makeDirs;
using tests::readFile;
using tests::TempDir;
using tests::writeFile;

namespace view {

using stereomatch::addCloudPoint;
using stereomatch::camera2;
using stereomatch::cloudPoints;
using stereomatch::cloudZMax;
using stereomatch::cloudZMin;
using stereomatch::currentCloudFrame;
using stereomatch::drawPointCloud;
using stereomatch::pointCloudKey;
using stereomatch::resetCloud;

namespace {

// Camera 2 sits at z = 3000 and looks down -z onto points near the origin,
// well inside the 1000..5000 depth range of the view.
void placeEye(double x, double y, double z) {
  camera2.eye.x = static_cast<float>(x);
  camera2.eye.y = static_cast<float>(y);
  camera2.eye.z = static_cast<float>(z);
}

Canvas *offscreen(int width, int height) {
  const base::Result<Canvas *> made = canvasCreate(width, height, false, "view test");
  EXPECT_TRUE(made) << made.reason();
  return made.value;
}

struct Matrices {
  GLint viewport[4];
  GLdouble projection[16], modelview[16];
};

Matrices readMatrices() {
  Matrices m;
  glGetIntegerv(GL_VIEWPORT, m.viewport);
  glGetDoublev(GL_PROJECTION_MATRIX, m.projection);
  glGetDoublev(GL_MODELVIEW_MATRIX, m.modelview);
  return m;
}

// Window position of a world point under the matrices of the last frame.
void project(const Matrices &m, double x, double y, double z, double &wx, double &wy) {
  double wz;
  ASSERT_EQ(gluProject(x, y, z, m.modelview, m.projection, m.viewport, &wx, &wy, &wz), GL_TRUE);
}

struct Pixel {
  int r, g, b;
};

Pixel pixelAt(const std::vector<unsigned char> &rgb, int width, int x, int y) {
  const size_t k = (static_cast<size_t>(y) * width + x) * 3;
  return {rgb[k], rgb[k + 1], rgb[k + 2]};
}

// A 7 x 7 grid of points (49, more than 41) in the plane z = zPlane.
void addGrid(double zPlane) {
  for (int j = 0; j < 7; ++j)
    for (int i = 0; i < 7; ++i) addCloudPoint(-300.0 + 100.0 * i, -300.0 + 100.0 * j, zPlane + 10.0 * i);
}

struct ViewportCase {
  int width, height;
  double aspect;
};
void PrintTo(const ViewportCase &c, std::ostream *os) { *os << c.width << "x" << c.height; }

class ViewViewport : public ::testing::TestWithParam<ViewportCase> {};

TEST_P(ViewViewport, CoversCanvasWithSeventyDegreePerspective) {
  const ViewportCase c = GetParam();
  resetCloud();
  addGrid(0.0);
  placeEye(0, 0, 3000);
  Canvas *canvas = offscreen(c.width, c.height);
  ASSERT_NE(canvas, nullptr);
  EXPECT_EQ(drawPointCloud(canvas), IUP_DEFAULT);
  const Matrices m = readMatrices();
  EXPECT_EQ(m.viewport[0], 0);
  EXPECT_EQ(m.viewport[1], 0);
  EXPECT_EQ(m.viewport[2], c.width);
  EXPECT_EQ(m.viewport[3], c.height);
  // gluPerspective: P[0] = f / aspect, P[5] = f = cot(fovy / 2),
  // P[10] = (far + near) / (near - far), P[14] = 2 far near / (near - far).
  const double *p = m.projection;
  EXPECT_NEAR(p[5] / p[0], c.aspect, 1e-6);
  EXPECT_NEAR(p[5], 1.0 / std::tan(35.0 * M_PI / 180.0), 1e-6);
  EXPECT_NEAR(p[14] / (p[10] - 1.0), 1000.0, 1e-6);
  EXPECT_NEAR(p[14] / (p[10] + 1.0), 5000.0, 1e-6);
  canvasDestroy(canvas);
}

INSTANTIATE_TEST_SUITE_P(Cases, ViewViewport,
                         ::testing::Values(ViewportCase{1024, 768, 1.3333333333}, ViewportCase{640, 800, 0.8}),
                         [](const ::testing::TestParamInfo<ViewportCase> &info) {
                           return std::to_string(info.param.width) + "x" + std::to_string(info.param.height);
                         });

// Where the view looks: point 40 of a long list, the centroid of a short one.
struct TargetCase {
  const char *name;
  int points;
};
void PrintTo(const TargetCase &c, std::ostream *os) { *os << c.name; }

class ViewTarget : public ::testing::TestWithParam<TargetCase> {};

TEST_P(ViewTarget, TargetLandsInCentreWithWorldYUp) {
  const TargetCase c = GetParam();
  resetCloud();
  for (int i = 0; i < c.points; ++i) addCloudPoint(7.0 * i - 100.0, 3.0 * (i % 5) + 20.0, -0.5 * i);
  double tx = 0, ty = 0, tz = 0;
  if (c.points > 40) {
    tx = cloudPoints[40].x, ty = cloudPoints[40].y, tz = cloudPoints[40].z;
  } else {
    for (const geometry::Point3 &p : cloudPoints) tx += p.x, ty += p.y, tz += p.z;
    tx /= c.points, ty /= c.points, tz /= c.points;
  }
  placeEye(150, -80, 2500);
  Canvas *canvas = offscreen(200, 100);
  ASSERT_NE(canvas, nullptr);
  drawPointCloud(canvas);
  const Matrices m = readMatrices();
  double wx, wy;
  project(m, tx, ty, tz, wx, wy);
  EXPECT_NEAR(wx, 100.0, 1e-3);
  EXPECT_NEAR(wy, 50.0, 1e-3);
  // Up on the screen is world +y.
  double ux, uy;
  project(m, tx, ty + 10.0, tz, ux, uy);
  EXPECT_NEAR(ux, wx, 1.0);
  EXPECT_GT(uy, wy + 0.1);
  canvasDestroy(canvas);
}

INSTANTIATE_TEST_SUITE_P(Cases, ViewTarget,
                         ::testing::Values(TargetCase{"Point40Of45", 45}, TargetCase{"Point40Of41", 41},
                                           TargetCase{"CentroidOf40", 40}, TargetCase{"CentroidOf1", 1}),
                         [](const ::testing::TestParamInfo<TargetCase> &info) { return info.param.name; });

// Draws the list into a canvas of 128 x 96 and checks that exactly the
// given points are lit, each at its projected pixel with its colour.
struct Expected {
  double x, y, z;
  Pixel colour;
};

void expectPoints(const std::vector<Expected> &points) {
  Canvas *canvas = offscreen(128, 96);
  ASSERT_NE(canvas, nullptr);
  drawPointCloud(canvas);
  const Matrices m = readMatrices();
  std::vector<unsigned char> rgb;
  ASSERT_TRUE(canvasReadPixels(canvas, rgb));
  std::vector<bool> lit(128 * 96, false);
  for (const Expected &e : points) {
    double wx, wy;
    project(m, e.x, e.y, e.z, wx, wy);
    // Keep clear of pixel borders, where rounding could pick either pixel.
    ASSERT_GT(wx - std::floor(wx), 0.01);
    ASSERT_LT(wx - std::floor(wx), 0.99);
    ASSERT_GT(wy - std::floor(wy), 0.01);
    ASSERT_LT(wy - std::floor(wy), 0.99);
    const int px = static_cast<int>(wx), py = static_cast<int>(wy);
    ASSERT_TRUE(px >= 0 && px < 128 && py >= 0 && py < 96) << px << "," << py;
    const Pixel got = pixelAt(rgb, 128, px, py);
    EXPECT_NEAR(got.r, e.colour.r, 1) << "point z " << e.z;
    EXPECT_EQ(got.g, 0) << "point z " << e.z;
    EXPECT_NEAR(got.b, e.colour.b, 1) << "point z " << e.z;
    lit[py * 128 + px] = true;
  }
  int stray = 0;
  for (int y = 0; y < 96; ++y)
    for (int x = 0; x < 128; ++x) {
      const Pixel p = pixelAt(rgb, 128, x, y);
      if (!lit[y * 128 + x] && (p.r | p.g | p.b) != 0) ++stray;
    }
  EXPECT_EQ(stray, 0) << "pixels lit beside the points";
  canvasDestroy(canvas);
}

TEST(ViewColour, RampRunsFromBlueAtMinimumToRedAtMaximum) {
  resetCloud();
  placeEye(0, 0, 3000);
  addCloudPoint(-201.3, 13.7, -100.0);  // cloudZMin: blue
  addCloudPoint(198.2, -47.1, 100.0);   // cloudZMax: red
  addCloudPoint(3.1, 151.9, 0.0);       // halfway
  addCloudPoint(-97.4, -148.6, 50.0);   // three quarters
  expectPoints({{-201.3, 13.7, -100.0, {0, 0, 255}},
                {198.2, -47.1, 100.0, {255, 0, 0}},
                {3.1, 151.9, 0.0, {128, 0, 128}},
                {-97.4, -148.6, 50.0, {191, 0, 64}}});
}

TEST(ViewColour, EmptyRangeDrawsMiddleColour) {
  resetCloud();
  placeEye(0, 0, 3000);
  addCloudPoint(-201.3, 13.7, 20.0);
  addCloudPoint(151.7, 47.2, 20.0);
  ASSERT_EQ(cloudZMin, cloudZMax);
  expectPoints({{-201.3, 13.7, 20.0, {128, 0, 128}}, {151.7, 47.2, 20.0, {128, 0, 128}}});
  // Points in the list while the range still holds its start values.
  cloudZMin = 999999999.0;
  cloudZMax = -1.0;
  expectPoints({{-201.3, 13.7, 20.0, {128, 0, 128}}, {151.7, 47.2, 20.0, {128, 0, 128}}});
}

TEST(ViewColour, LaterPointCoversEarlierOneWithoutDepthTest) {
  resetCloud();
  placeEye(0, 0, 3000);
  // Both on one line of sight from the eye: the near one (red) first, the
  // far one (blue) later; the later one wins the pixel.
  const double nx = 63.3, ny = 41.7, nz = 500.0;
  const double k = 1.5;
  const double fx = k * nx, fy = k * ny, fz = 3000.0 + k * (nz - 3000.0);
  addCloudPoint(nx, ny, nz);
  addCloudPoint(fx, fy, fz);
  addCloudPoint(-150.9, -20.3, 0.0);
  ASSERT_DOUBLE_EQ(cloudZMin, static_cast<float>(fz));
  ASSERT_DOUBLE_EQ(cloudZMax, nz);
  Canvas *canvas = offscreen(128, 96);
  ASSERT_NE(canvas, nullptr);
  drawPointCloud(canvas);
  const Matrices m = readMatrices();
  double ax, ay, bx, by;
  project(m, nx, ny, nz, ax, ay);
  project(m, fx, fy, fz, bx, by);
  ASSERT_EQ(static_cast<int>(ax), static_cast<int>(bx));
  ASSERT_EQ(static_cast<int>(ay), static_cast<int>(by));
  std::vector<unsigned char> rgb;
  ASSERT_TRUE(canvasReadPixels(canvas, rgb));
  const Pixel p = pixelAt(rgb, 128, static_cast<int>(ax), static_cast<int>(ay));
  EXPECT_EQ(p.r, 0);
  EXPECT_EQ(p.b, 255);
  canvasDestroy(canvas);
}

TEST(ViewFrame, EmptyListGivesAllBlackFrame) {
  resetCloud();
  placeEye(0, 0, 3000);
  Canvas *canvas = offscreen(64, 48);
  ASSERT_NE(canvas, nullptr);
  // Start from a white picture, so that the black is the view's doing.
  canvasMakeCurrent(canvas);
  glClearColor(1, 1, 1, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  EXPECT_EQ(drawPointCloud(canvas), IUP_DEFAULT);
  std::vector<unsigned char> rgb;
  ASSERT_TRUE(canvasReadPixels(canvas, rgb));
  ASSERT_EQ(rgb.size(), 64u * 48u * 3u);
  size_t nonBlack = 0;
  for (unsigned char v : rgb) nonBlack += v != 0;
  EXPECT_EQ(nonBlack, 0u);
  canvasDestroy(canvas);
}

TEST(ViewFrame, CanvasWithoutHeightIsLeftUntouched) {
  resetCloud();
  addGrid(0.0);
  placeEye(0, 0, 3000);
  Canvas *canvas = offscreen(64, 0);
  ASSERT_NE(canvas, nullptr);
  canvasMakeCurrent(canvas);
  glViewport(1, 2, 3, 4);
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  EXPECT_EQ(drawPointCloud(canvas), IUP_DEFAULT);
  const Matrices m = readMatrices();
  EXPECT_EQ(m.viewport[0], 1);
  EXPECT_EQ(m.viewport[1], 2);
  EXPECT_EQ(m.viewport[2], 3);
  EXPECT_EQ(m.viewport[3], 4);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(m.projection[i], i % 5 == 0 ? 1.0 : 0.0) << i;
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  canvasDestroy(canvas);
}

TEST(ViewKey, OnlyLowerCaseQCloses) {
  const struct {
    int key, answer;
  } cases[] = {{113, IUP_CLOSE}, {81, IUP_DEFAULT}, {'w', IUP_DEFAULT}, {27, IUP_DEFAULT},
               {0, IUP_DEFAULT},  {-1, IUP_DEFAULT}, {113 + 256, IUP_DEFAULT}};
  for (const auto &c : cases) EXPECT_EQ(pointCloudKey(nullptr, c.key), c.answer) << "key " << c.key;
  EXPECT_EQ(IUP_CLOSE, -3);
  EXPECT_EQ(IUP_DEFAULT, -2);
}

TEST(ViewSize, ParsesWidthByHeight) {
  const struct {
    const char *text;
    bool ok;
    int w, h;
  } cases[] = {{"1024x768", true, 1024, 768}, {"1x1", true, 1, 1},     {"16384x16384", true, 16384, 16384},
               {"0x5", false, 0, 0},          {"5x0", false, 0, 0},     {"16385x10", false, 0, 0},
               {"-4x5", false, 0, 0},         {"4x-5", false, 0, 0},    {"640", false, 0, 0},
               {"640x480x2", false, 0, 0},    {"640X480", false, 0, 0}, {" 640x480", false, 0, 0},
               {"640x480 ", false, 0, 0},     {"", false, 0, 0},        {"+640x480", false, 0, 0}};
  for (const auto &c : cases) {
    int w = -7, h = -7;
    EXPECT_EQ(view::parseViewSize(c.text, w, h), c.ok) << c.text;
    EXPECT_EQ(w, c.ok ? c.w : -7) << c.text;
    EXPECT_EQ(h, c.ok ? c.h : -7) << c.text;
  }
}

TEST(ViewSnapshot, WritesUprightPngOfTheRenderedFrame) {
  resetCloud();
  addGrid(0.0);
  placeEye(0, 0, 3000);
  TempDir dir;
  const std::string file = dir / "cloud.png";
  const base::Status saved = view::savePointCloudSnapshot(currentCloudFrame(), file.c_str(), 96, 64);
  ASSERT_TRUE(saved) << saved.reason;
  EXPECT_EQ(readFile(file).substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
  EXPECT_EQ(listDir(dir.path), std::vector<std::string>{"cloud.png"});

  // The file read back (bottom row first) equals the frame rendered afresh.
  unsigned char *image = nullptr;
  int height = 0, width = 0;
  ASSERT_TRUE(loadImage(file.c_str(), image, height, width));
  EXPECT_EQ(width, 96);
  EXPECT_EQ(height, 64);
  Canvas *canvas = offscreen(96, 64);
  ASSERT_NE(canvas, nullptr);
  drawPointCloud(canvas);
  std::vector<unsigned char> rgb;
  ASSERT_TRUE(canvasReadPixels(canvas, rgb));
  canvasDestroy(canvas);
  ASSERT_EQ(rgb.size(), static_cast<size_t>(width) * height * 3);
  EXPECT_TRUE(std::equal(rgb.begin(), rgb.end(), image));
  size_t lit = 0;
  for (unsigned char v : rgb) lit += v != 0;
  EXPECT_GT(lit, 40u);
  std::free(image);
}

TEST(ViewSnapshot, FailureLeavesExistingFileAlone) {
  resetCloud();
  addGrid(0.0);
  placeEye(0, 0, 3000);
  TempDir dir;
  const view::CloudFrame frame = currentCloudFrame();
  // Into a directory that does not exist.
  base::Status why = view::savePointCloudSnapshot(frame, (dir / "missing/cloud.png").c_str(), 32, 32);
  EXPECT_FALSE(why);
  EXPECT_NE(why.reason.find("missing/cloud.png"), std::string::npos) << why.reason;
  // Over a directory: the rename fails, the directory and its file stay,
  // and no temporary is left behind.
  const std::string target = dir / "cloud.png";
  makeDirs(target);
  writeFile(target + "/keep", "kept");
  why = view::savePointCloudSnapshot(frame, target.c_str(), 32, 32);
  EXPECT_FALSE(why);
  EXPECT_NE(why.reason.find("cloud.png"), std::string::npos) << why.reason;
  EXPECT_EQ(readFile(target + "/keep"), "kept");
  EXPECT_EQ(listDir(dir.path), std::vector<std::string>{"cloud.png"});
  // A size without area renders nothing.
  why = view::savePointCloudSnapshot(frame, (dir / "flat.png").c_str(), 0, 32);
  EXPECT_FALSE(why);
  EXPECT_FALSE(why.reason.empty());
  EXPECT_FALSE(fileExists(dir / "flat.png"));
}

// A frame passed as a value draws what the globals draw when they hold the
// same points, and nothing of the globals enters it.
TEST(ViewFrame, AValueFrameDrawsLikeTheGlobals) {
  resetCloud();
  addGrid(0.0);
  placeEye(0, 0, 3000);
  Canvas *canvas = offscreen(64, 48);
  ASSERT_NE(canvas, nullptr);
  drawPointCloud(canvas);
  std::vector<unsigned char> fromGlobals, fromValue, afterReset;
  ASSERT_TRUE(canvasReadPixels(canvas, fromGlobals));

  const std::vector<geometry::Point3> points(cloudPoints.begin(), cloudPoints.end());
  view::CloudFrame frame;
  frame.points = points.data();
  frame.count = points.size();
  frame.zMin = cloudZMin;
  frame.zMax = cloudZMax;
  frame.eye[2] = 3000;
  resetCloud();
  placeEye(500, 500, -3000);  // the globals now describe another view
  view::drawCloudFrame(canvas, frame);
  ASSERT_TRUE(canvasReadPixels(canvas, fromValue));
  EXPECT_TRUE(fromValue == fromGlobals);
  size_t lit = 0;
  for (unsigned char v : fromValue) lit += v != 0;
  EXPECT_GT(lit, 40u);

  drawPointCloud(canvas);  // the emptied globals draw a black frame
  ASSERT_TRUE(canvasReadPixels(canvas, afterReset));
  EXPECT_TRUE(std::all_of(afterReset.begin(), afterReset.end(), [](unsigned char v) { return v == 0; }));
  canvasDestroy(canvas);
}

}  // namespace

}  // namespace view
