#include "model/scanmerge.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <new>
#include <optional>
#include <omp.h>
#include <string>

#include "scan/calibration_file.h"
#include "geometry/lens.h"
#include "scan/lens_file.h"
#include "base/display_hint.h"
#include "model/camera_model.h"
#include "model/colour.h"
#include "model/merge.h"
#include "model/mesh_export.h"
#include "model/mesh_finish.h"
#include "model/model_ply.h"
#include "model/model_view.h"
#include "model/point_source.h"
#include "model/stripe_plane.h"
#include "base/replace_file.h"
#include "base/standard_streams.h"
#include "base/strformat.h"
#include "base/thread_count.h"
#include "scan/turntable.h"

namespace model {

namespace {

struct Rotation {
  int angleDeg = 0;
  size_t read = 0, kept = 0;
  PinholeCamera camera[2];  // pose of rotation 000
};

bool readCamera(int which, PinholeCamera *camera) {
  const std::string path = scan::calibrationPath(which);
  scan::CalibrationValues values;
  switch (scan::readCalibrationFile(path, &values)) {
    case scan::CalibrationRead::NotFound:
      std::printf("Calibration file not found. %s\n", path.c_str());
      return false;
    case scan::CalibrationRead::Incomplete:
      std::printf("Calibration file incomplete. %s\n", path.c_str());
      return false;
    case scan::CalibrationRead::Ok:
      break;
  }
  *camera = cameraFromCalibration(values);
  return true;
}

// Camera 1's lens, through which its photographs are sampled: lens1.txt
// beside cam1.txt.  Without the file, or with a lens that leaves the
// pinhole's pictures as they are, *lens stays empty (the pinhole alone).
// False, after the problem line, when the file can't be used.
bool readColourLens(const PinholeCamera &camera1, std::optional<geometry::Lens> *lens) {
  const std::string path = scan::lensPath(1);
  const base::Result<geometry::Lens> read = scan::readLensFile(path);
  if (!read) {
    if (read.reason() == "not found") return true;
    std::printf("Lens not usable: %s: %s; nothing merged\n", path.c_str(), read.reason().c_str());
    return false;
  }
  const geometry::Lens &l = read.value;
  if (l.width != camera1.width || l.height != camera1.height) {
    std::printf("Lens not usable: %s is for %dx%d photographs, %s for %dx%d; nothing merged\n", path.c_str(), l.width,
                l.height, scan::calibrationPath(1).c_str(), camera1.width, camera1.height);
    return false;
  }
  if (!geometry::isIdealFor(l, geometry::centredPinhole(camera1.focalPx, camera1.width, camera1.height))) *lens = l;
  return true;
}

// Colours the points of one rotation (world pose of that rotation) from
// camera 1's vertical Positivo 1 + Negativo 1, through camera 1's lens when
// it has one (colourSeen); false, with the reason, when the photographs
// can't be used.
bool colourRotation(const scan::ScanLayout &layout, int angleDeg, const PinholeCamera &camera1,
                    const std::optional<geometry::Lens> &lens, const std::vector<Eigen::Vector3d> &pointsWorld,
                    std::vector<Eigen::Vector3d> *colours, std::string *whyNot) {
  const auto positive = loadRgbImage(
      scan::photographPath(layout, scan::PhotoRole::Positivo1, 1, angleDeg, scan::Direction::Vertical));
  const auto negative = loadRgbImage(
      scan::photographPath(layout, scan::PhotoRole::Negativo1, 1, angleDeg, scan::Direction::Vertical));
  if (!positive || !negative) {
    *whyNot = !positive ? positive.reason() : negative.reason();
    return false;
  }
  const RgbImage &p = positive.value, &n = negative.value;
  if (p.width != camera1.width || p.height != camera1.height || n.width != p.width || n.height != p.height) {
    *whyNot = "photographs differ in size from the calibration";
    return false;
  }
  colours->resize(pointsWorld.size());
  for (size_t i = 0; i < pointsWorld.size(); ++i)
    (*colours)[i] = colourSeen(p, n, camera1, lens, pointsWorld[i]).value_or(Eigen::Vector3d(128, 128, 128));
  return true;
}

// "N boundary edges, N edges of more than two faces, N pieces, lowest vertex H mm above the turntable top"
// for the progress lines.
std::string meshShape(const ModelMesh &mesh, const TablePlane &plane) {
  const MeshTopology t = meshTopology(mesh, false);
  double lowest = mesh.vertices.empty() ? 0 : plane.heightOf(mesh.vertices[0]);
  for (const Eigen::Vector3d &v : mesh.vertices) lowest = std::min(lowest, plane.heightOf(v));
  return std::to_string(t.boundaryEdges) + " boundary edges, " + std::to_string(t.nonManifoldEdges) +
         " edges of more than two faces, " + (t.vertexManifold ? "" : "vertices where fans meet, ") +
         std::to_string(t.components) + " pieces, lowest vertex " + base::strformat("%.2f", lowest) + " mm above the turntable top";
}

// The stdout line of what the finishing did, the steps asked for only.
std::string finishLine(const FinishOptions &options, const FinishReport &r) {
  std::string line = "Mesh finished:";
  auto part = [&line](const std::string &text) { line += (line.back() == ':' ? " " : ", ") + text; };
  if (options.minComponentFaces > 0)
    part(std::to_string(r.componentsRemoved) + " small pieces removed (" + std::to_string(r.facesInComponentsRemoved) +
         " faces)");
  if (options.cutBelowTable || options.watertight)
    part(std::to_string(r.facesCut) + " faces cut at the turntable top");
  if (options.fillHoleMm > 0 || options.watertight)
    part(std::to_string(r.holesFilled) + " holes closed, " + std::to_string(r.holesLeft) + " left open");
  if (options.maxFaces > 0)
    part(r.facesBeforeDecimation ? "decimated from " + std::to_string(r.facesBeforeDecimation) + " faces"
                                 : "no decimation needed");
  return line;
}

// "Watertight: yes" or "Watertight: no (what keeps it open)".
std::string watertightLine(const MeshTopology &t) {
  if (t.watertight()) return "Watertight: yes";
  std::string why;
  auto part = [&why](const std::string &text) { why += (why.empty() ? "" : ", ") + text; };
  if (t.boundaryEdges) part(std::to_string(t.boundaryEdges) + " boundary edges");
  if (t.nonManifoldEdges) part(std::to_string(t.nonManifoldEdges) + " edges of more than two faces");
  if (!t.vertexManifold) part("vertices where separate fans meet");
  if (t.selfIntersecting) part("faces that cross each other");
  return "Watertight: no (" + why + ")";
}

}  // namespace

int runScanmerge(const ScanmergeOptions &options, ScanmergeModel *result) {
  // Seconds since the previous stage ended, for the progress lines.
  auto stageStart = std::chrono::steady_clock::now();
  auto stageSeconds = [&stageStart] {
    const auto now = std::chrono::steady_clock::now();
    const double s = std::chrono::duration<double>(now - stageStart).count();
    stageStart = now;
    return s;
  };
  const int threads =
      base::chooseThreadCount(options.threads, "SCANMERGE_THREADS", "scanmerge", kDefaultMostThreads);
  omp_set_num_threads(threads);
  // Open3D sizes its parallel loops (normals, the statistical filter) by the
  // physical cores unless OMP_NUM_THREADS is set, and by the count set above
  // when it is.
  ::setenv("OMP_NUM_THREADS", std::to_string(threads).c_str(), 1);

  PinholeCamera camera[2];
  if (!readCamera(1, &camera[0]) || !readCamera(2, &camera[1])) return kBadInput;
  std::optional<geometry::Lens> lens1;
  if (!readColourLens(camera[0], &lens1)) return kBadInput;
  if (lens1)
    std::fprintf(stderr, "scanmerge: lens applied: the colours are sampled through %s\n", scan::lensPath(1).c_str());
  const std::string turntablePath = scan::turntablePath();
  const auto turntable = scan::readTurntableFile(turntablePath);
  if (!turntable) {
    std::printf("Turntable file %s: %s\n", turntablePath.c_str(), turntable.reason().c_str());
    if (turntable.reason() == "not found")
      std::fprintf(stderr, "scanmerge: the turntable file comes from the calibration: run scancalib CALIB_DIR %s\n",
                   scan::kCalibrationDir);
    return kBadInput;
  }

  ModelCloud cloud;
  // The points as reconstructed (the rig's frame) and the stripe code each
  // was made from, for their planes of light.
  const bool planes = options.clean.stripePlaneMarginMm > 0;
  std::vector<Eigen::Vector3d> pointsRig;
  std::vector<int> codes;
  std::vector<Rotation> rotations;
  std::vector<Eigen::Vector3d> viewpoints;
  for (int angle : options.layout.anglesDeg()) {
    const std::string name = scan::correspondencePlyName(angle);
    if (const base::Status source = checkPointSource(options.layout, angle, name); !source) {
      std::printf("Rotation %s: %s %s\n", scan::angleLabel(angle).c_str(), name.c_str(), source.reason.c_str());
      continue;
    }
    std::vector<std::uint8_t> boundary;
    const auto points = readPointPly(name, &boundary);
    if (!points) {
      std::printf("Rotation %s: %s %s\n", scan::angleLabel(angle).c_str(), name.c_str(), points.reason().c_str());
      continue;
    }
    if (points.value.empty()) {
      std::printf("Rotation %s: %s has no points\n", scan::angleLabel(angle).c_str(), name.c_str());
      continue;
    }
    std::vector<Eigen::Vector3d> colours;
    std::string whyNot;
    if (!colourRotation(options.layout, angle, camera[0], lens1, points.value, &colours, &whyNot)) {
      std::printf("Rotation %s: no colour, %s\n", scan::angleLabel(angle).c_str(), whyNot.c_str());
      colours.assign(points.value.size(), Eigen::Vector3d(160, 160, 160));
    }
    Rotation rot;
    rot.angleDeg = angle;
    rot.read = points.value.size();
    for (int c = 0; c < 2; ++c) rot.camera[c] = cameraInRotationZeroPose(turntable.value, angle, camera[c]);
    const int source = int(rotations.size());
    const std::vector<Eigen::Vector3d> merged = toRotationZero(turntable.value, angle, points.value);
    cloud.points.insert(cloud.points.end(), merged.begin(), merged.end());
    cloud.colours.insert(cloud.colours.end(), colours.begin(), colours.end());
    cloud.source.insert(cloud.source.end(), merged.size(), source);
    // A boundary run's file marks nothing: all its points are boundary points.
    if (boundary.empty()) boundary.assign(merged.size(), 1);
    cloud.boundary.insert(cloud.boundary.end(), boundary.begin(), boundary.end());
    if (planes) {
      const auto codeImage = loadRgbImage(std::string(scan::kCalibrationDir) +
                                          scan::codeImageName(options.layout, 1, angle, scan::Direction::Vertical));
      std::vector<int> rotationCodes(points.value.size(), kNoStripeCode);
      if (codeImage) rotationCodes = stripeCodesOf(codeImage.value, camera[0], points.value);
      // Points between boundaries have no plane of their own.
      for (size_t i = 0; i < rotationCodes.size(); ++i)
        if (boundary[i] == 0) rotationCodes[i] = kNoStripeCode;
      pointsRig.insert(pointsRig.end(), points.value.begin(), points.value.end());
      codes.insert(codes.end(), rotationCodes.begin(), rotationCodes.end());
    }
    viewpoints.push_back(0.5 * (rot.camera[0].eyeWorld + rot.camera[1].eyeWorld));
    rotations.push_back(rot);
    std::fprintf(stderr, "scanmerge: rotation %s: %zu points\n", scan::angleLabel(angle).c_str(), rot.read);
  }
  if (cloud.points.empty()) {
    std::printf("No rotation has points\n");
    return kNoPoints;
  }
  if (base::consoleFailed()) return base::kExitConsoleFailed;

  if (planes) cloud.planeOffset = stripePlaneOffsets(pointsRig, codes);

  std::vector<SourceView> views;
  for (size_t r = 0; r < rotations.size(); ++r)
    for (int c = 0; c < 2; ++c) views.push_back({rotations[r].camera[c], int(r)});
  const size_t before = cloud.points.size();
  std::fprintf(stderr, "scanmerge: %zu points read and coloured (%.2f s)\n", before, stageSeconds());
  cloud = selectPoints(cloud, pointsToKeep(cloud, views, options.clean, &turntable.value));
  for (int s : cloud.source) ++rotations[size_t(s)].kept;
  std::fprintf(stderr, "scanmerge: cleaning kept %zu of %zu points (%.2f s)\n", cloud.points.size(), before,
               stageSeconds());
  estimateNormals(cloud, viewpoints, options.normals);
  std::fprintf(stderr, "scanmerge: normals (%.2f s)\n", stageSeconds());

  ModelMesh mesh;
  if (options.mesh) {
    mesh = poissonMesh(cloud, options.meshing, threads);
    std::fprintf(stderr, "scanmerge: mesh of %zu vertices, %zu faces (%.2f s)\n", mesh.vertices.size(),
                 mesh.triangles.size(), stageSeconds());
  }
  FinishReport finished;
  MeshTopology topology;
  if (options.mesh && options.finish.any() && !mesh.triangles.empty()) {
    const TablePlane plane = tablePlane(turntable.value, cloud.points);
    std::fprintf(stderr, "scanmerge: mesh before finishing: %s\n", meshShape(mesh, plane).c_str());
    finished = finishMesh(mesh, &plane, options.finish);
    if (options.finish.watertight) topology = meshTopology(mesh, true);
    std::fprintf(stderr, "scanmerge: mesh after finishing: %s (%.2f s)\n", meshShape(mesh, plane).c_str(),
                 stageSeconds());
  }
  base::Result<std::string> exported;
  MeshFormat exportFormat = MeshFormat::Ply;
  if (options.mesh && !options.exportPath.empty() && meshFormatOfPath(options.exportPath, &exportFormat))
    exported = meshFileBytes(mesh, exportFormat, options.exportPath);

  // A model too small to be one never replaces an earlier model; the two
  // files are replaced together or not at all.
  base::Status written;
  if (base::consoleFailed()) return base::kExitConsoleFailed;
  if (cloud.points.size() < kMinModelPoints)
    written = base::Status::failure("only " + std::to_string(cloud.points.size()) + " points kept, at least " +
                                    std::to_string(kMinModelPoints) + " needed");
  else if (options.mesh && mesh.triangles.empty())
    written = base::Status::failure("the mesh has no faces");
  else if (!exported)
    written = base::Status::failure("the export " + options.exportPath + ": " + exported.reason());
  else if (options.mesh && !options.exportPath.empty())
    written = base::replaceFileTexts({{scan::kModelPointsName, modelPointsPlyBytes(cloud)},
                                      {scan::kModelMeshName, modelMeshPlyBytes(mesh)},
                                      {options.exportPath, exported.value}});
  else if (options.mesh)
    written = base::replaceFileTexts(
        {{scan::kModelPointsName, modelPointsPlyBytes(cloud)}, {scan::kModelMeshName, modelMeshPlyBytes(mesh)}});
  else
    written = base::replaceFileTexts({{scan::kModelPointsName, modelPointsPlyBytes(cloud)}});
  if (written) std::fprintf(stderr, "scanmerge: model files written (%.2f s)\n", stageSeconds());
  for (const Rotation &rot : rotations)
    std::printf("Rotation %s: %zu points read, %zu kept\n", scan::angleLabel(rot.angleDeg).c_str(), rot.read,
                rot.kept);
  std::printf("Points kept: %zu of %zu\n", cloud.points.size(), before);
  if (options.mesh && options.finish.any()) std::printf("%s\n", finishLine(options.finish, finished).c_str());
  if (options.mesh) std::printf("Mesh: %zu vertices, %zu faces\n", mesh.vertices.size(), mesh.triangles.size());
  if (options.mesh && options.finish.watertight) std::printf("%s\n", watertightLine(topology).c_str());
  if (!written) {
    std::printf("Model file not written. %s\n", written.reason.c_str());
    return kNoPoints;
  }
  if (!options.exportPath.empty())
    std::printf("Export written: %s (%s, %zu faces)\n", options.exportPath.c_str(), meshFormatName(exportFormat),
                mesh.triangles.size());
  std::fflush(stdout);

  int status = kModelWritten;
  if (!options.snapshotPath.empty()) {
    base::Status shot;
    try {
      shot = saveModelSheet(cloud, options.mesh ? &mesh : nullptr, options.snapshotPath, options.snapshotWidth,
                            options.snapshotHeight);
    } catch (const std::bad_alloc &) {
      shot = base::Status::failure("not enough memory");
    } catch (const std::exception &e) {
      shot = base::Status::failure(e.what());
    }
    if (shot)
      std::fprintf(stderr, "scanmerge: model sheet saved to %s (%dx%d)\n", options.snapshotPath.c_str(),
                   options.snapshotWidth, options.snapshotHeight);
    else {
      std::fprintf(stderr, "scanmerge: model sheet not saved to %s: %s\n", options.snapshotPath.c_str(),
                   shot.reason.c_str());
      if (const std::string hint = base::noDisplayHint("scanmerge"); !hint.empty())
        std::fprintf(stderr, "%s\n", hint.c_str());
      status = kSnapshotFailed;
    }
  }
  if (options.view) {
    base::Status shown;
    try {
      shown = showModel(cloud, options.mesh ? &mesh : nullptr);
    } catch (const std::bad_alloc &) {
      shown = base::Status::failure("not enough memory");
    } catch (const std::exception &e) {
      shown = base::Status::failure(e.what());
    }
    if (!shown) {
      std::fprintf(stderr, "scanmerge: no model view, %s\n", shown.reason.c_str());
      if (const std::string hint = base::noDisplayHint("scanmerge"); !hint.empty())
        std::fprintf(stderr, "%s\n", hint.c_str());
    }
  }
  if (result) {
    result->cloud = std::move(cloud);
    result->mesh = std::move(mesh);
  }
  return status;
}

}  // namespace model
