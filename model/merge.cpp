/*
 * Undoes the turn point by point into a result sized beforehand, so output i belongs to input i
 * and empty input gives empty output.
 */
#include "model/merge.h"

namespace model {

std::vector<Eigen::Vector3d> toRotationZero(const scan::Turntable &turntable, double angleDeg,
                                            const std::vector<Eigen::Vector3d> &pointsWorld) {
  std::vector<Eigen::Vector3d> out(pointsWorld.size());
  for (size_t i = 0; i < pointsWorld.size(); ++i)
    scan::toRotationZeroPose(turntable, angleDeg, pointsWorld[i].data(), out[i].data());
  return out;
}

}  // namespace model
