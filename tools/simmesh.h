// A triangle mesh as the simulator's object: read from PLY, OBJ or STL,
// scaled and set on the turntable top, with a ray caster and an exact
// distance query over it.  Millimetres, in the object frame of simscene.h
// (the world at turntable angle 0: y up, the turntable top at y = 0).
#pragma once

#include "tools/simcamera.h"

#include <memory>
#include <string>
#include <vector>

namespace tools {

struct MeshAccel;  // the ray-casting structure (Embree), built once per mesh

struct SimMesh {
  std::vector<Eigen::Vector3d> vertices;
  std::vector<int> triangles;   // 3 vertex indices each
  std::vector<Eigen::Vector3d> normals;    // unit vertex normals (area-weighted face normals), for smooth shading
  Eigen::Vector3d boundCentre = Eigen::Vector3d::Zero();             // a sphere holding the mesh at any turntable angle
  double boundRadius = 0;
  std::shared_ptr<MeshAccel> accel;
};

// The first surface a ray meets: distance along the ray (negative: a miss)
// and the smooth shading normal there (the vertex normals interpolated),
// turned to face the ray.
struct MeshHit {
  double t = -1;
  Eigen::Vector3d normal = Eigen::Vector3d::Zero();
};

// Builds the mesh from vertices and triangles as they stand (no placing):
// vertex normals, bound, ray-casting structure.  False, with the reason in
// *whyNot, for no triangles, a corner index outside the vertices or a
// coordinate that is not finite.
bool makeSimMesh(std::vector<Eigen::Vector3d> vertices, std::vector<int> triangles, SimMesh &mesh, std::string *whyNot);

// Reads a PLY, OBJ or STL file (Open3D's readers) and scales it by `scale`;
// with `place`, moves it so that its lowest point rests on the turntable top
// (y = 0) with its bounding box centred on the turntable axis (x = z = 0),
// the coordinates then rounded to single precision (as writeSimMesh keeps
// them).  False, with the reason in *whyNot, for an unreadable file.
bool loadSimMesh(const std::string &path, double scale, bool place, SimMesh &mesh, std::string *whyNot);

// Writes the mesh (vertices and triangles, float coordinates) as a binary
// PLY; false when writing failed.
bool writeSimMesh(const std::string &path, const SimMesh &mesh);

// The first hit of the ray origin + t * dir (dir of unit length, object
// frame), t > 0.  Embree finds the triangle; the distance is then solved
// again in double precision on that triangle.
MeshHit castMeshRay(const SimMesh &mesh, Eigen::Vector3d origin, Eigen::Vector3d dir);

// Exact distance from an object-frame point to the nearest point of any
// triangle (unsigned).
double meshDistance(const SimMesh &mesh, Eigen::Vector3d point);

}  // namespace tools
