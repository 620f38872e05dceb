#include "stereomatch/cloud.h"

namespace stereomatch {

std::vector<geometry::Point3> cloudPoints;
int cloudPointCount = 0;
double cloudZMin = 0.0;
double cloudZMax = 0.0;

namespace {

// The range follows the stored (single-precision) value, which is what the
// view colours.  The first point sets both ends: the start values are only
// an empty range, and a cloud lying wholly below z = -1 must not keep -1 as
// its maximum.
void widenRange(long countBefore, float z, double &zMin, double &zMax) {
  if (countBefore == 0 || z < zMin) zMin = z;
  if (countBefore == 0 || z > zMax) zMax = z;
}

geometry::Point3 storedPoint(double x, double y, double z) {
  return geometry::Point3{static_cast<float>(x), static_cast<float>(y), static_cast<float>(z)};
}

}  // namespace

void PointCloud::add(double x, double y, double z) {
  const geometry::Point3 p = storedPoint(x, y, z);
  points.push_back(p);
  widenRange(count, p.z, zMin, zMax);
  ++count;
}

void resetCloud() {
  cloudPoints.clear();
  cloudPointCount = 0;
  cloudZMin = 999999999.0;
  cloudZMax = -1.0;
}

void addCloudPoint(double x, double y, double z) {
  const geometry::Point3 p = storedPoint(x, y, z);
  cloudPoints.push_back(p);
  widenRange(cloudPointCount, p.z, cloudZMin, cloudZMax);
  ++cloudPointCount;
}

}  // namespace stereomatch
