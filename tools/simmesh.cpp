/*
 * Turns vertex and index lists, or a mesh file, into a SimMesh that can be ray cast and measured
 * against. loadSimMesh reads, scales and places, then hands over to makeSimMesh, which checks the
 * data, derives normals and bound and builds the Embree scene. castMeshRay and meshDistance need
 * that scene: Embree picks candidate triangles in single precision, and the answer is computed
 * from the double vertices. Vertices and triangles must not change after the build, since the
 * scene holds its own float copy.
 */
#include "tools/simmesh.h"

#include "tools/meshdistance.h"
#include "base/regular_file.h"

#include <embree3/rtcore.h>
#include <open3d/geometry/TriangleMesh.h>
#include <open3d/io/TriangleMeshIO.h>
#include <open3d/utility/Logging.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <limits>

#include <unistd.h>

using Eigen::Vector3d;

namespace tools {

// Owns the Embree handles. Copies of a SimMesh share one MeshAccel through the shared_ptr, and the
// last to go releases the scene, then the device it was made on. The null checks cover a build
// that stopped before either existed.
struct MeshAccel {
  RTCDevice device = nullptr;
  RTCScene scene = nullptr;
  ~MeshAccel() {
    if (scene) rtcReleaseScene(scene);
    if (device) rtcReleaseDevice(device);
  }
};

namespace {

// Ray parameter of the ray's crossing with triangle (a, b, c) and the
// barycentric weights (u of b, v of c), solved in double precision
// (Moller-Trumbore); false when the ray's line is parallel to the plane.
bool solveTriangle(Vector3d o, Vector3d d, Vector3d a, Vector3d b, Vector3d c, double &t, double &u, double &v) {
  // For a = (0, 0, 0), b = (1, 0, 0), c = (0, 1, 0), o = (0.25, 0.5, 2) and d = (0, 0, -1), det is
  // 1, u = 0.25, v = 0.5 and t = 2. Neither the range of u and v nor the sign of t is checked
  // here, so a true result alone does not mean a hit.
  const Vector3d e1 = b - a, e2 = c - a, p = cross(d, e2);
  const double det = dot(e1, p);
  if (!(std::fabs(det) > 1e-300)) return false;
  const Vector3d s = o - a, q = cross(s, e1);
  u = dot(s, p) / det;
  v = dot(d, q) / det;
  t = dot(e2, q) / det;
  return true;
}

// Carries the query through Embree's untyped userPtr. The point and best distance stay in double
// here, while Embree's own query holds floats.
struct PointQueryState {
  const SimMesh *mesh;
  Vector3d point = Vector3d::Zero();
  double best;
};

// Embree calls this for each candidate triangle within the current radius. The return value tells
// it whether the radius was changed, so true must go with the update of query->radius.
bool closestTriangle(RTCPointQueryFunctionArguments *args) {
  auto *state = static_cast<PointQueryState *>(args->userPtr);
  const SimMesh &m = *state->mesh;
  const int *tri = &m.triangles[size_t(args->primID) * 3];
  const Vector3d q = closestPointOnTriangle(state->point, m.vertices[tri[0]], m.vertices[tri[1]],
                                                      m.vertices[tri[2]]);
  const double d = length(q - state->point);
  if (d < state->best) {
    state->best = d;
    // Shrink the search; the float radius is rounded up so no nearer
    // triangle is lost to rounding.
    args->query->radius = std::nextafter(float(d), std::numeric_limits<float>::infinity());
    return true;
  }
  return false;
}

}  // namespace

// The result is cleared first, so refused input leaves an empty mesh. If Embree can't start, the
// arrays are filled but accel stays null; castMeshRay then reports a miss and meshDistance
// infinity.
bool makeSimMesh(std::vector<Vector3d> vertices, std::vector<int> triangles, SimMesh &mesh, std::string *whyNot) {
  mesh = SimMesh();
  if (triangles.empty() || triangles.size() % 3 != 0) {
    *whyNot = "no triangles";
    return false;
  }
  // Must come before the box below, which already looks up a vertex through triangles[0].
  for (int i : triangles)
    if (i < 0 || size_t(i) >= vertices.size()) {
      *whyNot = "a triangle corner is not one of the vertices";
      return false;
    }
  Vector3d lo = vertices[triangles[0]], hi = lo;
  // Runs over all vertices, including those no triangle uses, so they too must be finite and they
  // widen the bound.
  for (const Vector3d &v : vertices) {
    if (!std::isfinite(v.x()) || !std::isfinite(v.y()) || !std::isfinite(v.z())) {
      *whyNot = "a vertex coordinate is not a finite number";
      return false;
    }
    lo = Vector3d(std::min(lo.x(), v.x()), std::min(lo.y(), v.y()), std::min(lo.z(), v.z()));
    hi = Vector3d(std::max(hi.x(), v.x()), std::max(hi.y(), v.y()), std::max(hi.z(), v.z()));
  }
  mesh.vertices = std::move(vertices);
  mesh.triangles = std::move(triangles);
  mesh.normals.assign(mesh.vertices.size(), Vector3d::Zero());
  for (size_t t = 0; t < mesh.triangles.size(); t += 3) {
    const int *c = &mesh.triangles[t];
    // The cross product's length is twice the area: an area-weighted sum.
    const Vector3d n = cross(mesh.vertices[c[1]] - mesh.vertices[c[0]], mesh.vertices[c[2]] - mesh.vertices[c[0]]);
    for (int k = 0; k < 3; ++k) mesh.normals[c[k]] = mesh.normals[c[k]] + n;
  }
  // A vertex without triangles, or whose face normals cancel, keeps a zero normal; castMeshRay
  // falls back on the face normal when the interpolated one is zero.
  for (Vector3d &n : mesh.normals) n = normalize(n);
  // Any turntable angle: a sphere about the axis point at mid height.
  mesh.boundCentre = Vector3d(0, 0.5 * (lo.y() + hi.y()), 0);
  // Turning about y keeps hypot(x, z), so one radius serves every angle. With heights from 0 to
  // 200 the centre is at y = 100, and vertex (30, 200, 40) lies hypot(50, 100) = 111.8 from it.
  for (const Vector3d &v : mesh.vertices)
    mesh.boundRadius =
        std::max(mesh.boundRadius, length(Vector3d(std::hypot(v.x(), v.z()), v.y() - mesh.boundCentre.y(), 0)));
  mesh.boundRadius += 1;

  auto accel = std::make_shared<MeshAccel>();
  accel->device = rtcNewDevice("threads=1");
  if (!accel->device) {
    *whyNot = "the ray caster (Embree) could not start";
    return false;
  }
  accel->scene = rtcNewScene(accel->device);
  // Robust mode keeps rays from slipping through the shared edge of two neighbouring triangles.
  rtcSetSceneFlags(accel->scene, RTC_SCENE_FLAG_ROBUST);
  RTCGeometry geometry = rtcNewGeometry(accel->device, RTC_GEOMETRY_TYPE_TRIANGLE);
  auto *xyz = static_cast<float *>(rtcSetNewGeometryBuffer(geometry, RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT3,
                                                           3 * sizeof(float), mesh.vertices.size()));
  auto *index = static_cast<unsigned *>(rtcSetNewGeometryBuffer(geometry, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT3,
                                                                3 * sizeof(unsigned), mesh.triangles.size() / 3));
  for (size_t i = 0; i < mesh.vertices.size(); ++i) {
    xyz[i * 3] = float(mesh.vertices[i].x());
    xyz[i * 3 + 1] = float(mesh.vertices[i].y());
    xyz[i * 3 + 2] = float(mesh.vertices[i].z());
  }
  // Triangles keep their order, and the scene holds this one geometry, so Embree's primID times 3
  // indexes mesh.triangles directly.
  for (size_t i = 0; i < mesh.triangles.size(); ++i) index[i] = unsigned(mesh.triangles[i]);
  rtcCommitGeometry(geometry);
  rtcAttachGeometry(accel->scene, geometry);
  // Drops only the local reference; the scene holds its own since the attach. The scene commit
  // comes last because it builds the search structure from the committed geometry.
  rtcReleaseGeometry(geometry);
  rtcCommitScene(accel->scene);
  mesh.accel = accel;
  return true;
}

bool loadSimMesh(const std::string &path, double scale, bool place, SimMesh &mesh, std::string *whyNot) {
  // The negated comparison refuses NaN as well as zero and negative scales; infinity needs the
  // second test.
  if (!(scale > 0) || !std::isfinite(scale)) {
    *whyNot = "the scale must be a positive number";
    return false;
  }
  // Only a regular file is handed to the mesh reader: a FIFO would block it
  // for ever, a directory make it fail without a reason.
  const int fd = base::openRegularFile(path.c_str());
  if (fd < 0) {
    *whyNot = path + ": not found";
    return false;
  }
  ::close(fd);
  // This setting is global to Open3D and stays in force after the call.
  open3d::utility::SetVerbosityLevel(open3d::utility::VerbosityLevel::Error);
  open3d::geometry::TriangleMesh read;
  if (!open3d::io::ReadTriangleMesh(path, read) || read.triangles_.empty()) {
    *whyNot = "no triangle mesh could be read from " + path;
    return false;
  }
  std::vector<Vector3d> vertices;
  std::vector<int> triangles;
  for (const auto &v : read.vertices_) vertices.push_back(Vector3d(scale * v.x(), scale * v.y(), scale * v.z()));
  for (const auto &t : read.triangles_) triangles.insert(triangles.end(), {t.x(), t.y(), t.z()});
  if (place && !vertices.empty()) {
    Vector3d lo = vertices[0], hi = lo;
    for (const Vector3d &v : vertices) {
      lo = Vector3d(std::min(lo.x(), v.x()), std::min(lo.y(), v.y()), std::min(lo.z(), v.z()));
      hi = Vector3d(std::max(hi.x(), v.x()), std::max(hi.y(), v.y()), std::max(hi.z(), v.z()));
    }
    // A box scaled to x 20..60, y from 10 and z 40..80 gives the shift (-40, -10, -60), so x and z
    // run from -20 to 20 and the lowest y is exactly 0.
    const Vector3d shift = Vector3d(-0.5 * (lo.x() + hi.x()), -lo.y(), -0.5 * (lo.z() + hi.z()));
    // Rounded to single precision, as the truth folder keeps it, so that
    // rendering and scoring use the same surface.
    for (Vector3d &v : vertices) {
      v = v + shift;
      v = Vector3d(float(v.x()), float(v.y()), float(v.z()));
    }
  }
  if (!makeSimMesh(std::move(vertices), std::move(triangles), mesh, whyNot)) {
    *whyNot = path + ": " + *whyNot;
    return false;
  }
  return true;
}

bool writeSimMesh(const std::string &path, const SimMesh &mesh) {
  std::ofstream f(path, std::ios::binary);
  f << "ply\nformat binary_little_endian 1.0\nelement vertex " << mesh.vertices.size()
    << "\nproperty float x\nproperty float y\nproperty float z\nelement face " << mesh.triangles.size() / 3
    << "\nproperty list uchar int vertex_indices\nend_header\n";
  for (const Vector3d &v : mesh.vertices) {
    // Numbers go out as they lie in memory, so the header's little_endian needs a little-endian
    // host and the int list a 4-byte int.
    const float xyz[3] = {float(v.x()), float(v.y()), float(v.z())};
    f.write(reinterpret_cast<const char *>(xyz), sizeof xyz);
  }
  for (size_t t = 0; t < mesh.triangles.size(); t += 3) {
    const unsigned char three = 3;
    f.write(reinterpret_cast<const char *>(&three), 1);
    f.write(reinterpret_cast<const char *>(&mesh.triangles[t]), 3 * sizeof(int));
  }
  // Closing flushes the buffer, so a failure in the last write shows in the stream state tested
  // next. A failed open gives false the same way.
  f.close();
  return bool(f);
}

MeshHit castMeshRay(const SimMesh &mesh, Vector3d origin, Vector3d dir) {
  MeshHit hit;
  if (!mesh.accel) return hit;
  RTCIntersectContext context;
  rtcInitIntersectContext(&context);
  RTCRayHit rh{};
  rh.ray.org_x = float(origin.x());
  rh.ray.org_y = float(origin.y());
  rh.ray.org_z = float(origin.z());
  rh.ray.dir_x = float(dir.x());
  rh.ray.dir_y = float(dir.y());
  rh.ray.dir_z = float(dir.z());
  rh.ray.tnear = 0;
  rh.ray.tfar = std::numeric_limits<float>::infinity();
  rh.ray.mask = ~0u;
  // Embree leaves this untouched on a miss, so it must be set beforehand for the test after the
  // call to work.
  rh.hit.geomID = RTC_INVALID_GEOMETRY_ID;
  rtcIntersect1(mesh.accel->scene, &context, &rh);
  if (rh.hit.geomID == RTC_INVALID_GEOMETRY_ID) return hit;
  const int *c = &mesh.triangles[size_t(rh.hit.primID) * 3];
  const Vector3d a = mesh.vertices[c[0]], b = mesh.vertices[c[1]], cc = mesh.vertices[c[2]];
  double t, u, v;
  // Embree works in single precision (~1e-4 mm at the rig's distances); the
  // hit is solved again in double on its triangle.
  if (!solveTriangle(origin, dir, a, b, cc, t, u, v) || !(t > 0)) {
    t = rh.ray.tfar;
    u = rh.hit.u;
    v = rh.hit.v;
  }
  hit.t = t;
  Vector3d n = normalize((1 - u - v) * mesh.normals[c[0]] + u * mesh.normals[c[1]] + v * mesh.normals[c[2]]);
  if (dot(n, n) == 0) n = normalize(cross(b - a, cc - a));
  // Makes the normal face the ray whichever way the triangle is wound.
  if (dot(n, dir) > 0) n = -1.0 * n;
  hit.normal = n;
  return hit;
}

double meshDistance(const SimMesh &mesh, Vector3d point) {
  if (!mesh.accel) return std::numeric_limits<double>::infinity();
  PointQueryState state{&mesh, point, std::numeric_limits<double>::infinity()};
  RTCPointQuery query;
  query.x = float(point.x());
  query.y = float(point.y());
  query.z = float(point.z());
  query.time = 0;
  // An unlimited radius lets the first candidate count at any distance; closestTriangle then
  // shrinks it.
  query.radius = std::numeric_limits<float>::infinity();
  RTCPointQueryContext context;
  rtcInitPointQueryContext(&context);
  rtcPointQuery(mesh.accel->scene, &query, &context, closestTriangle, &state);
  return state.best;
}

}  // namespace tools
