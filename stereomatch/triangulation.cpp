#include "triangulation.h"

#include <cmath>
#include <cstdio>

namespace {

bool finite3(Vector v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

}  // namespace

Vector triangulateRaysQuiet(double xa, double ya, double fa, Matrix4 Ra, Vector eyeA,
                            double cxa, double cya, double xb, double yb, double fb,
                            Matrix4 Rb, Vector eyeB, double cxb, double cyb, int *erro,
                            bool *tooFarApart) {
  Vector pa = vecCreate(xa - cxa, ya - cya, -fa, 1);
  Vector pb = vecCreate(xb - cxb, yb - cyb, -fb, 1);
  *erro = 0;
  *tooFarApart = false;
  pa = vecNormalize(pa);
  pb = vecNormalize(pb);
  Matrix4 Rab = matMul(Ra, matTranspose(Rb));
  Vector pb_a = matTransformVector(Rab, pb);
  Vector n = vecCross(pa, pb_a);
  Vector eye = matTransformVector(Ra, vecSub(eyeB, eyeA));
  Matrix4 A = matCreate(pa.x, pb_a.x, n.x, 0,
                        pa.y, pb_a.y, n.y, 0,
                        pa.z, pb_a.z, n.z, 0,
                        0, 0, 0, 1);
  // The solver's determinant is |n|^2; below its 1e-8 limit it returns zero
  // and the "midpoint" would be camera A's centre.  (Nearly) parallel rays
  // give no point.
  double n2 = vecDot(n, n);
  if (!(n2 >= 1e-8) || !(std::fabs(matDeterminant(A)) >= 1e-8)) {
    *erro = 1;
    return eyeA;
  }
  Vector c = matSolve(A, eye);
  Vector Pa = vecAdd(vecScale(c.x, pa), vecScale(c.z / 2, n));
  Vector po = vecAdd(eyeA, matTransformVector(matTranspose(Ra), Pa));
  if ((c.x * c.x + c.y * c.y) * 0.01 < c.z * c.z) {
    *erro = 1;
    *tooFarApart = true;
  } else if (!finite3(c) || !finite3(po)) {
    // A NaN compares false above and would pass as a point.
    *erro = 1;
  }
  return po;
}

Vector triangulateRays(double xa, double ya, double fa, Matrix4 Ra, Vector eyeA, double cxa,
                       double cya, double xb, double yb, double fb, Matrix4 Rb, Vector eyeB,
                       double cxb, double cyb, int *erro) {
  bool tooFar = false;
  Vector po = triangulateRaysQuiet(xa, ya, fa, Ra, eyeA, cxa, cya, xb, yb, fb, Rb, eyeB, cxb,
                                   cyb, erro, &tooFar);
  if (tooFar) std::printf("ERRO:  RAIOS MUITO SEPARADOS\n");
  return po;
}

Vector reconstructPixelPairQuiet(double xB, double yB, double xA, double yA,
                                 const Camera &cameraB, const Camera &cameraA,
                                 bool *tooFarApart) {
  Vector eye_a = vecCreate(cameraA.eye.x, cameraA.eye.y, cameraA.eye.z, 1);
  Vector eye_b = vecCreate(cameraB.eye.x, cameraB.eye.y, cameraB.eye.z, 1);
  int erro = 0;
  Vector pl = triangulateRaysQuiet(xA, yA, cameraA.focal, cameraA.rotation, eye_a,
                                   cameraA.width / 2, cameraA.height / 2, xB, yB,
                                   cameraB.focal, cameraB.rotation, eye_b, cameraB.width / 2,
                                   cameraB.height / 2, &erro, tooFarApart);
  Vector Pw = pl;
  if (erro != 0) Pw.z = -1.0;
  return Pw;
}

Vector reconstructPixelPair(double xB, double yB, double xA, double yA, Camera cameraB,
                            Camera cameraA) {
  bool tooFar = false;
  Vector Pw = reconstructPixelPairQuiet(xB, yB, xA, yA, cameraB, cameraA, &tooFar);
  if (tooFar) std::printf("ERRO:  RAIOS MUITO SEPARADOS\n");
  return Pw;
}
