#include "model/scanmerge.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <optional>
#include <string>
#include <utility>
#include <vector>


#include "scan/calibration_file.h"
#include "scan/model_pair.h"
#include "geometry/lens.h"
#include "scan/lens_file.h"
#include "base/cpu_share.h"
#include "base/ordered_work.h"
#include "model/camera_model.h"
#include "model/colour.h"
#include "model/finish_flags.h"
#include "model/merge.h"
#include "model/mesh_export.h"
#include "model/mesh_finish.h"
#include "model/model_ply.h"
#include "model/point_source.h"
#include "model/stripe_plane.h"
#include "base/replace_file.h"
#include "base/strformat.h"
#include "base/thread_stacks.h"
#include "scan/turntable.h"

namespace model {

base::Status ScanmergeOptions::check() const {
  const auto outside = [](const char *flag, double v, double low, double high) {
    return base::Status::failure(base::strformat("%s: expected %g to %g, got %g", flag, low, high, v));
  };
  const auto within = [](double v, double low, double high) { return v >= low && v <= high; };  // never nan
  if (!within(meshing.depth, kDepthRange.low, kDepthRange.high))
    return outside("--depth", meshing.depth, kDepthRange.low, kDepthRange.high);
  if (!within(clean.partialCarveViews, kCarvePartialRange.low, kCarvePartialRange.high))
    return outside("--carve-partial", clean.partialCarveViews, kCarvePartialRange.low, kCarvePartialRange.high);
  if (!within(clean.stripePlaneMarginMm, kPlaneMarginRange.low, kPlaneMarginRange.high))
    return outside("--plane-margin", clean.stripePlaneMarginMm, kPlaneMarginRange.low, kPlaneMarginRange.high);
  if (!within(meshing.acrossTrimMm, kTrimAcrossRange.low, kTrimAcrossRange.high))
    return outside("--trim-across", meshing.acrossTrimMm, kTrimAcrossRange.low, kTrimAcrossRange.high);
  if (threads != 0 && !within(threads, kMergeThreadsRange.low, kMergeThreadsRange.high))
    return outside("--threads", threads, kMergeThreadsRange.low, kMergeThreadsRange.high);
  if (const base::Status finishing = checkFinishing(finish, exportPath); !finishing) return finishing;
  if (!mesh && (finish.any() || !exportPath.empty()))
    return base::Status::failure("--no-mesh: the mesh's finishing and export need the mesh");
  if (!within(snapshotWidth, 2, 16384) || !within(snapshotHeight, 2, 16384))
    return base::Status::failure(
        base::strformat("--size: expected WxH, two integers 2..16384, got %dx%d", snapshotWidth, snapshotHeight));
  return base::Status::success();
}

namespace {

struct Rotation {
  int angleDeg = 0;
  size_t read = 0, kept = 0;
  geometry::Camera camera[2];  // pose of rotation 000
};

bool readCamera(int which, geometry::Camera *camera, const base::Reporter &report) {
  const std::string path = scan::calibrationPath(which);
  scan::CalibrationValues values;
  switch (scan::readCalibrationFile(path, &values)) {
    case scan::CalibrationRead::NotFound:
      report.say("Calibration file not found. " + path + "\n");
      return false;
    case scan::CalibrationRead::Incomplete:
      report.say("Calibration file incomplete. " + path + "\n");
      return false;
    case scan::CalibrationRead::Ok:
      break;
  }
  *camera = scan::calibratedCamera(values).camera;
  return true;
}

// Camera 1's lens, through which its photographs are sampled: lens1.txt
// beside cam1.txt, into camera1->lens.  Without the file, or with a lens
// that leaves the pinhole's pictures as they are, the camera keeps no lens
// (the pinhole alone).  False, after the problem line, when the file can't
// be used.
bool readColourLens(geometry::Camera *camera1, const base::Reporter &report) {
  const std::string path = scan::lensPath(1);
  const base::Result<std::optional<geometry::Lens>> read = scan::readOptionalLensFile(path);
  if (!read) {
    report.say(base::strformat("Lens not usable: %s: %s; nothing merged\n", path.c_str(), read.reason().c_str()));
    return false;
  }
  if (!read.value) return true;  // no lens: the pinhole alone
  const base::Result<std::optional<geometry::Lens>> used = scan::lensForPinhole(
      *read.value, path, scan::calibrationPath(1), camera1->pinhole.focalPx, camera1->pinhole.width,
      camera1->pinhole.height);
  if (!used) {
    report.say(base::strformat("Lens not usable: %s; nothing merged\n", used.reason().c_str()));
    return false;
  }
  if (used.value) camera1->lens = *used.value;
  return true;
}

// Colours the points of one rotation (world pose of that rotation) from
// camera 1's vertical Positivo 1 + Negativo 1, through camera 1's lens when
// it has one (colourSeen); false, with the reason, when the photographs
// can't be used.
bool colourRotation(const scan::ScanLayout &layout, int angleDeg, const geometry::Camera &camera1,
                    const std::vector<Eigen::Vector3d> &pointsWorld, std::vector<Eigen::Vector3d> *colours,
                    std::string *whyNot) {
  const auto positive = loadRgbImage(
      scan::photographPath(layout, scan::PhotoRole::Positivo1, 1, angleDeg, scan::Direction::Vertical));
  const auto negative = loadRgbImage(
      scan::photographPath(layout, scan::PhotoRole::Negativo1, 1, angleDeg, scan::Direction::Vertical));
  if (!positive || !negative) {
    *whyNot = !positive ? positive.reason() : negative.reason();
    return false;
  }
  const RgbImage &p = positive.value, &n = negative.value;
  if (p.width != camera1.pinhole.width || p.height != camera1.pinhole.height || n.width != p.width || n.height != p.height) {
    *whyNot = "photographs differ in size from the calibration";
    return false;
  }
  colours->resize(pointsWorld.size());
  for (size_t i = 0; i < pointsWorld.size(); ++i)
    (*colours)[i] = colourSeen(p, n, camera1, pointsWorld[i]).value_or(Eigen::Vector3d(128, 128, 128));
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
  if (options.watertight) part(std::to_string(r.facesReplaced) + " crossing or pinched faces replaced");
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

// Seconds since the previous stage ended, for the progress lines.
struct StageClock {
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
  double seconds() {
    const auto now = std::chrono::steady_clock::now();
    const double s = std::chrono::duration<double>(now - start).count();
    start = now;
    return s;
  }
};

// What the merge works in: both cameras (camera 1 with its lens for the
// colours, when it has one) and the turntable.
struct MergeRig {
  geometry::Camera camera[2];
  scan::Turntable turntable;
};

// Reads the rig from ../transV0/; false, after the problem lines, when a
// file can't be used.
bool readRig(MergeRig &rig, const base::Reporter &report) {
  if (!readCamera(1, &rig.camera[0], report) || !readCamera(2, &rig.camera[1], report)) return false;
  if (!readColourLens(&rig.camera[0], report)) return false;
  if (geometry::isLens(rig.camera[0].lens)) report.note("scanmerge: lens applied: the colours are sampled through " + scan::lensPath(1) + "\n");
  const std::string turntablePath = scan::turntablePath();
  const auto turntable = scan::readTurntableFile(turntablePath);
  if (!turntable) {
    report.say("Turntable file " + turntablePath + ": " + turntable.reason() + "\n");
    if (turntable.reason() == "not found")
      report.note(std::string("scanmerge: the turntable file comes from the calibration: run scancalib CALIB_DIR ") +
                  scan::kCalibrationDir + "\n");
    return false;
  }
  rig.turntable = turntable.value;
  return true;
}

// Every rotation's points, coloured and turned into rotation 000's frame
// (with, when the cleaning asks for it, each boundary point's distance from
// the plane of light of its stripe), with each rotation's cameras in that
// frame and the points between them the normals face.
struct GatheredRotations {
  ModelCloud cloud;
  std::vector<Rotation> rotations;
  std::vector<Eigen::Vector3d> viewpoints;
};

// One rotation's files as read: its points (the rig's frame), their
// boundary marks, colours and stripe codes, or the line that skips it.
struct RotationFiles {
  std::string skipped;  // the problem line when the rotation can't be used
  std::string noColour; // the line of a rotation left grey
  std::vector<Eigen::Vector3d> points, colours;
  std::vector<std::uint8_t> boundary;
  std::vector<int> codes;  // with the planes of light only
  std::exception_ptr failure;  // what the reading threw (memory), for the calling thread
};

// Reads and colours the rotation at `angle`; with `planes`, the stripe code
// each boundary point was made from.  Touches nothing shared, so rotations
// can be read side by side.
RotationFiles readRotation(const ScanmergeOptions &options, const MergeRig &rig, int angle, bool planes) {
  RotationFiles r;
  const std::string name = scan::correspondencePlyName(angle);
  const std::string label = "Rotation " + scan::angleLabel(angle) + ": ";
  if (const base::Status source = checkPointSource(options.layout, angle, name); !source) {
    r.skipped = label + name + " " + source.reason + "\n";
    return r;
  }
  auto points = readPointPly(name, &r.boundary);
  if (!points) {
    r.skipped = label + name + " " + points.reason() + "\n";
    return r;
  }
  if (points.value.empty()) {
    r.skipped = label + name + " has no points\n";
    return r;
  }
  r.points = std::move(points.value);
  std::string whyNot;
  if (!colourRotation(options.layout, angle, rig.camera[0], r.points, &r.colours, &whyNot)) {
    r.noColour = label + "no colour, " + whyNot + "\n";
    r.colours.assign(r.points.size(), Eigen::Vector3d(160, 160, 160));
  }
  // A boundary run's file marks nothing: all its points are boundary points.
  if (r.boundary.empty()) r.boundary.assign(r.points.size(), 1);
  if (planes) {
    const auto codeImage = loadRgbImage(std::string(scan::kCalibrationDir) +
                                        scan::codeImageName(options.layout, 1, angle, scan::Direction::Vertical));
    r.codes.assign(r.points.size(), kNoStripeCode);
    if (codeImage) r.codes = stripeCodesOf(codeImage.value, rig.camera[0], r.points);
    // Points between boundaries have no plane of their own.
    for (size_t i = 0; i < r.codes.size(); ++i)
      if (r.boundary[i] == 0) r.codes[i] = kNoStripeCode;
  }
  return r;
}

// Reads the layout's point files, on up to options.threads workers (the
// lines and the cloud in the rotations' order whatever the count); a
// rotation that can't be used is skipped with its line, one without its
// photographs is grey.
GatheredRotations gatherRotations(const ScanmergeOptions &options, const MergeRig &rig, const base::Reporter &report) {
  GatheredRotations g;
  ModelCloud &cloud = g.cloud;
  // The points as reconstructed (the rig's frame) and the stripe code each
  // was made from, for their planes of light.
  const bool planes = options.clean.stripePlaneMarginMm > 0;
  std::vector<Eigen::Vector3d> pointsRig;
  std::vector<int> codes;
  const std::vector<int> angles = options.layout.anglesDeg();
  // A few rotations read ahead of the one added: each holds its points only.
  const int threads = std::max(1, options.threads);
  std::exception_ptr failure;
  base::runOrdered<RotationFiles>(
      int(angles.size()), threads, 2 * threads,
      [&](int i) {
        // A worker must not throw: what it meets goes to the calling thread.
        try {
          return readRotation(options, rig, angles[size_t(i)], planes);
        } catch (...) {
          RotationFiles r;
          r.failure = std::current_exception();
          return r;
        }
      },
      [&](int i, RotationFiles &r) {
        const int angle = angles[size_t(i)];
        if (r.failure) {
          failure = r.failure;
          return false;
        }
        if (!r.skipped.empty()) {
          report.say(r.skipped);
          return true;
        }
        if (!r.noColour.empty()) report.say(r.noColour);
        Rotation rot;
        rot.angleDeg = angle;
        rot.read = r.points.size();
        for (int c = 0; c < 2; ++c) rot.camera[c] = cameraInRotationZeroPose(rig.turntable, angle, rig.camera[c]);
        const int source = int(g.rotations.size());
        const std::vector<Eigen::Vector3d> merged = toRotationZero(rig.turntable, angle, r.points);
        cloud.points.insert(cloud.points.end(), merged.begin(), merged.end());
        cloud.colours.insert(cloud.colours.end(), r.colours.begin(), r.colours.end());
        cloud.source.insert(cloud.source.end(), merged.size(), source);
        cloud.boundary.insert(cloud.boundary.end(), r.boundary.begin(), r.boundary.end());
        if (planes) {
          pointsRig.insert(pointsRig.end(), r.points.begin(), r.points.end());
          codes.insert(codes.end(), r.codes.begin(), r.codes.end());
        }
        g.viewpoints.push_back(0.5 * (centreWorldOf(rot.camera[0].pose) + centreWorldOf(rot.camera[1].pose)));
        g.rotations.push_back(rot);
        report.note(base::strformat("scanmerge: rotation %s: %zu points\n", scan::angleLabel(angle).c_str(), rot.read));
        return true;
      });
  // Thrown here, with every worker ended, as it would have been without them.
  if (failure) std::rethrow_exception(failure);
  if (planes && !cloud.points.empty()) cloud.planeOffset = stripePlaneOffsets(pointsRig, codes);
  return g;
}

// The cleaned cloud's mesh, finished as the options ask, with what the
// finishing did.
struct FinishedMesh {
  ModelMesh mesh;
  FinishReport finished;
  MeshTopology topology;
};

FinishedMesh buildMesh(const ScanmergeOptions &options, const ModelCloud &cloud, const scan::Turntable &turntable,
                       StageClock &clock, const base::Reporter &report) {
  FinishedMesh m;
  ModelMesh &mesh = m.mesh;
  {
    // The solver runs on one thread, and its surface extraction starts nine
    // helper threads for each slice of the octree (thousands in a run): they
    // run where it runs, on stacks small enough to be kept for the next ones.
    base::StayOnThisProcessor together;
    base::ThreadStackSize helperStacks(base::kHelperStackBytes);
    mesh = poissonMesh(cloud, options.meshing);
  }
  report.note(base::strformat("scanmerge: mesh of %zu vertices, %zu faces (%.2f s)\n", mesh.vertices.size(),
                              mesh.triangles.size(), clock.seconds()));
  const TablePlane plane = tablePlane(turntable, cloud.points);
  // The watertight finishing makes its own cut, with the cut's outline
  // taken down to the plane and closed there: given an outline already in
  // the plane it closes it as an ordinary hole, which left crossing faces
  // on two of the simulated scenes.
  if (options.meshing.cutBelowTable && !options.finish.watertight && !mesh.triangles.empty()) {
    const size_t below = cutBelowPlane(mesh, plane);
    report.note(base::strformat("scanmerge: mesh cut at the turntable top: %zu faces below it or across (%.2f s)\n",
                                below, clock.seconds()));
  }
  if (options.finish.any() && !mesh.triangles.empty()) {
    report.note("scanmerge: mesh before finishing: " + meshShape(mesh, plane) + "\n");
    m.finished = finishMesh(mesh, &plane, options.finish);
    if (options.finish.watertight) m.topology = meshTopology(mesh, true);
    report.note(base::strformat("scanmerge: mesh after finishing: %s (%.2f s)\n", meshShape(mesh, plane).c_str(),
                                clock.seconds()));
  }
  return m;
}

// Replaces the model files (and the export) together, or says why not: a
// model too small to be one never replaces an earlier model.
base::Status writeModelFiles(const ScanmergeOptions &options, const ModelCloud &cloud, const ModelMesh &mesh,
                             const base::Result<std::string> &exported) {
  if (cloud.points.size() < kMinModelPoints)
    return base::Status::failure("only " + std::to_string(cloud.points.size()) + " points kept, at least " +
                                 std::to_string(kMinModelPoints) + " needed");
  if (options.mesh && mesh.triangles.empty()) return base::Status::failure("the mesh has no faces");
  if (!exported) return base::Status::failure("the export " + options.exportPath + ": " + exported.reason());
  if (!options.mesh) return base::replaceFileTexts({{scan::kModelPointsName, modelPointsPlyBytes(cloud)}});
  // Both files carry the pair's tag: one renamed without the other is told
  // by the next run (and any reader).
  std::vector<std::pair<std::string, std::string>> files = {{scan::kModelPointsName, modelPointsPlyBytes(cloud)},
                                                            {scan::kModelMeshName, modelMeshPlyBytes(mesh)}};
  const std::string tag = scan::modelPairTag(files[0].second, files[1].second);
  for (auto &file : files) scan::addModelPairTag(file.second, tag);
  if (!options.exportPath.empty()) files.emplace_back(options.exportPath, exported.value);
  return base::replaceFileTexts(files);
}

// The run's closing lines: each rotation's points read and kept, the
// totals, what the finishing did and the mesh.
void sayTotals(const ScanmergeOptions &options, const std::vector<Rotation> &rotations, size_t before,
               const ModelCloud &cloud, const FinishedMesh &m, const base::Reporter &report) {
  for (const Rotation &rot : rotations)
    report.say(base::strformat("Rotation %s: %zu points read, %zu kept\n", scan::angleLabel(rot.angleDeg).c_str(),
                               rot.read, rot.kept));
  report.say(base::strformat("Points kept: %zu of %zu\n", cloud.points.size(), before));
  if (options.mesh && options.finish.any()) report.say(finishLine(options.finish, m.finished) + "\n");
  if (options.mesh)
    report.say(base::strformat("Mesh: %zu vertices, %zu faces\n", m.mesh.vertices.size(), m.mesh.triangles.size()));
  if (options.mesh && options.finish.watertight) report.say(watertightLine(m.topology) + "\n");
}

}  // namespace

ScanmergeRun runScanmerge(const ScanmergeOptions &options, const base::Reporter &report) {
  ScanmergeRun run;
  StageClock clock;
  MergeRig rig;
  if (!readRig(rig, report)) {
    run.end = MergeEnd::BadInput;
    return run;
  }
  // A run ended between the two renames (SIGKILL, a power cut) left new
  // points beside an earlier mesh; this run replaces them.
  if (scan::modelPairSplit(scan::kModelPointsName, scan::kModelMeshName))
    report.say(std::string("Model files of two runs: ") + scan::kModelMeshName + " is not the mesh of " +
               scan::kModelPointsName + " (an earlier run was ended between their renames); " +
               (options.mesh ? "this run replaces both\n" : "this run (--no-mesh) replaces the points only\n"));
  GatheredRotations g = gatherRotations(options, rig, report);
  ModelCloud &cloud = g.cloud;
  if (cloud.points.empty()) {
    report.say("No rotation has points\n");
    run.end = MergeEnd::NoModel;
    return run;
  }
  run.end = MergeEnd::ConsoleFailed;
  if (report.broken()) return run;

  std::vector<SourceView> views;
  for (size_t r = 0; r < g.rotations.size(); ++r)
    for (int c = 0; c < 2; ++c) views.push_back({g.rotations[r].camera[c], int(r)});
  const size_t before = cloud.points.size();
  report.note(base::strformat("scanmerge: %zu points read and coloured (%.2f s)\n", before, clock.seconds()));
  cloud = selectPoints(cloud, pointsToKeep(cloud, views, options.clean, &rig.turntable));
  for (int s : cloud.source) ++g.rotations[size_t(s)].kept;
  report.note(base::strformat("scanmerge: cleaning kept %zu of %zu points (%.2f s)\n", cloud.points.size(), before,
                              clock.seconds()));
  estimateNormals(cloud, g.viewpoints, options.normals);
  report.note(base::strformat("scanmerge: normals (%.2f s)\n", clock.seconds()));

  FinishedMesh m;
  if (options.mesh) m = buildMesh(options, cloud, rig.turntable, clock, report);
  base::Result<std::string> exported;
  MeshFormat exportFormat = MeshFormat::Ply;
  if (options.mesh && !options.exportPath.empty() && meshFormatOfPath(options.exportPath, &exportFormat))
    exported = meshFileBytes(m.mesh, exportFormat, options.exportPath);

  if (report.broken()) return run;
  const base::Status written = writeModelFiles(options, cloud, m.mesh, exported);
  if (written) report.note(base::strformat("scanmerge: model files written (%.2f s)\n", clock.seconds()));
  sayTotals(options, g.rotations, before, cloud, m, report);
  if (!written) {
    report.say("Model file not written. " + written.reason + "\n");
    run.end = MergeEnd::NoModel;
    return run;
  }
  if (!options.exportPath.empty())
    report.say(base::strformat("Export written: %s (%s, %zu faces)\n", options.exportPath.c_str(),
                               meshFormatName(exportFormat), m.mesh.triangles.size()));
  run.end = MergeEnd::ModelWritten;
  run.model.cloud = std::move(cloud);
  run.model.mesh = std::move(m.mesh);
  return run;
}

}  // namespace model
