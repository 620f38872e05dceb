#include "geometry/camera.h"

#include <gtest/gtest.h>

#include "tests/test_util.h"

namespace geometry {

namespace {

using geometry::BufferPixel;
using geometry::Pinhole;
using geometry::Pose;
using geometry::SearchPixel;

TEST(GeometryCamera, CentredPinholeHalvesInIntegers) {
  const Pinhole k = geometry::centredPinhole(927.5, 1023, 767);
  EXPECT_EQ(k.focalPx, 927.5);
  EXPECT_EQ(k.cx, 511.0);
  EXPECT_EQ(k.cy, 383.0);
  EXPECT_EQ(k.width, 1023);
  EXPECT_EQ(k.height, 767);
}

TEST(GeometryCamera, SearchRowsCountFromTheSearchHeight) {
  const SearchPixel s = geometry::toSearch(BufferPixel{12.25, 0}, 480);
  EXPECT_EQ(s.x, 12.25);
  EXPECT_EQ(s.y, 480.0);  // the bottom row is the highest search ordinate
  EXPECT_EQ(geometry::toSearch(BufferPixel{3, 479}, 480).y, 1.0);
  const BufferPixel b = geometry::toBuffer(SearchPixel{7.5, 100.75}, 480);
  EXPECT_EQ(b.x, 7.5);
  EXPECT_EQ(b.y, 379.25);
  const BufferPixel back = geometry::toBuffer(geometry::toSearch(BufferPixel{5, 123.5}, 768), 768);
  EXPECT_EQ(back.x, 5.0);
  EXPECT_EQ(back.y, 123.5);
}

TEST(GeometryCamera, ViewingDirectionLooksAlongMinusZ) {
  const Pinhole k = geometry::centredPinhole(800, 640, 480);
  tests::expectVector(geometry::viewingDirection(k, BufferPixel{320, 240}), vecCreate(0, 0, -800, 1), 0);
  // Right of and above the principal point: +x and +y in the camera frame.
  tests::expectVector(geometry::viewingDirection(k, BufferPixel{330.5, 250}), vecCreate(10.5, 10, -800, 1), 0);
}

// A camera turned about a slanted axis, away from the origin.
const Pinhole kTurned = geometry::centredPinhole(900, 800, 480);
const Pose kTurnedPose{matRotation(25, 0.3, 1, -0.2), vecCreate(100, -50, 2000, 1)};

// The viewing ray of buffer position p in world axes, as long as the
// camera-frame viewing direction (w = 0).
Vector worldDirection(const Pinhole &k, const Pose &pose, BufferPixel p) {
  return vecScale(vecNorm(geometry::viewingDirection(k, p)), geometry::viewingRayWorld(k, pose, p));
}

// A world point on the viewing ray of a buffer position, seen through the
// search intrinsics, lands on that position's search coordinates: the two
// pixel frames and the camera frame agree.
TEST(GeometryCamera, SearchIntrinsicsProjectTheViewingRayOntoItsSearchPixel) {
  const int H = 600;  // the search height need not be this camera's height
  const Pinhole k = kTurned;
  const Pose pose = kTurnedPose;
  for (BufferPixel p : {BufferPixel{0, 0}, BufferPixel{799, 479}, BufferPixel{123.25, 321.5}}) {
    const Vector dirWorld = worldDirection(k, pose, p);
    const Vector X = vecAdd(pose.centreWorld, vecScale(2.5, dirWorld));
    const Vector Xcam = matTransformVector(pose.camFromWorld, vecSub(X, pose.centreWorld));
    const Vector h = matTransformVector(geometry::searchIntrinsics(k, H), vecCreate(Xcam.x, Xcam.y, Xcam.z, 0));
    const SearchPixel want = geometry::toSearch(p, H);
    EXPECT_NEAR(h.x / h.z, want.x, 1e-9);
    EXPECT_NEAR(h.y / h.z, want.y, 1e-9);
  }
}

// projectToBuffer undoes the viewing ray: any point on a position's ray,
// however far, is seen at that position; behind the camera it is not seen.
TEST(GeometryCamera, ProjectionIsTheInverseOfTheViewingRay) {
  const Pinhole k = kTurned;
  const Pose pose = kTurnedPose;
  for (BufferPixel p : {BufferPixel{0, 0}, BufferPixel{799.5, 479}, BufferPixel{123.25, 321.5}}) {
    const Vector dirWorld = worldDirection(k, pose, p);
    for (double along : {0.01, 1.0, 300.0}) {
      BufferPixel seen{-7, -7};
      ASSERT_TRUE(geometry::projectToBuffer(k, pose, vecAdd(pose.centreWorld, vecScale(along, dirWorld)), &seen));
      EXPECT_NEAR(seen.x, p.x, 1e-9);
      EXPECT_NEAR(seen.y, p.y, 1e-9);
    }
    BufferPixel untouched{-7, -7};
    EXPECT_FALSE(geometry::projectToBuffer(k, pose, vecAdd(pose.centreWorld, vecScale(-1, dirWorld)), &untouched));
    EXPECT_FALSE(geometry::projectToBuffer(k, pose, pose.centreWorld, &untouched));
    EXPECT_EQ(untouched.x, -7);
  }
}

}  // namespace

}  // namespace geometry
