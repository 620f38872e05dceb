// The model as plain values passed between the stages of scanmerge: a point
// cloud and a triangle mesh in the pose of rotation 000 (world mm).
#pragma once

#include <cstdint>
#include <vector>

#include <Eigen/Core>

namespace model {

struct ModelCloud {
  std::vector<Eigen::Vector3d> points;   // pose of rotation 000, mm
  std::vector<Eigen::Vector3d> normals;  // unit, toward the cameras that saw the point; empty until estimated
  std::vector<Eigen::Vector3d> colours;  // red, green, blue, 0..255; empty until sampled
  std::vector<int> source;               // per point: index of its rotation in the run's rotation list
  // Per point: 1 where camera 1's pixel was a decoded stripe boundary, 0
  // where it lay between two (a dense run's points); empty when the cloud
  // holds boundary points only.
  std::vector<std::uint8_t> boundary;
  // Per point: its distance (mm) from the plane of light of its stripe
  // boundary (stripe_plane.h), NaN where not judged; empty when not measured.
  std::vector<float> planeOffset;
};

struct ModelMesh {
  std::vector<Eigen::Vector3d> vertices;  // pose of rotation 000, mm
  std::vector<Eigen::Vector3d> normals;   // unit, one per vertex
  std::vector<Eigen::Vector3d> colours;   // 0..255, one per vertex
  std::vector<Eigen::Vector3i> triangles; // vertex indices, anticlockwise seen from outside
};

// Whether the cloud holds points between boundaries (boundary[i] == 0).
bool holdsDensePoints(const ModelCloud &cloud);

// Keeps the points whose keep[i] is true (all per-point arrays together).
ModelCloud selectPoints(const ModelCloud &cloud, const std::vector<bool> &keep);

}  // namespace model
