/*
 * Loads what the viewer draws from disk into one ViewedModel. A path to a file goes straight
 * through readPly; a path to a folder leads to the points and mesh files in its output folder,
 * each read by readPly and then joined. The pair check runs between those two reads, so a mesh
 * from another run is left out with a reason instead of being drawn over the wrong points.
 * Failures come back as a reason, with no partial model.
 */
#include "stripescan/view_files.h"

#include <sys/stat.h>

#include <open3d/io/PointCloudIO.h>
#include <open3d/io/TriangleMeshIO.h>
#include <open3d/utility/Logging.h>

#include "scan/layout.h"
#include "scan/model_pair.h"

namespace app {

namespace {

// stat follows symbolic links, so a link to a regular file passes, while a FIFO or directory is
// refused before a reader could block on it.
bool isFile(const std::string &path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool isDir(const std::string &path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Reads one PLY into the model: its triangles into the mesh, its vertices
// into the cloud when it has no triangles.
base::Status readPly(const std::string &path, ViewedModel &into) {
  if (!isFile(path)) return base::Status::failure(path + ": not found");
  // This level is process-wide in Open3D and stays set after the return.
  open3d::utility::SetVerbosityLevel(open3d::utility::VerbosityLevel::Error);
  open3d::geometry::TriangleMesh mesh;
  open3d::io::ReadTriangleMeshOptions options;
  options.print_progress = false;
  // A PLY of points alone has no triangles, so it falls through to the point cloud reader below.
  if (open3d::io::ReadTriangleMesh(path, mesh, options) && !mesh.triangles_.empty()) {
    into.mesh.vertices = mesh.vertices_;
    into.mesh.normals = mesh.vertex_normals_;
    // Open3D keeps colours in 0..1 and the model in 0..255: 0.5 becomes 127.5.
    for (const Eigen::Vector3d &c : mesh.vertex_colors_) into.mesh.colours.push_back(255.0 * c);
    if (into.mesh.colours.empty()) into.mesh.colours.assign(mesh.vertices_.size(), Eigen::Vector3d(180, 180, 180));
    into.mesh.triangles = mesh.triangles_;
    // Normals must match the vertices one for one; otherwise they are computed from the triangles.
    if (into.mesh.normals.size() != into.mesh.vertices.size()) {
      mesh.ComputeVertexNormals();
      into.mesh.normals = mesh.vertex_normals_;
    }
    return base::Status::success();
  }
  open3d::geometry::PointCloud cloud;
  open3d::io::ReadPointCloudOption pointOptions;
  pointOptions.print_progress = false;
  if (!open3d::io::ReadPointCloud(path, cloud, pointOptions) || cloud.points_.empty())
    return base::Status::failure(path + ": no points or triangles could be read");
  into.cloud.points = cloud.points_;
  into.cloud.normals = cloud.normals_;
  for (const Eigen::Vector3d &c : cloud.colors_) into.cloud.colours.push_back(255.0 * c);
  if (into.cloud.colours.empty()) into.cloud.colours.assign(cloud.points_.size(), Eigen::Vector3d(180, 180, 180));
  return base::Status::success();
}

}  // namespace

base::Result<ViewedModel> readViewedModel(const std::string &path) {
  using R = base::Result<ViewedModel>;
  ViewedModel model;
  if (isDir(path)) {
    const std::string output = path + "/" + scan::kOutputFolder;
    const std::string points = output + "/" + scan::kModelPointsName, mesh = output + "/" + scan::kModelMeshName;
    if (!isFile(points) && !isFile(mesh))
      return R::failure("no model in " + output + " (" + scan::kModelPointsName + ", " + scan::kModelMeshName +
                        "): run stripescan run " + path + " first");
    if (isFile(points))
      if (base::Status s = readPly(points, model); !s) return R::failure(s.reason);
    if (isFile(points) && scan::modelPairSplit(points, mesh)) {
      model.problem = mesh + " is not the mesh of " + points +
                      " (their model_pair tags differ: a scanmerge run was ended between their renames); "
                      "the points only are shown: run stripescan run " + path + " again";
      model.what = points;
      return R::of(std::move(model));
    }
    if (isFile(mesh)) {
      // Read apart from the points: a mesh file without triangles would make readPly overwrite
      // model.cloud and append to its colours.
      ViewedModel withMesh;
      if (base::Status s = readPly(mesh, withMesh); !s) return R::failure(s.reason);
      model.mesh = std::move(withMesh.mesh);
    }
    model.what = isFile(mesh) ? mesh : points;
    return R::of(std::move(model));
  }
  if (base::Status s = readPly(path, model); !s) return R::failure(s.reason);
  // A mesh alone is also drawn as its vertices when points are asked for.
  if (model.cloud.points.empty()) {
    model.cloud.points = model.mesh.vertices;
    model.cloud.normals = model.mesh.normals;
    model.cloud.colours = model.mesh.colours;
  }
  model.what = path;
  return R::of(std::move(model));
}

}  // namespace app
