// The object's colour from the photographs: a stripe pattern and its negative
// add up to plain projector light, so Positivo 1 + Negativo 1 of a set is a
// picture of the object under white light.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <Eigen/Core>

#include "base/status.h"
#include "geometry/lens.h"
#include "model/camera_model.h"

namespace model {

// An 8-bit RGB picture as the image layer stores it: row 0 = bottom.
struct RgbImage {
  int width = 0, height = 0;
  std::vector<unsigned char> rgb;  // (y * width + x) * 3 + channel
};

// Loads a picture through the image layer.  Failure reason: "cannot load PATH".
base::Result<RgbImage> loadRgbImage(const std::string &path);

// Bilinear sample at (u = column, v = buffer row), pixel centres at whole
// numbers; positions outside the picture are clamped to its edge pixels.
// The picture must not be empty.
Eigen::Vector3d sampleBilinear(const RgbImage &image, double u, double v);

// The plain-light colour at (u, v): the two pictures' bilinear samples added
// and clamped to 0..255 per channel.  Both pictures must have one size.
Eigen::Vector3d plainLightColour(const RgbImage &positive, const RgbImage &negative, double u, double v);

// The plain-light colour of the camera's photographs (of the camera's size)
// where it saw the world point: the pinhole's pixel, moved through the
// camera's lens when it has one (isLens), the photographs being as the lens
// bent them (lens.h's photographFromIdeal on the camera's pinhole).  Nothing
// for a point behind the camera.
std::optional<Eigen::Vector3d> colourSeen(const RgbImage &positive, const RgbImage &negative,
                                          const geometry::Camera &camera, const Eigen::Vector3d &pointWorld);

}  // namespace model
