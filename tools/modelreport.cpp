#include "tools/modelreport.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <sstream>
#include <unordered_map>
#include <utility>

#include "geometry/camera.h"
#include "scan/layout.h"
#include "scan/model_pair.h"
#include "tools/meshdistance.h"
#include "tools/scanreport.h"
#include "tools/simobject.h"
#include "tools/simscene.h"
#include "tools/simtruth.h"
#include "base/strformat.h"
#include "base/number_range.h"
#include "base/regular_file.h"

#include <sys/stat.h>

using Eigen::Vector3d;

namespace tools {

namespace {

// True when both files exist and `a` was last modified before `b`.
bool olderThan(const std::string &a, const std::string &b) {
  struct stat sa, sb;
  if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return false;
  // Equal seconds are settled by the nanoseconds, and equal times count as not older, so a mesh
  // written at the same instant as the points is still scored.
  if (sa.st_mtim.tv_sec != sb.st_mtim.tv_sec) return sa.st_mtim.tv_sec < sb.st_mtim.tv_sec;
  return sa.st_mtim.tv_nsec < sb.st_mtim.tv_nsec;
}

// Size in bytes of a PLY scalar type, or 0 for a name it does not know. The caller must refuse a
// 0, because every later offset in the row depends on the sizes before it.
int scalarBytes(const std::string &t) {
  if (t == "char" || t == "uchar" || t == "int8" || t == "uint8") return 1;
  if (t == "short" || t == "ushort" || t == "int16" || t == "uint16") return 2;
  if (t == "int" || t == "uint" || t == "int32" || t == "uint32" || t == "float" || t == "float32") return 4;
  if (t == "double" || t == "float64") return 8;
  return 0;
}

// A sparse grid of points for nearest-neighbour look-ups.
struct PointGrid {
  double cell;
  std::unordered_map<uint64_t, std::vector<Vector3d>> cells;
  explicit PointGrid(double c) : cell(c) {}
  static uint64_t key(long x, long y, long z) {
    return (uint64_t(x + (1 << 20)) << 42) ^ (uint64_t(y + (1 << 20)) << 21) ^ uint64_t(z + (1 << 20));
  }
  long at(double v) const { return long(std::floor(v / cell)); }
  void add(Vector3d p) { cells[key(at(p.x()), at(p.y()), at(p.z()))].push_back(p); }
  // Distance to the nearest point, or `limit` when none is within one cell.
  double nearest(Vector3d p, double limit) const {
    double best = limit * limit;
    const long cx = at(p.x()), cy = at(p.y()), cz = at(p.z());
    for (long dx = -1; dx <= 1; ++dx)
      for (long dy = -1; dy <= 1; ++dy)
        for (long dz = -1; dz <= 1; ++dz) {
          auto it = cells.find(key(cx + dx, cy + dy, cz + dz));
          if (it == cells.end()) continue;
          for (const Vector3d &q : it->second) {
            const Vector3d d = q - p;
            best = std::min(best, dot(d, d));
          }
        }
    return std::sqrt(best);
  }
};

// A model file that is not there is no problem (the run made no model); one
// that stands there but can't be read, a directory or FIFO among them, is.
void noteUnreadableModel(const std::string &path, const std::string &why, std::string &problems) {
  struct stat st;
  // lstat looks at the link itself, so a symbolic link to a missing target is still reported,
  // although reading it says "not found".
  if (why == "not found" && ::lstat(path.c_str(), &st) != 0) return;
  problems += "unreadable model file " + path + ": " + why + "\n";
}

}  // namespace

namespace {

// What a model PLY's header declares: the vertex count and record size, the
// byte offsets of float x, y, z and uchar red, green, blue in a record (-1:
// none), and the faces (a uchar count with int or uint indices).
struct PlyLayout {
  long vertices = -1, faces = 0;
  int stride = 0, offX = -1, offY = -1, offZ = -1, offR = -1, offG = -1, offB = -1;
  bool faceList = false;
};

// The header (the text up to and with "end_header\n") read into its layout.
base::Status readPlyHeader(const std::string &text, PlyLayout &layout) {
  long &vertices = layout.vertices, &faces = layout.faces;
  int &stride = layout.stride, &offX = layout.offX, &offY = layout.offY, &offZ = layout.offZ, &offR = layout.offR,
      &offG = layout.offG, &offB = layout.offB;
  bool &faceList = layout.faceList;
  std::istringstream header(text);
  std::string line, element;
  int elements = 0;
  while (std::getline(header, line)) {
    std::istringstream w(line);
    std::string key;
    w >> key;
    if (key == "element") {
      long n = -1;
      w >> element >> n;
      ++elements;
      // The data follow in the header's order: vertices first, faces next.
      if ((element == "vertex" && elements != 1) || (element == "face" && elements != 2))
        return base::Status::failure("elements not in the order vertex, face");
      if (element == "vertex") vertices = n;
      else if (element == "face") faces = n;
      if (n < 0) vertices = -1;
    } else if (key == "property" && element == "vertex") {
      std::string type, name;
      w >> type >> name;
      const int size = scalarBytes(type);
      if (size == 0) return base::Status::failure("unsupported vertex property");
      if (type == "float") {
        if (name == "x") offX = stride;
        if (name == "y") offY = stride;
        if (name == "z") offZ = stride;
      }
      if (type == "uchar") {
        if (name == "red") offR = stride;
        if (name == "green") offG = stride;
        if (name == "blue") offB = stride;
      }
      stride += size;
    } else if (key == "property" && element == "face") {
      std::string list, countType, indexType;
      w >> list >> countType >> indexType;
      faceList = list == "list" && countType == "uchar" && (indexType == "int" || indexType == "uint");
    }
  }
  if (vertices < 0 || offX < 0 || offY < 0 || offZ < 0 || (faces > 0 && !faceList))
    return base::Status::failure("no float x, y, z vertices");
  return base::Status::success();
}

// The vertex records from byte `body` on into model->xyz (and rgb when the
// header has colours); the records' room was checked.
base::Status readPlyVertices(const std::string &data, size_t body, const PlyLayout &layout, PlyModel *model) {
  const long vertices = layout.vertices;
  const int stride = layout.stride;
  const bool colours = layout.offR >= 0 && layout.offG >= 0 && layout.offB >= 0;
  model->xyz.resize(size_t(vertices) * 3);
  if (colours) model->rgb.resize(size_t(vertices) * 3);
  for (long i = 0; i < vertices; ++i) {
    const char *row = data.data() + body + size_t(i) * stride;
    std::memcpy(&model->xyz[size_t(i) * 3 + 0], row + layout.offX, 4);
    std::memcpy(&model->xyz[size_t(i) * 3 + 1], row + layout.offY, 4);
    std::memcpy(&model->xyz[size_t(i) * 3 + 2], row + layout.offZ, 4);
    for (int k = 0; k < 3; ++k)
      if (!std::isfinite(model->xyz[size_t(i) * 3 + k])) return base::Status::failure("a vertex that is not finite");
    if (colours) {
      model->rgb[size_t(i) * 3 + 0] = (unsigned char)row[layout.offR];
      model->rgb[size_t(i) * 3 + 1] = (unsigned char)row[layout.offG];
      model->rgb[size_t(i) * 3 + 2] = (unsigned char)row[layout.offB];
    }
  }
  return base::Status::success();
}

// The faces from byte `at` on, fanned into model->triangles: a corner
// count, then that many 4-byte vertex indices.
base::Status readPlyFaces(const std::string &data, size_t at, const PlyLayout &layout, PlyModel *model) {
  const long faces = layout.faces, vertices = layout.vertices;
  if (faces > 0 && data.size() - at < size_t(faces)) return base::Status::failure("truncated");
  model->triangles.reserve(std::min(size_t(faces), (data.size() - at) / 13) * 3);
  for (long f = 0; f < faces; ++f) {
    if (at >= data.size()) return base::Status::failure("truncated");
    const int corners = (unsigned char)data[at++];
    if (corners < 3) return base::Status::failure("a face with fewer than three corners");
    if ((data.size() - at) / 4 < size_t(corners)) return base::Status::failure("truncated");
    std::vector<int32_t> index(static_cast<size_t>(corners));
    std::memcpy(index.data(), data.data() + at, size_t(corners) * 4);
    at += size_t(corners) * 4;
    for (int32_t i : index)
      if (i < 0 || i >= vertices) return base::Status::failure("a face corner that is not a vertex");
    for (int k = 1; k + 1 < corners; ++k)
      model->triangles.insert(model->triangles.end(), {index[0], index[k], index[k + 1]});
  }
  model->faces = faces;
  return base::Status::success();
}

// One camera's truth of one rotation: the point each pixel sees, and which
// of those pixels the projector lights (the vertical stripes' coordinate
// file holds exactly the lit ones).
struct SeenPixels {
  int width = 0, height = 0;
  std::vector<TruthPoint> points;
  std::vector<int> pointAt;  // per pixel: index into points, -1 for none
  std::vector<char> litAt;   // per pixel
  bool lit(unsigned pixel) const { return pixel < litAt.size() && litAt[pixel]; }
  // Whether this camera (k, pose) sees world point X lit: a lit pixel of
  // the 3 x 3 around X's position in its picture sees a point within tolMm.
  bool seesLit(const geometry::Pinhole &k, const geometry::Pose &pose, Vector3d X, double tolMm) const {
    geometry::BufferPixel at;
    if (!geometry::projectToBuffer(k, pose, geometry::vecCreate(X.x(), X.y(), X.z(), 1), &at)) return false;
    const long cx = std::lround(at.x), cy = std::lround(at.y);
    for (long y = cy - 1; y <= cy + 1; ++y)
      for (long x = cx - 1; x <= cx + 1; ++x) {
        if (x < 0 || y < 0 || x >= width || y >= height) continue;
        const size_t pixel = size_t(y) * size_t(width) + size_t(x);
        if (!litAt[pixel] || pointAt[pixel] < 0) continue;
        const TruthPoint &t = points[size_t(pointAt[pixel])];
        if (length(Vector3d(t.x, t.y, t.z) - X) <= tolMm) return true;
      }
    return false;
  }
};

// Reads camera `cam`'s truth of one rotation; false when the points can't
// be read.  Without the stripe coordinate file no pixel counts as lit.
bool readSeenPixels(const std::string &truthDir, int cam, int angleDeg, SeenPixels &seen) {
  seen = SeenPixels();
  if (!readTruthPoints(truthDir + "/" + truthPointsName(cam, angleDeg), seen.width, seen.height, seen.points))
    return false;
  const size_t pixels = size_t(seen.width) * size_t(seen.height);
  seen.pointAt.assign(pixels, -1);
  seen.litAt.assign(pixels, 0);
  for (size_t i = 0; i < seen.points.size(); ++i) seen.pointAt[seen.points[i].pixel] = int(i);
  int w = 0, h = 0;
  std::vector<TruthStripeCoordinate> stripes;
  if (readTruthStripeCoordinates(truthDir + "/" + truthStripeCoordinatesName(cam, angleDeg), w, h, stripes) &&
      w == seen.width && h == seen.height)
    for (const TruthStripeCoordinate &s : stripes) seen.litAt[s.pixel] = 1;
  return true;
}

}  // namespace

bool readModelPly(const std::string &path, PlyModel *model, std::string *whyNot) {
  *model = PlyModel();
  const base::Result<std::string> file = base::readRegularFile(path);
  if (!file) {
    *whyNot = file.reason();
    return false;
  }
  const std::string &data = file.value;
  // The header ends at the line "end_header", not at those words in a comment.
  const size_t endLine = data.find("\nend_header\n");
  const size_t end = endLine == std::string::npos ? endLine : endLine + 1;
  if (data.compare(0, 4, "ply\n") != 0 || end == std::string::npos ||
      data.find("format binary_little_endian 1.0\n") == std::string::npos) {
    *whyNot = "not a binary little-endian PLY file";
    return false;
  }
  PlyLayout layout;
  base::Status read = readPlyHeader(data.substr(0, end), layout);
  const size_t body = end + 11;
  if (read && (data.size() - body) / size_t(layout.stride) < size_t(layout.vertices))
    read = base::Status::failure("truncated");
  // A bad vertex or face leaves nothing of the file behind.
  if (read) read = readPlyVertices(data, body, layout, model);
  if (read) read = readPlyFaces(data, body + size_t(layout.vertices) * layout.stride, layout, model);
  if (!read) {
    *model = PlyModel();
    *whyNot = read.reason;
    return false;
  }
  return true;
}

namespace {

// `r` with the model points' distances to the object's true surface and
// their colours against its true colours, each colour scaled to the true
// brightness first; the pedestal's colour apart.
ModelReport withPointScores(ModelReport r, const PlyModel &points, const SimObject &object) {
  std::vector<double> d;
  double colourSum = 0;
  long coloured = 0;
  for (size_t i = 0; i + 2 < points.xyz.size(); i += 3) {
    const Vector3d p = Vector3d(points.xyz[i], points.xyz[i + 1], points.xyz[i + 2]);
    d.push_back(objectSurfaceDistance(object, p));
    if (points.rgb.empty()) continue;
    const Vector3d truth = 255.0 * objectColour(object, p);
    const Vector3d c = Vector3d(points.rgb[i], points.rgb[i + 1], points.rgb[i + 2]);
    if (length(c) < 1) continue;
    // Shading and light strength scale a colour; compare at the true brightness.
    const Vector3d scaled = (length(truth) / length(c)) * c;
    const Vector3d e = scaled - truth;
    colourSum += dot(e, e);
    ++coloured;
    const Vector3d tint = objectTint(p);
    // The pedestal: the horse's grey part, a mesh's base.
    if (object.mesh ? p.y() < kPedestalTopMm : tint.x() == tint.y() && tint.y() == tint.z()) {
      r.pedestalRgb[0] += scaled.x();
      r.pedestalRgb[1] += scaled.y();
      r.pedestalRgb[2] += scaled.z();
      r.pedestalTrue += (truth.x() + truth.y() + truth.z()) / 3;
      ++r.pedestalPoints;
    }
  }
  r.points = distanceStats(d);
  r.colourRms = coloured > 0 ? std::sqrt(colourSum / coloured) : 0;
  for (double &v : r.pedestalRgb) v = r.pedestalPoints > 0 ? v / r.pedestalPoints : 0;
  r.pedestalTrue = r.pedestalPoints > 0 ? r.pedestalTrue / r.pedestalPoints : 0;
  return r;
}

// The visible true surface: every camera's truth points of every rotation
// in the object frame, one sample per 2 mm cell.  Of those, the surface
// both cameras and the projector see at the same rotation (`shared`): a lit
// pixel whose point the other camera also sees lit, on one of the 3 x 3
// pixels around where the point falls in its picture, within a cell's size
// (the cameras' pinholes from truth/, else from transV0/).
struct VisibleSurface {
  std::vector<Vector3d> samples;
  std::vector<Vector3d> shared;
  bool haveCameras = false;  // the pinholes were read; else `shared` stays empty
};

// The visible surface of the scene's rotations; a truth file that can't be
// read is noted in `problems` and its camera's rotation left out.
VisibleSurface visibleSurface(const std::string &scanDir, const scan::ScanLayout &scene, std::string &problems) {
  VisibleSurface visible;
  PointGrid cells(2.0);
  std::unordered_map<uint64_t, char> taken, takenShared;
  FloorCameras cameras;
  visible.haveCameras = readFloorCameras(scanDir + "/" + scan::kTruthFolder, cameras) ||
                        readFloorCameras(scanDir + "/" + scan::kCalibrationFolder, cameras);
  for (const int angleDeg : scene.anglesDeg()) {
    const double angle = angleDeg;
    SeenPixels seen[2];
    for (int cam = 1; cam <= 2; ++cam) {
      const std::string path = scanDir + "/" + scan::kTruthFolder + "/" + truthPointsName(cam, angleDeg);
      if (!readSeenPixels(scanDir + "/" + scan::kTruthFolder, cam, angleDeg, seen[cam - 1]))
        problems += "missing or unreadable truth file " + path + "\n";
    }
    for (int cam = 1; cam <= 2; ++cam) {
      const SeenPixels &mine = seen[cam - 1], &other = seen[2 - cam];
      for (const TruthPoint &t : mine.points) {
        const Vector3d p = objectPointAt(Vector3d(t.x, t.y, t.z), angle);
        const uint64_t k = PointGrid::key(cells.at(p.x()), cells.at(p.y()), cells.at(p.z()));
        if (taken.emplace(k, 1).second) visible.samples.push_back(p);
        if (!visible.haveCameras || !mine.lit(t.pixel) || takenShared.count(k)) continue;
        const geometry::Camera &seer = cameras.camera[2 - cam];
        if (other.seesLit(seer.pinhole, seer.pose, Vector3d(t.x, t.y, t.z), cells.cell)) {
          takenShared.emplace(k, 1);
          visible.shared.push_back(p);
        }
      }
    }
  }
  return visible;
}

// The share of `samples` within 2 mm of a model point (0 without samples).
double pointsCoverage(const PlyModel &points, const std::vector<Vector3d> &samples) {
  PointGrid modelPoints(2.0);
  for (size_t i = 0; i + 2 < points.xyz.size(); i += 3)
    modelPoints.add(Vector3d(points.xyz[i], points.xyz[i + 1], points.xyz[i + 2]));
  long pointWithin2 = 0;
  for (const Vector3d &p : samples) pointWithin2 += modelPoints.nearest(p, 2.0) < 2.0;
  return samples.empty() ? 0 : double(pointWithin2) / samples.size();
}

// `r` with the mesh's vertex distances to the true surface and the visible
// surface's completeness: by the nearest point of the mesh's surface, and
// (the coarser measure) by the nearest vertex.
ModelReport withMeshScores(ModelReport r, const PlyModel &mesh, const SimObject &object,
                           const VisibleSurface &visible) {
  r.meshFaces = mesh.faces;
  std::vector<double> dm;
  PointGrid vertices(5.0);
  for (size_t i = 0; i + 2 < mesh.xyz.size(); i += 3) {
    const Vector3d v = Vector3d(mesh.xyz[i], mesh.xyz[i + 1], mesh.xyz[i + 2]);
    dm.push_back(objectSurfaceDistance(object, v));
    vertices.add(v);
  }
  r.meshVertices = distanceStats(dm);
  const TriangleGrid surface(mesh.xyz, mesh.triangles, 5.0);
  long within2 = 0, within5 = 0, vertexWithin2 = 0, vertexWithin5 = 0;
  for (const Vector3d &p : visible.samples) {
    const double dist = surface.nearest(p, 5.0);
    within2 += dist <= 2.0;
    within5 += dist < 5.0;
    const double vertexDist = vertices.nearest(p, 10.0);
    vertexWithin2 += vertexDist <= 2.0;
    vertexWithin5 += vertexDist <= 5.0;
  }
  long sharedWithin2 = 0;
  for (const Vector3d &p : visible.shared) {
    const bool within = surface.nearest(p, 5.0) <= 2.0;
    sharedWithin2 += within;
    if (!within) r.sharedMissed.push_back(p);
  }
  r.sharedSamples = visible.haveCameras ? long(visible.shared.size()) : -1;
  if (!visible.shared.empty()) r.sharedComplete2 = double(sharedWithin2) / double(visible.shared.size());
  if (!visible.samples.empty()) {
    const double n = double(visible.samples.size());
    r.complete2 = within2 / n;
    r.complete5 = within5 / n;
    r.vertexComplete2 = vertexWithin2 / n;
    r.vertexComplete5 = vertexWithin5 / n;
  }
  return r;
}

// The problem line when the mesh is not these points' (and must not be
// scored with them), else "".  Both files tagged by one scanmerge run: the
// tags tell whether the mesh is these points' (a run ended between the two
// renames leaves new points beside an earlier mesh), whatever the files'
// times say.  Untagged files (older runs, scanmerge --no-mesh): a mesh older
// than the points is left from an earlier model (--no-mesh keeps it) and
// says nothing about these points.
std::string meshOfAnotherModel(const std::string &meshPath, const std::string &pointsPath) {
  const std::string pointsTag = scan::modelPairTagOf(pointsPath), meshTag = scan::modelPairTagOf(meshPath);
  if (!pointsTag.empty() && !meshTag.empty() && pointsTag != meshTag)
    return "model mesh not scored: " + meshPath + " is not the mesh of " + pointsPath +
           " (their model_pair tags differ: a scanmerge run was ended between their renames)\n";
  if ((pointsTag.empty() || meshTag.empty()) && olderThan(meshPath, pointsPath))
    return "model mesh not scored: " + meshPath + " is older than the model's points\n";
  return "";
}

}  // namespace

std::string samplesPlyBytes(const std::vector<Vector3d> &samples) {
  std::string bytes = "ply\nformat binary_little_endian 1.0\nelement vertex " + std::to_string(samples.size()) +
                      "\nproperty float x\nproperty float y\nproperty float z\nend_header\n";
  for (const Vector3d &p : samples)
    for (int k = 0; k < 3; ++k) {
      const float v = float(p[k]);
      char b[sizeof v];
      std::memcpy(b, &v, sizeof v);
      bytes.append(b, sizeof v);
    }
  return bytes;
}

ModelReport buildModelReport(const std::string &scanDir, const std::string &outputDir, const scan::ScanLayout &scene,
                             std::string &problems) {
  ModelReport r;
  PlyModel points, mesh;
  std::string why;
  const std::string pointsPath = outputDir + "/" + scan::kModelPointsName;
  if (!readModelPly(pointsPath, &points, &why)) {
    noteUnreadableModel(pointsPath, why, problems);
    return r;
  }
  // The scene's object; a truth folder without a scene file holds the
  // built-in horse's truth.
  SimObject object;
  if (!readTruthObject(scanDir + "/" + scan::kTruthFolder, object, &why) && why != "missing") {
    problems += "unusable scene file in " + scanDir + "/" + scan::kTruthFolder + ": " + why + "\n";
    return r;
  }
  r.scored = true;
  r = withPointScores(r, points, object);
  const VisibleSurface visible = visibleSurface(scanDir, scene, problems);
  r.surfaceSamples = long(visible.samples.size());
  r.pointsComplete2 = pointsCoverage(points, visible.samples);
  const std::string meshPath = outputDir + "/" + scan::kModelMeshName;
  if (const std::string other = meshOfAnotherModel(meshPath, pointsPath); !other.empty()) {
    problems += other;
    return r;
  }
  if (!readModelPly(meshPath, &mesh, &why)) {
    noteUnreadableModel(meshPath, why, problems);
    return r;
  }
  return withMeshScores(r, mesh, object, visible);
}

std::string formatModelReport(const ModelReport &r, long before) {
  std::string s;
  if (!r.scored) return "model: no model_points.ply\n";
  base::appendf(s, "model points  %7ld (%.1f%% of %ld)  median %.3f mm  p95 %.3f mm  >5mm %.2f%%  cover %.1f%% within 2 mm\n",
                r.points.points, before > 0 ? 100.0 * r.points.points / before : 0.0, before, r.points.median,
                r.points.p95, 100 * r.points.beyond5, 100 * r.pointsComplete2);
  if (r.meshVertices.points > 0)
    base::appendf(s,
                  "model mesh    %7ld vertices, %ld faces  median %.3f mm  p95 %.3f mm  complete %.1f%% within 2 mm, "
                  "%.1f%% within 5 mm of the visible surface (nearest vertex instead: %.1f%%, %.1f%%)\n",
                  r.meshVertices.points, r.meshFaces, r.meshVertices.median, r.meshVertices.p95, 100 * r.complete2,
                  100 * r.complete5, 100 * r.vertexComplete2, 100 * r.vertexComplete5);
  if (r.meshVertices.points > 0 && r.sharedSamples >= 0)
    base::appendf(s, "model shared  %7ld samples of the surface both cameras and the projector see: %.1f%% within 2 mm\n",
                  r.sharedSamples, 100 * r.sharedComplete2);
  base::appendf(s, "model colour  RMS error %.1f (0..255, at the true brightness); grey pedestal %.0f %.0f %.0f (true %.0f)\n",
                r.colourRms, r.pedestalRgb[0], r.pedestalRgb[1], r.pedestalRgb[2], r.pedestalTrue);
  return s;
}

base::Status ModelTargets::check() const {
  const std::pair<const char *, double> targets[] = {
      {"--max-model-beyond5", maxBeyond5}, {"--min-kept", minKept},         {"--max-mesh-median", maxMeshMedian},
      {"--max-mesh-p95", maxMeshP95},      {"--min-complete5", minComplete5}, {"--min-complete2", minComplete2}};
  for (const auto &[flag, value] : targets)
    if (const base::Status finite = base::checkFinite(flag, value); !finite) return finite;
  return base::Status::success();
}

// Gives one line for each target missed and an empty string when all are met. Shares are fractions
// in the report and the targets, and become percentages only in the text: 0.005 prints as 0.50%.
std::string missedModelTargets(const ModelReport &r, long before, const ModelTargets &t) {
  std::string s;
  if (!r.scored) return "target missed: no model to score\n";
  const double kept = before > 0 ? double(r.points.points) / before : 0;
  // The tests are written as "not within the target" so that a NaN figure counts as missed.
  if (!(r.points.beyond5 <= t.maxBeyond5))
    base::appendf(s, "target missed: %.2f%% of model points beyond 5 mm > %.2f%%\n", 100 * r.points.beyond5,
                  100 * t.maxBeyond5);
  if (!(kept >= t.minKept))
    base::appendf(s, "target missed: %.1f%% of the points kept < %.1f%%\n", 100 * kept, 100 * t.minKept);
  // A model without mesh vertices misses both mesh targets, whatever its median and percentile
  // hold.
  if (!(r.meshVertices.points > 0 && r.meshVertices.median <= t.maxMeshMedian))
    base::appendf(s, "target missed: mesh median %.3f mm > %.3f mm\n", r.meshVertices.median, t.maxMeshMedian);
  if (!(r.meshVertices.points > 0 && r.meshVertices.p95 <= t.maxMeshP95))
    base::appendf(s, "target missed: mesh 95th percentile %.3f mm > %.3f mm\n", r.meshVertices.p95, t.maxMeshP95);
  if (!(r.complete5 >= t.minComplete5))
    base::appendf(s, "target missed: completeness %.1f%% within 5 mm < %.1f%%\n", 100 * r.complete5,
                  100 * t.minComplete5);
  if (!(r.complete2 >= t.minComplete2))
    base::appendf(s, "target missed: completeness %.1f%% within 2 mm < %.1f%%\n", 100 * r.complete2,
                  100 * t.minComplete2);
  return s;
}

}  // namespace tools
