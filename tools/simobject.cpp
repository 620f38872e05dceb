/*
 * Gives the renderer and the scoring one view of the scanned object, either the built-in shape or
 * a loaded mesh. A null object.mesh selects the built-in functions throughout. objectSceneText
 * writes the choice and the material as key and value lines, and readSceneObject parses them back
 * and reloads the mesh from the truth folder.
 */
#include "tools/simobject.h"

#include "tools/simscene.h"
#include "tools/simtruth.h"
#include "base/regular_file.h"

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>

using Eigen::Vector3d;

namespace tools {

const char *const kTruthMeshName = "object.ply";

ObjectHit castObjectRay(const SimObject &object, Vector3d origin, Vector3d dir, double deg, bool wantNormal) {
  ObjectHit hit;
  if (!object.mesh) {
    hit.t = castRay(origin, dir, deg);
    if (hit.t >= 0 && wantNormal) hit.normal = sceneNormal(origin + hit.t * dir, deg);
    return hit;
  }
  // The ray in the object frame, once, and the normal turned back.
  const MeshHit m = castMeshRay(*object.mesh, turnAboutY(origin, -deg), turnAboutY(dir, -deg));
  // Turning the ray keeps its length, so the distance found in the object frame holds in the world
  // frame too.
  hit.t = m.t;
  if (m.t >= 0) hit.normal = turnAboutY(m.normal, deg);
  return hit;
}

double objectSurfaceDistance(const SimObject &object, Vector3d p) {
  // The absolute value makes the built-in distance unsigned, as meshDistance is.
  return object.mesh ? meshDistance(*object.mesh, p) : std::fabs(objectDistance(p));
}

Vector3d objectColour(const SimObject &object, Vector3d p) {
  const SimMaterial &m = object.material;
  const Vector3d tint = object.mesh ? Vector3d(1, 1, 1) : objectTint(p);
  // Height alone decides, so the low part of a loaded mesh takes the pedestal's albedo too.
  double f = p.y() < kPedestalTopMm ? m.pedestalAlbedo : m.objectAlbedo;
  if (m.textureMm > 0) {
    // With textureMm 10, point (25, 3, 12) lies in cell 2 + 0 + 1 = 3, odd and so darkened. floor
    // puts y = -3 in cell -1; truncation would give 0 and make the cell at the origin twice as
    // wide.
    const long cell = long(std::floor(p.x() / m.textureMm)) + long(std::floor(p.y() / m.textureMm)) +
                      long(std::floor(p.z() / m.textureMm));
    // Compared with 0, not 1, because an odd negative cell gives -1.
    if (cell % 2 != 0) f *= m.textureDark;
  }
  return f * tint;
}

Vector3d objectBoundCentreOf(const SimObject &object) {
  return object.mesh ? object.mesh->boundCentre : objectBoundCentre();
}

double objectBoundRadiusOf(const SimObject &object) {
  return object.mesh ? object.mesh->boundRadius : objectBoundRadius();
}

std::string objectSceneText(const SimObject &o) {
  char b[512];
  // Seventeen significant digits bring each double back exactly when read.
  std::snprintf(b, sizeof b, "object_albedo %.17g\npedestal_albedo %.17g\ntexture_mm %.17g\ntexture_dark %.17g\n",
                o.material.objectAlbedo, o.material.pedestalAlbedo, o.material.textureMm, o.material.textureDark);
  std::string s = std::string(o.mesh ? "object mesh\n" : "object builtin-horse\n") + b;
  if (o.mesh) s += "mesh_source " + o.meshName + "\nmesh_file " + kTruthMeshName + "\n";
  return s;
}

bool readSceneObject(const std::string &truthDir, const std::string &sceneText, SimObject &object,
                     std::string *whyNot) {
  object = SimObject();
  std::istringstream in(sceneText);
  std::string line, kind;
  // Unknown keys are skipped, so the text may hold other scene lines; an absent key keeps its
  // default.
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string key;
    words >> key;
    SimMaterial &m = object.material;
    if (key == "object") words >> kind;
    else if (key == "object_albedo") words >> m.objectAlbedo;
    else if (key == "pedestal_albedo") words >> m.pedestalAlbedo;
    else if (key == "texture_mm") words >> m.textureMm;
    else if (key == "texture_dark") words >> m.textureDark;
    else if (key == "mesh_source") std::getline(words >> std::ws, object.meshName);
  }
  if (kind == "builtin-horse") return true;
  if (kind != "mesh") {
    *whyNot = "unknown object '" + kind + "'";
    return false;
  }
  auto mesh = std::make_shared<SimMesh>();
  // Kept as placed and rendered.
  if (!loadSimMesh(truthDir + "/" + kTruthMeshName, 1.0, false, *mesh, whyNot)) return false;
  // Set only after a successful load, so a failed one leaves mesh null.
  object.mesh = mesh;
  return true;
}

bool readTruthObject(const std::string &truthDir, SimObject &object, std::string *whyNot) {
  object = SimObject();
  const base::Result<std::string> text = base::readRegularFile(truthDir + "/" + kTruthSceneName, 1u << 20);
  if (!text) {
    *whyNot = "missing";
    return false;
  }
  return readSceneObject(truthDir, text.value, object, whyNot);
}

}  // namespace tools
