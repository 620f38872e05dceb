/*
 * Builds the matrix that turns a pixel of camera a into a line in camera b, then evaluates such
 * lines. Poses give the essential matrix, inverse intrinsics on both sides make it act on pixels,
 * and the line functions multiply by it. Nothing is stored between calls.
 */
#include "stereomatch/epipolar.h"

namespace stereomatch {

using geometry::matCrossMatrix;
using geometry::matInverse;
using geometry::matMul;
using geometry::Matrix4;
using geometry::matTransformVector;
using geometry::matTranspose;
using geometry::vecCreate;
using geometry::vecSub;
using geometry::Vector;

Matrix4 computeEssential(Matrix4 Ra, Vector eyeA, Matrix4 Rb, Vector eyeB) {
  // The transpose stands in for the inverse, so Ra must be a pure rotation.
  Matrix4 Rba = matMul(Rb, matTranspose(Ra));
  // The baseline is turned into camera a's frame because S multiplies camera-a vectors before Rba
  // does. With identity rotations and eyes at x = -100 and 100 it is (200, 0, 0).
  Vector eye = matTransformVector(Ra, vecSub(eyeB, eyeA));
  Matrix4 S = matCrossMatrix(eye);
  Matrix4 E = matMul(Rba, S);
  return E;
}

Matrix4 computeFundamental(Matrix4 Ka, Matrix4 Ra, Vector eyeA, Matrix4 Kb, Matrix4 Rb,
                           Vector eyeB) {
  Matrix4 E = computeEssential(Ra, eyeA, Rb, eyeB);
  Matrix4 invKa = matInverse(Ka);
  Matrix4 invKbTransp = matTranspose(matInverse(Kb));
  Matrix4 tmp = matMul(invKbTransp, E);
  Matrix4 F = matMul(tmp, invKa);
  return F;
}

Matrix4 fundamentalInSearch(const geometry::Pinhole &ka, const geometry::Pose &a, const geometry::Pinhole &kb,
                            const geometry::Pose &b, int searchHeight) {
  return computeFundamental(geometry::searchIntrinsics(ka, searchHeight), a.camFromWorld, a.centreWorld,
                            geometry::searchIntrinsics(kb, searchHeight), b.camFromWorld, b.centreWorld);
}

Matrix4 intrinsicMatrix(double focal, int width, int height, int Hw) {
  return geometry::searchIntrinsics(geometry::centredPinhole(focal, width, height), Hw);
}

EpipolarLine epipolarLineOf(const Matrix4 &F, geometry::SearchPixel p) {
  // w = 0 keeps F's fourth column out: line.xyz is the 3x3 block times (x, y, 1).
  const Vector line = matTransformVector(F, vecCreate(p.x, p.y, 1, 0));
  return EpipolarLine{line.x, line.y, line.z};
}

void epipolarLine(double x, double y, Matrix4 F, double &a, double &b, double &c) {
  const EpipolarLine line = epipolarLineOf(F, geometry::SearchPixel{x, y});
  a = line.a;
  b = line.b;
  c = line.c;
}

void epipolarLineEnds(double x, double y, Matrix4 F, int width, double &x0, double &y0,
                      double &x1, double &y1) {
  double a, b, c;
  epipolarLine(x, y, F, a, b, c);
  x0 = 0;
  y0 = -(a * 0 + c) / b;
  // Must be set before y1, which reads it; column width lies one past the last pixel column.
  x1 = static_cast<double>(width);
  y1 = -(a * x1 + c) / b;
}

}  // namespace stereomatch
