// Labelled console dumps of Vectors, matrices and quaternions for inspection.
// Output errors are not checked and no stream is flushed or closed.
#pragma once

#include <cstdio>

#include "geometry/matrix.h"
#include "geometry/quaternion.h"
#include "geometry/vector.h"

namespace geometry {

// One line on standard output: "label, [x,y,z,w]" with %g conversions.
void vecPrint(const char *label, Vector v);

// Five lines on standard output: the label, then each row r (0 to 3) as
// " |m(r,0) m(r,1) m(r,2) m(r,3)|" with four decimals.
void matPrint(const char *label, Matrix4 m);

// Five lines on stream: the label, then each row as " a b c d" with four
// decimals (no bars).
void matWrite(FILE *stream, const char *label, Matrix4 m);

// One line on standard output: "label, [x,y,z,s]", the scalar part last.
void quatPrint(const char *label, Quaternion q);

}  // namespace geometry
