// makeshapes DIR: writes the simulator's test objects (simshapes.h) as
// DIR/<name>.ply, for scansim --mesh.
#include "tools/simshapes.h"

#include <CLI/CLI.hpp>

#include "base/command_line.h"

#include <cstdio>

// Builds each named shape and writes it before starting the next, so a failure ends the run with 1
// but leaves the earlier files in place.
int main(int argc, char **argv) {
  std::string dir;
  CLI::App app{"Writes the simulator's test objects (cup, column, comb) as PLY meshes into DIR"};
  app.add_option("DIR", dir, "output folder (must exist)")->required();
  if (const int status = base::parseCommandLine(app, argc, argv, "makeshapes"); status >= 0) return status;
  for (const std::string &name : tools::simShapeNames()) {
    // A new mesh each round, so no shape starts with the vertices of the one before.
    tools::SimMesh mesh;
    if (!tools::makeSimShape(name, mesh.vertices, mesh.triangles)) return 1;
    const std::string path = dir + "/" + name + ".ply";
    if (!tools::writeSimMesh(path, mesh)) {
      std::fprintf(stderr, "makeshapes: cannot write %s\n", path.c_str());
      return 1;
    }
    // Three indices make one triangle, hence the division.
    std::fprintf(stderr, "makeshapes: %s: %zu triangles\n", path.c_str(), mesh.triangles.size() / 3);
  }
  return 0;
}
