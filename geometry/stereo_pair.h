// Single-precision 3x3 / 3-vector helpers and the fundamental matrix of a
// stereo pair. A 3x3 matrix is float[9] in row order (element (r, k) at 3*r + k),
// a 3-vector is float[3]. Inputs are only read, results go into caller arrays
// that must not alias the inputs. Products accumulate each output element in
// the output array, as a float after every term.
#pragma once

#include "geometry/vector.h"

namespace geometry {

// out = (v.x, v.y, v.z, 1) as floats; v.w is not read.
void vecToFloat4(Vector v, float out[4]);

// out = m * v.
void mat3MulVec3(const float m[9], const float v[3], float out[3]);

// out = a * b.
void mat3Mul(const float a[9], const float b[9], float out[9]);

// dst = transpose of src.
void mat3Transpose(const float src[9], float dst[9]);

// out = [v]x, the matrix with out * u = v x u.
void mat3CrossMatrix(const float v[3], float out[9]);

// out = a + b.
void vec3Add(const float a[3], const float b[3], float out[3]);

// out = k * v.
void vec3Scale(float k, const float v[3], float out[3]);

// Inverse of m into out; returns 1 when eps < |det m|. Otherwise returns 0 and
// out holds the adjugate of m (not divided by the determinant).
int mat3Inverse(const float m[9], float out[9], float eps);

// Fundamental matrix F (pr^T * F * pl = 0) of a camera pair where each camera
// sees world point X at Xc = R * X + T and pixel (f * Xc.x / Xc.z, f * Xc.y / Xc.z)
// relative to its principal point; left camera (Rl, Tl, fl), right (Rr, Tr, fr).
void stereoFundamental(const float Rl[9], const float Tl[3], float fl,
                       const float Rr[9], const float Tr[3], float fr,
                       float F[9]);

}  // namespace geometry
