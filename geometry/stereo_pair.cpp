/*
 * Does small fixed-size matrix and vector arithmetic in float and builds the fundamental matrix of
 * two cameras from it. stereoFundamental chains the helpers: relative rotation, baseline,
 * essential matrix, then the inverse focal matrices on either side. No state survives a call, and
 * each intermediate result gets its own local array because the products write their output while
 * still reading their inputs.
 */
#include "geometry/stereo_pair.h"

#include <cmath>

namespace geometry {

void vecToFloat4(Vector v, float out[4]) {
  out[0] = static_cast<float>(v.x);
  out[1] = static_cast<float>(v.y);
  out[2] = static_cast<float>(v.z);
  out[3] = 1.0f;
}

void mat3MulVec3(const float m[9], const float v[3], float out[3]) {
  for (int r = 0; r < 3; ++r) {
    out[r] = 0.0f;
    for (int j = 0; j < 3; ++j) out[r] += m[3 * r + j] * v[j];
  }
}

void mat3Mul(const float a[9], const float b[9], float out[9]) {
  for (int r = 0; r < 3; ++r)
    for (int k = 0; k < 3; ++k) {
      out[3 * r + k] = 0.0f;
      for (int j = 0; j < 3; ++j) out[3 * r + k] += a[3 * r + j] * b[3 * j + k];
    }
}

void mat3Transpose(const float src[9], float dst[9]) {
  for (int r = 0; r < 3; ++r)
    for (int k = 0; k < 3; ++k) dst[3 * k + r] = src[3 * r + k];
}

void mat3CrossMatrix(const float v[3], float out[9]) {
  out[0] = 0.0f;  out[1] = -v[2]; out[2] = v[1];
  out[3] = v[2];  out[4] = 0.0f;  out[5] = -v[0];
  out[6] = -v[1]; out[7] = v[0];  out[8] = 0.0f;
}

void vec3Add(const float a[3], const float b[3], float out[3]) {
  for (int i = 0; i < 3; ++i) out[i] = a[i] + b[i];
}

void vec3Scale(float k, const float v[3], float out[3]) {
  for (int i = 0; i < 3; ++i) out[i] = k * v[i];
}

int mat3Inverse(const float m[9], float out[9], float eps) {
  // Adjugate, row by row.
  out[0] = m[4] * m[8] - m[5] * m[7];
  out[1] = m[2] * m[7] - m[1] * m[8];
  out[2] = m[1] * m[5] - m[2] * m[4];
  out[3] = m[5] * m[6] - m[3] * m[8];
  out[4] = m[0] * m[8] - m[2] * m[6];
  out[5] = m[2] * m[3] - m[0] * m[5];
  out[6] = m[3] * m[7] - m[4] * m[6];
  out[7] = m[1] * m[6] - m[0] * m[7];
  out[8] = m[0] * m[4] - m[1] * m[3];
  // The first row of m times the first column of the adjugate, so no further cofactors are needed.
  // For {2, 1, 0, 1, 3, 1, 0, 1, 4} this is 2 * 11 + 1 * -4 + 0 * 1 = 18.
  float det = m[0] * out[0] + m[1] * out[3] + m[2] * out[6];
  // Strict, so a determinant equal to eps counts as singular; a not-a-number determinant also
  // fails the test and returns 0.
  if (eps < std::fabs(det)) {
    float inv = 1.0f / det;
    for (int i = 0; i < 9; ++i) out[i] *= inv;
    return 1;
  }
  return 0;  // out keeps the adjugate
}

void stereoFundamental(const float Rl[9], const float Tl[3], float fl,
                       const float Rr[9], const float Tr[3], float fr,
                       float F[9]) {
  const float Ml[9] = {fl, 0.0f, 0.0f, 0.0f, fl, 0.0f, 0.0f, 0.0f, 1.0f};
  const float Mr[9] = {fr, 0.0f, 0.0f, 0.0f, fr, 0.0f, 0.0f, 0.0f, 1.0f};
  float Rlt[9], R[9], Rt[9], RtTr[3], Tlneg[3], Tvec[3], T[9], E[9];
  float MlInv[9], MrInv[9], MrInvt[9], EMlInv[9];
  mat3Transpose(Rl, Rlt);
  mat3Mul(Rr, Rlt, R);  // left camera frame -> right camera frame
  mat3Transpose(R, Rt);
  // Eliminating the world point gives Xr = R * (Xl + Tvec) with Tvec = Rt * Tr - Tl, the offset in
  // left camera axes. That is why the cross matrix stands to the right of R in E.
  mat3MulVec3(Rt, Tr, RtTr);
  vec3Scale(-1.0f, Tl, Tlneg);
  vec3Add(Tlneg, RtTr, Tvec);
  mat3CrossMatrix(Tvec, T);
  mat3Mul(R, T, E);  // essential matrix
  // A focal length with square <= 0.1 leaves the adjugate in place; accepted.
  mat3Inverse(Ml, MlInv, 0.1f);
  // The determinant is fr * fr. The adjugate is that factor times the inverse, so for a small
  // nonzero focal length F changes in scale only and the epipolar equation still holds.
  mat3Inverse(Mr, MrInv, 0.1f);
  mat3Transpose(MrInv, MrInvt);
  mat3Mul(E, MlInv, EMlInv);
  mat3Mul(MrInvt, EMlInv, F);
}

}  // namespace geometry
