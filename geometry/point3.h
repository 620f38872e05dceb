// Three single-precision values: a world point of a reconstructed cloud, or a
// pixel position with one extra value (column, buffer row, sub-pixel
// hundredths) where the stripe correspondence uses it.
#pragma once

namespace geometry {

struct Point3 {
  float x, y, z;
};

}  // namespace geometry
