// Each boundary point against the plane of light it was lit by.
//
// A projected stripe boundary is a plane of light, fixed to the rig while the
// object turns: every true point of boundary k, from every rotation, lies on
// it (in the rig's frame, where the reconstruction wrote them).  A pair the
// reconstruction got wrong (camera 2 saw boundary k on another surface along
// the epipolar line, behind a fin or a leg; or on a row beside the line)
// triangulates to a point of the epipolar plane off the line where plane k
// cuts it, so off plane k.  Such points are dense and consistent runs, which a
// neighbourhood filter keeps; their distance from their own plane gives them
// away.
#pragma once

#include <vector>

#include <Eigen/Core>

#include "model/camera_model.h"
#include "model/colour.h"

namespace model {

constexpr int kNoStripeCode = -1;

// Per point of one rotation (rig frame, as reconstructed): the code of the
// boundary mark in camera 1's vertical stripe-code image that the point was
// made from, i.e. the mark on the row where the point projects whose
// sub-pixel position lies within 0.5 px of the projection; kNoStripeCode
// where there is none (a point between boundaries, a picture of another size
// than the camera's).
std::vector<int> stripeCodesOf(const RgbImage &codeImage, const geometry::Camera &camera1,
                               const std::vector<Eigen::Vector3d> &pointsRig);

struct StripePlaneOptions {
  int minPoints = 20;       // a code with fewer points is not judged
  double floorMm = 0.5;     // the inlier band of a fit is at least this wide
};

// Per point: its distance (mm) from the plane fitted to all points of its
// code (rig frame; the points of every rotation together), NaN where its code
// is kNoStripeCode or has fewer than minPoints points.  Each fit is made
// robust in three rounds: the plane of the points within 3 robust standard
// deviations (1.4826 times the median distance; at least floorMm) of the
// previous round's plane.
std::vector<float> stripePlaneOffsets(const std::vector<Eigen::Vector3d> &pointsRig, const std::vector<int> &codes,
                                      const StripePlaneOptions &options = {});

}  // namespace model
