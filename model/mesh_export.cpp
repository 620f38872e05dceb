/*
 * Turns a mesh into the bytes of an STL, OBJ or PLY file and vets the path it is to be exported
 * to. The path check runs on the name alone and relies on the same extension lookup that picks the
 * format. The conversion goes through Open3D, whose writers want a file on disk, so the bytes take
 * a detour through a temporary folder that lives no longer than the call. Nothing here writes to
 * the export path itself; the caller gets the bytes or a reason for failure.
 */
#include "model/mesh_export.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

#include <open3d/geometry/TriangleMesh.h>
#include <open3d/io/TriangleMeshIO.h>

#include "scan/layout.h"

namespace model {

// Looks at the last path component alone, so the dot in "v1.2/model" is not taken for an
// extension. *format is left untouched when the result is false.
bool meshFormatOfPath(const std::string &path, MeshFormat *format) {
  const size_t slash = path.find_last_of('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const size_t dot = name.find_last_of('.');
  if (dot == std::string::npos || dot == 0) return false;  // "stl" or ".stl" names no model
  std::string ext = name.substr(dot + 1);
  // The cast matters: tolower is undefined for negative values, which a plain char of a non-ASCII
  // name can hold.
  for (char &c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
  if (ext == "stl") *format = MeshFormat::Stl;
  else if (ext == "obj") *format = MeshFormat::Obj;
  else if (ext == "ply") *format = MeshFormat::Ply;
  else return false;
  return true;
}

const char *meshFormatName(MeshFormat format) {
  switch (format) {
    case MeshFormat::Stl: return "STL";
    case MeshFormat::Obj: return "OBJ";
    case MeshFormat::Ply: return "PLY";
  }
  return "?";
}

std::string exportPathProblem(const std::string &path) {
  MeshFormat format;
  // Tested ahead of the format, or "out/" would be reported as an unknown format instead of a
  // missing name.
  if (path.empty() || path.back() == '/') return "expected a file name, got \"" + path + "\"";
  if (!meshFormatOfPath(path, &format))
    return "unknown format of " + path + ": the name must end in .stl, .obj or .ply";
  // The model's own files in the working directory are written beside the
  // export, in their own format.
  const std::filesystem::path file(path);
  std::error_code error;
  // A bare name has an empty parent, hence the "."; resolving both folders makes
  // "./model_points.ply" match as well as "model_points.ply".
  const std::filesystem::path folder =
      std::filesystem::weakly_canonical(file.has_parent_path() ? file.parent_path() : ".", error);
  const std::filesystem::path here = std::filesystem::weakly_canonical(".", error);
  for (const char *own : {scan::kModelMeshName, scan::kModelPointsName})
    if (file.filename() == own && folder == here)
      return path + " is the model's own file: export under another name";
  return "";
}

namespace {

// A folder of its own under the system's temporary folder, removed with
// everything in it when this goes.
struct PrivateFolder {
  std::string path;
  ~PrivateFolder() {
    std::error_code ignored;
    if (!path.empty()) std::filesystem::remove_all(path, ignored);
  }
};

}  // namespace

base::Result<std::string> meshFileBytes(const ModelMesh &mesh, MeshFormat format, const std::string &fileName) {
  using Bytes = base::Result<std::string>;
  if (mesh.triangles.empty()) return Bytes::failure("the mesh has no faces");
  std::error_code error;
  const std::filesystem::path tmp = std::filesystem::temp_directory_path(error);
  if (error) return Bytes::failure("no temporary folder: " + error.message());
  // mkdtemp overwrites the six X's in place, so this string holds the real folder name afterwards.
  std::string pattern = (tmp / "scanmerge-export-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) return Bytes::failure("no temporary folder: " + std::string(std::strerror(errno)));
  // Held from here on so that each later return, failures included, removes the folder.
  const PrivateFolder folder{pattern};

  open3d::geometry::TriangleMesh out;
  out.vertices_ = mesh.vertices;
  out.triangles_ = mesh.triangles;
  if (mesh.normals.size() == mesh.vertices.size()) out.vertex_normals_ = mesh.normals;
  // Colours go from 0..255 to 0..1, clamped: 160 becomes about 0.627, 260 becomes 1.
  if (mesh.colours.size() == mesh.vertices.size())
    for (const Eigen::Vector3d &c : mesh.colours) out.vertex_colors_.push_back((c / 255.0).cwiseMax(0.0).cwiseMin(1.0));
  const std::string base = std::filesystem::path(fileName).filename().string();
  const std::string file = folder.path + "/" + (base.empty() ? std::string("model") : base);
  bool written = false;
  switch (format) {
    case MeshFormat::Stl:
      // STL holds a normal per face and nothing per vertex.
      out.ComputeTriangleNormals(true);
      written = open3d::io::WriteTriangleMeshToSTL(file, out, false, false, false, false, false, false);
      break;
    case MeshFormat::Obj:
      written = open3d::io::WriteTriangleMeshToOBJ(file, out, false, false, true, true, false, false);
      break;
    case MeshFormat::Ply:
      written = open3d::io::WriteTriangleMeshToPLY(file, out, false, false, true, true, false, false);
      break;
  }
  if (!written) return Bytes::failure("the writer failed");
  std::ifstream in(file, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A file that did not open sets the fail bit without the end-of-file bit, which is caught here.
  if (!in.good() && !in.eof()) return Bytes::failure("the writer's file could not be read back");
  return Bytes::of(std::move(bytes));
}

}  // namespace model
