// Undoing the turntable: the points of every rotation brought into the pose
// of rotation 000, where the rotations' clouds lie on one object.
#pragma once

#include <vector>

#include <Eigen/Core>

#include "scan/turntable.h"

namespace model {

// The world points of rotation `angleDeg` (as the reconstruction wrote them)
// in the pose of rotation 000: p0 = c + R(-angle, d) (p - c).
std::vector<Eigen::Vector3d> toRotationZero(const scan::Turntable &turntable, double angleDeg,
                                            const std::vector<Eigen::Vector3d> &pointsWorld);

}  // namespace model
