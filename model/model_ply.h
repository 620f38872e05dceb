// PLY files of the model: reading the reconstruction's per-rotation point
// files and writing the model's points and mesh.  Every file is written under
// a temporary name and renamed, so a failure leaves an earlier file whole.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <Eigen/Core>

#include "model/model_cloud.h"
#include "base/status.h"

namespace model {

// Reads the vertices of a binary little-endian PLY whose vertex element has
// float properties x, y and z (other scalar properties and later elements are
// skipped), as the reconstruction writes "correspondencia AAA.ply".  Only a
// regular file is opened (anything else is "not found"), and only its header
// and the vertex rows it declares are read.  Failure reasons: "not found",
// "not a PLY file", "unsupported format FORMAT",
// "malformed header", "no float x, y, z", "truncated", "non-finite value".
// boundary, when not null, receives each vertex's uchar "boundary" property
// (scan::kPlyBoundaryProperty, written by dense runs; any non-zero value
// counts as 1), or is emptied when the file has no such property.
base::Result<std::vector<Eigen::Vector3d>> readPointPly(const std::string &path,
                                                        std::vector<std::uint8_t> *boundary = nullptr);

// The bytes of model_points.ply: binary little-endian, one vertex element
// with float x, y, z, float nx, ny, nz, uchar red, green, blue (colours
// rounded and clamped to 0..255).  Normals and colours missing from the
// cloud are written as zeros.
std::string modelPointsPlyBytes(const ModelCloud &cloud);

// The bytes of model_mesh.ply: the vertex element as above, then a face
// element with "property list uchar int vertex_indices" (three per face).
std::string modelMeshPlyBytes(const ModelMesh &mesh);

// Writes `bytes` under a temporary name beside `path` and renames it over
// `path`.  The reason names the file and the system error.
base::Status writeFileReplacing(const std::string &path, const std::string &bytes);

}  // namespace model
