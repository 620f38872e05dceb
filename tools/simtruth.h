// Ground-truth files of a simulated scan (DIR/truth/), little-endian binary.
//
// "camC_rotAAA.pts": the world point (mm) at the centre of every pixel of
// camera C at rotation angle AAA that sees the object: magic "SIMPTS1\n",
// int32 width, height, count, then count records of uint32 pixel index
// (buffer row * width + column) and float32 x, y, z.
// "camC_rotAAA_vertical.crs" / "_horizontal.crs": the exact crossings of the
// projected stripe boundaries with the scan lines the decoder walks (rows for
// vertical stripes, columns for horizontal ones): magic "SIMCRS1\n", int32
// count, then count records of int32 scan line, int32 boundary index, float64
// position along the line in pixels (pixel centres at integers).
// "camC_rotAAA_vertical.stc": the exact projector coordinate of the vertical
// stripes at the centre of every lit pixel, in stripe units with boundary k
// (between stripes k and k + 1) at u = k: magic "SIMSTC1\n", int32 width,
// height, count, then count records of uint32 pixel index and float32 u.
#pragma once

#include <string>
#include <vector>

namespace tools {

struct TruthPoint {
  unsigned pixel = 0;  // buffer row * width + column
  float x = 0, y = 0, z = 0;
};

struct TruthCrossing {
  int line = 0;      // buffer row (vertical stripes) or column (horizontal)
  int code = 0;      // boundary index k, between stripes k and k + 1
  double pos = 0;    // column (vertical) or buffer row (horizontal), sub-pixel
};

struct TruthStripeCoordinate {
  unsigned pixel = 0;  // buffer row * width + column
  float u = 0;         // boundary k at u = k
};

// File names inside the truth folder (scan::kTruthFolder), camera 1 or 2,
// angle in degrees; "scene.txt" holds the scene's description.
extern const char *const kTruthSceneName;
std::string truthPointsName(int camera, int angleDeg);
std::string truthCrossingsName(int camera, int angleDeg, bool vertical);
std::string truthStripeCoordinatesName(int camera, int angleDeg);

// Write under a temporary name and rename; false when writing failed.
bool writeTruthPoints(const std::string &path, int width, int height,
                      const std::vector<TruthPoint> &points);
bool writeTruthCrossings(const std::string &path, const std::vector<TruthCrossing> &crossings);
bool writeTruthStripeCoordinates(const std::string &path, int width, int height,
                                 const std::vector<TruthStripeCoordinate> &coordinates);
// Read a file written above; false (outputs cleared) for a missing file, a
// wrong magic, a truncated body or a pixel index outside width * height.
bool readTruthPoints(const std::string &path, int &width, int &height,
                     std::vector<TruthPoint> &points);
bool readTruthCrossings(const std::string &path, std::vector<TruthCrossing> &crossings);
bool readTruthStripeCoordinates(const std::string &path, int &width, int &height,
                                std::vector<TruthStripeCoordinate> &coordinates);

}  // namespace tools
