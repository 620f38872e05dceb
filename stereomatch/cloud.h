// The point list shared between the reconstruction and the point-cloud view.
//
// The reconstruction appends every point it writes to an output file (world
// coordinates, in the order of the files); the view reads the list, its
// count and its z range at every redraw.
#pragma once

#include <vector>

// Three single-precision values: a world point of the cloud, or a pixel
// position with one extra value (column, buffer row, sub-pixel hundredths)
// where the stripe correspondence uses it.
struct Point3 {
  float x, y, z;
};

// The reconstructed points, in the order they were written.
extern std::vector<Point3> cloudPoints;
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
