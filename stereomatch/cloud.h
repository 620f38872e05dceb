// The reconstructed point cloud: the value a reconstruction returns
// (PointCloud), and the globals that the point-cloud view's entry points
// (drawPointCloud) read at every redraw, for callers that fill them with
// resetCloud / addCloudPoint.
#pragma once

#include <vector>

#include "geometry/point3.h"

namespace stereomatch {

// A reconstructed cloud as a value: the points in the order they were
// written (world coordinates), the number written (equal to points.size()
// unless the points were not kept) and the z range of the view's colour
// ramp, which starts empty (999999999.0, -1.0) and widens with every point.
struct PointCloud {
  std::vector<geometry::Point3> points;
  long count = 0;
  double zMin = 999999999.0;
  double zMax = -1.0;

  // Appends one point (world coordinates), counts it and widens the range.
  void add(double x, double y, double z);
  // Counts n points that are not kept.
  void countUnkept(long n) { count += n; }
};

// The reconstructed points, in the order they were written.
extern std::vector<geometry::Point3> cloudPoints;
// Number of points written over the whole run (equals cloudPoints.size()
// unless the run was told not to keep the points).
extern int cloudPointCount;
// The z range that maps to the view's colour ramp.  The run starts them at
// 999999999.0 and -1.0 (resetCloud, an empty range); the first added point
// sets both to its z and every later one widens the range.
extern double cloudZMin;
extern double cloudZMax;

// Empties the list and sets the count to 0 and the range to its start values
// 999999999.0 / -1.0.
void resetCloud();

// Appends one written point (world coordinates), counts it and widens
// cloudZMin / cloudZMax to include its z.
void addCloudPoint(double x, double y, double z);

}  // namespace stereomatch
