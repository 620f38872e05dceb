// The object a simulated scan photographs: the built-in horse on its
// pedestal (simscene.h) or a triangle mesh (simmesh.h), with its material.
// Object-frame and world points as in simscene.h (world = the object turned
// about the y axis by the turntable angle).
#pragma once

#include "tools/simmesh.h"

#include <memory>
#include <string>

namespace tools {

// Reflectance factors on top of the object's own colours: `objectAlbedo`
// for the object, `pedestalAlbedo` for whatever lies below kPedestalTopMm
// (the horse's pedestal; a mesh's base), and optionally a printed texture:
// dark patches in a 3-D checker of `textureMm` cells, reflecting
// `textureDark` of the light.
struct SimMaterial {
  double objectAlbedo = 1, pedestalAlbedo = 1;
  double textureMm = 0;     // 0: no texture
  double textureDark = 0.35;
};
constexpr double kPedestalTopMm = 50;

struct SimObject {
  std::shared_ptr<const SimMesh> mesh;  // null: the built-in horse
  std::string meshName;                 // the mesh file's name, for the scene file
  SimMaterial material;
};

struct ObjectHit {
  double t = -1;  // negative: a miss
  Eigen::Vector3d normal = Eigen::Vector3d::Zero();    // unit outward normal, world frame (when asked for)
};

// The first surface the world ray origin + t * dir meets with the turntable
// at turntableDeg; the normal only when wantNormal.
ObjectHit castObjectRay(const SimObject &object, Eigen::Vector3d origin, Eigen::Vector3d dir, double turntableDeg,
                        bool wantNormal);
// Unsigned distance (mm) from an object-frame point to the object's surface.
double objectSurfaceDistance(const SimObject &object, Eigen::Vector3d objectPoint);
// The colour (reflectance per channel, 0..1) at an object-frame point:
// the part's tint times the material.
Eigen::Vector3d objectColour(const SimObject &object, Eigen::Vector3d objectPoint);
// A sphere (world frame) that holds the object at any turntable angle.
Eigen::Vector3d objectBoundCentreOf(const SimObject &object);
double objectBoundRadiusOf(const SimObject &object);

// The lines describing the object in the truth folder's scene file, and
// the file the mesh is kept in beside it (object frame) for scoring.
extern const char *const kTruthMeshName;
std::string objectSceneText(const SimObject &object);
// Reads the object back from a truth folder: the scene file's lines (as
// read into `sceneText`) and, for a mesh, kTruthMeshName.  False, with the
// reason in *whyNot, when the object is unknown or its mesh unreadable.
bool readSceneObject(const std::string &truthDir, const std::string &sceneText, SimObject &object,
                     std::string *whyNot);
// The same from the truth folder's scene file; *whyNot is "missing" when
// there is no scene file.
bool readTruthObject(const std::string &truthDir, SimObject &object, std::string *whyNot);

}  // namespace tools
