// The model's mesh in the common exchange formats (STL, OBJ, PLY), written
// with Open3D's writers, for printing and for other programs.
#pragma once

#include <string>

#include "model/model_cloud.h"
#include "base/status.h"

namespace model {

enum class MeshFormat { Stl, Obj, Ply };

// The format named by the path's extension, case aside: ".stl" (binary
// STL, a normal per face), ".obj" (text; vertex colours 0..1 after x y z,
// vertex normals), ".ply" (binary little-endian; double x y z, normals,
// uchar colours, faces).  False for any other name.
bool meshFormatOfPath(const std::string &path, MeshFormat *format);

// "STL", "OBJ" or "PLY".
const char *meshFormatName(MeshFormat format);

// The reason an export path is refused before any work, or "" when it is
// fine: its extension must name a format, and it must not be one of the
// model's own files in the working directory (model_mesh.ply,
// model_points.ply), which are written with it.
std::string exportPathProblem(const std::string &path);

// The bytes of the mesh in `format`: Open3D's writer writes it into a
// private temporary folder under the name `fileName` (the OBJ writer puts
// the name in the file), and the file is read back and removed.  Failure
// reasons: "no temporary folder: ...", "the writer failed", "the mesh has
// no faces".
base::Result<std::string> meshFileBytes(const ModelMesh &mesh, MeshFormat format, const std::string &fileName);

}  // namespace model
