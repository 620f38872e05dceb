/*
 * Formats vectors, matrices and quaternions as labelled text through C stdio, picking matrix rows
 * straight out of the column-major array.
 */
#include "geometry/print.h"

namespace geometry {

void vecPrint(const char *label, Vector v) { printf("%s, [%g,%g,%g,%g]\n", label, v.x, v.y, v.z, v.w); }

void matPrint(const char *label, Matrix4 m) {
  printf("%s\n", label);
  // Rows in mathematical order: one element from each stored column.
  for (int r = 0; r < 4; ++r) printf(" |%.4f %.4f %.4f %.4f|\n", m.m[r], m.m[4 + r], m.m[8 + r], m.m[12 + r]);
}

// The elements of a row lie 4 apart in storage: row 1 is m[1], m[5], m[9], m[13].
void matWrite(FILE *stream, const char *label, Matrix4 m) {
  fprintf(stream, "%s\n", label);
  for (int r = 0; r < 4; ++r)
    fprintf(stream, " %.4f %.4f %.4f %.4f\n", m.m[r], m.m[4 + r], m.m[8 + r], m.m[12 + r]);
}

void quatPrint(const char *label, Quaternion q) { printf("%s, [%g,%g,%g,%g]\n", label, q.x, q.y, q.z, q.s); }

}  // namespace geometry
