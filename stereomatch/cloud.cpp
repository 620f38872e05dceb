#include "cloud.h"

std::vector<Point3> cloudPoints;
int cloudPointCount = 0;
double cloudZMin = 0.0;
double cloudZMax = 0.0;

void resetCloud() {
  cloudPoints.clear();
  cloudPointCount = 0;
  cloudZMin = 999999999.0;
  cloudZMax = -1.0;
}

void addCloudPoint(double x, double y, double z) {
  Point3 p = {static_cast<float>(x), static_cast<float>(y), static_cast<float>(z)};
  cloudPoints.push_back(p);
  // The range follows the stored (single-precision) value, which is what the
  // view colours.  The first point sets both ends: the start values are only
  // an empty range, and a cloud lying wholly below z = -1 must not keep -1 as
  // its maximum.
  if (cloudPointCount == 0 || p.z < cloudZMin) cloudZMin = p.z;
  if (cloudPointCount == 0 || p.z > cloudZMax) cloudZMax = p.z;
  ++cloudPointCount;
}
