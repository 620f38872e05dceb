// stripescan view: existing point or model files drawn, nothing computed.
#pragma once

#include <string>

#include "model/model_cloud.h"
#include "base/status.h"

namespace app {

// What a view shows: the points, and the mesh when the file (or the folder's
// model) has one.
struct ViewedModel {
  model::ModelCloud cloud;
  model::ModelMesh mesh;
  std::string what;  // the files read, for the progress line
  std::string problem;  // why a folder's mesh is left out ("" when it is not)
};

// Reads `path`: a PLY file of points or of a mesh, or a scan folder, whose
// model (output/model_points.ply and output/model_mesh.ply) is read.  Fails
// with the reason (and what to do) when there is nothing to show.  A
// folder's mesh whose pair tag differs from the points' (a scanmerge run
// ended between the two renames) is not these points' mesh: only the
// points are shown, and `problem` says why.
base::Result<ViewedModel> readViewedModel(const std::string &path);

}  // namespace app
