// Test objects for the simulator with what the built-in horse lacks:
// concavities, thin parts and fine detail.  Each stands on a 50 mm plinth
// (the pedestal, simobject.h), millimetres, y up, about 300 mm across.
//   "cup"     a thin-walled open cup (4 mm wall) with a ring handle
//   "column"  a fluted column: 24 flutes 2 mm deep and rings 1.5 mm deep
//             every 8 mm, under a cap with an overhang
//   "comb"    five 3 mm fins 22 mm apart, a row of 5 mm pins and an arch
#pragma once

#include "tools/simmesh.h"

#include <string>
#include <vector>

namespace tools {

// The names above, in that order.
std::vector<std::string> simShapeNames();
// The shape's vertices and triangles (no ray-casting structure); false for
// an unknown name.
bool makeSimShape(const std::string &name, std::vector<Eigen::Vector3d> &vertices, std::vector<int> &triangles);

}  // namespace tools
