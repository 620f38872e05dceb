#include "tools/modelreport.h"

#include "scan/layout.h"
#include "scan/model_pair.h"
#include "tools/simcamera.h"
#include "tools/simmesh.h"
#include "tools/simshapes.h"
#include "tools/simtruth.h"
#include "tests/support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>

using Eigen::Vector3d;

using tests::fileExists;
using tests::makeDirs;
using tests::readFile;
using tests::runProgram;
using tests::RunResult;
using tests::TempDir;
using tests::writeFile;

namespace tools {

namespace {

struct Face {
  std::vector<int> corners;
};

// A binary little-endian PLY as scanmerge writes it (float x y z, uchar
// red green blue, "list uchar int" faces), written by hand.
std::string plyBytes(const std::vector<Vector3d> &vertices, const std::vector<Face> &faces) {
  std::string s = "ply\nformat binary_little_endian 1.0\nelement vertex " + std::to_string(vertices.size()) +
                  "\nproperty float x\nproperty float y\nproperty float z\nproperty uchar red\nproperty uchar green\n"
                  "property uchar blue\n";
  if (!faces.empty()) s += "element face " + std::to_string(faces.size()) + "\nproperty list uchar int vertex_indices\n";
  s += "end_header\n";
  for (const Vector3d &v : vertices) {
    const float f[3] = {float(v.x()), float(v.y()), float(v.z())};
    s.append(reinterpret_cast<const char *>(f), 12);
    s += std::string("\x80\x80\x80", 3);
  }
  for (const Face &face : faces) {
    s += char(face.corners.size());
    for (int i : face.corners) s.append(reinterpret_cast<const char *>(&i), 4);
  }
  return s;
}

TEST(ModelReportPly, ReadsFacesAsTriangles) {
  TempDir tmp;
  const std::vector<Vector3d> square = {Vector3d(0, 0, 0), Vector3d(1, 0, 0), Vector3d(1, 1, 0), Vector3d(0, 1, 0),
                                        Vector3d(5, 5, 5)};
  writeFile(tmp / "m.ply", plyBytes(square, {{{0, 1, 2}}, {{0, 1, 2, 3}}}));
  PlyModel m;
  std::string why;
  ASSERT_TRUE(readModelPly(tmp / "m.ply", &m, &why)) << why;
  EXPECT_EQ(m.xyz.size(), 15u);
  EXPECT_EQ(m.rgb.size(), 15u);
  EXPECT_EQ(m.faces, 2);
  // The quadrilateral is a fan of two triangles from its first corner.
  EXPECT_EQ(m.triangles, (std::vector<int>{0, 1, 2, 0, 1, 2, 0, 2, 3}));

  writeFile(tmp / "points.ply", plyBytes(square, {}));
  ASSERT_TRUE(readModelPly(tmp / "points.ply", &m, &why)) << why;
  EXPECT_EQ(m.faces, 0);
  EXPECT_TRUE(m.triangles.empty());

  // A comment that names the header's end does not end it.
  std::string commented = plyBytes(square, {});
  commented.insert(commented.find("element"), "comment the body follows end_header\n");
  writeFile(tmp / "commented.ply", commented);
  ASSERT_TRUE(readModelPly(tmp / "commented.ply", &m, &why)) << why;
  EXPECT_EQ(m.xyz.size(), 15u);
  EXPECT_EQ(m.xyz[14], 5.0f);
}

// Faces that can't be read, or vertices that are no numbers, are refused
// with the reason, nothing kept.
TEST(ModelReportPly, RefusesBadFaces) {
  TempDir tmp;
  const std::vector<Vector3d> v = {Vector3d(0, 0, 0), Vector3d(1, 0, 0), Vector3d(1, 1, 0)};
  const std::string good = plyBytes(v, {{{0, 1, 2}}, {{2, 1, 0}}});
  std::string facesFirst = good;
  const std::string vertexBlock = facesFirst.substr(facesFirst.find("element vertex"),
                                                    facesFirst.find("element face") - facesFirst.find("element vertex"));
  facesFirst.erase(facesFirst.find("element vertex"), vertexBlock.size());
  facesFirst.insert(facesFirst.find("end_header"), vertexBlock);
  struct Row {
    const char *what;
    std::string bytes, reason;
  } rows[] = {
      {"the last face cut short", good.substr(0, good.size() - 2), "truncated"},
      {"the face list missing", good.substr(0, good.size() - 26), "truncated"},
      {"a corner beyond the vertices", plyBytes(v, {{{0, 1, 3}}}), "a face corner that is not a vertex"},
      {"a negative corner", plyBytes(v, {{{0, -1, 2}}}), "a face corner that is not a vertex"},
      {"a face of two corners", plyBytes(v, {{{0, 1}}}), "a face with fewer than three corners"},
      {"faces declared before vertices", facesFirst, "elements not in the order vertex, face"},
      {"a vertex that is not a number", plyBytes({v[0], Vector3d(1, std::nan(""), 0), v[2]}, {{{0, 1, 2}}}),
       "a vertex that is not finite"},
  };
  for (const Row &row : rows) {
    writeFile(tmp / "bad.ply", row.bytes);
    PlyModel m;
    m.triangles = {9, 9, 9};
    std::string why;
    EXPECT_FALSE(readModelPly(tmp / "bad.ply", &m, &why)) << row.what;
    EXPECT_EQ(why, row.reason) << row.what;
    EXPECT_TRUE(m.triangles.empty()) << row.what;
  }
}

// A scan of one rotation and a mesh made of its own truth: camera 1's and
// camera 2's truth points at every STEP-th pixel, each grid square of four
// points on one surface split into two triangles.
struct TruthMeshScan {
  TempDir tmp;
  std::string scan = tmp / "scan", output = tmp / "out";
  std::vector<Vector3d> vertices;
  std::vector<Face> faces;
  std::vector<int> faceCamera;  // the camera whose truth made each face
  explicit TruthMeshScan(int step, const std::vector<std::string> &scene = {}) {
    std::vector<std::string> args = {scan, "--width", "640", "--height", "480", "--rotations", "1"};
    args.insert(args.end(), scene.begin(), scene.end());
    RunResult r = runProgram(SCANSIM_EXE, args, ".", 300);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    makeDirs(output);
    for (int cam = 1; cam <= 2; ++cam) {
      int w = 0, h = 0;
      std::vector<TruthPoint> truth;
      EXPECT_TRUE(readTruthPoints(scan + "/" + scan::kTruthFolder + "/" + truthPointsName(cam, 0), w, h, truth));
      std::map<unsigned, int> at;  // pixel -> vertex
      for (const TruthPoint &t : truth) {
        const int x = int(t.pixel % unsigned(w)), y = int(t.pixel / unsigned(w));
        if (x % step || y % step) continue;
        at[t.pixel] = int(vertices.size());
        vertices.push_back(Vector3d(t.x, t.y, t.z));
      }
      for (const auto &[pixel, i] : at) {
        auto corner = [&](int dx, int dy) {
          auto it = at.find(pixel + unsigned(dy * w + dx));
          return it == at.end() || int(pixel % unsigned(w)) + dx >= w ? -1 : it->second;
        };
        const int b = corner(step, 0), c = corner(step, step), d = corner(0, step);
        if (b < 0 || c < 0 || d < 0) continue;
        // Not across a depth edge (neighbours are ~7 mm apart, more on a
        // surface seen at a grazing angle).
        const double jump = std::max({length(vertices[size_t(b)] - vertices[size_t(i)]),
                                      length(vertices[size_t(c)] - vertices[size_t(i)]),
                                      length(vertices[size_t(d)] - vertices[size_t(i)])});
        if (jump > 60) continue;
        faces.push_back({{i, b, c}});
        faces.push_back({{i, c, d}});
        faceCamera.insert(faceCamera.end(), {cam, cam});
      }
    }
  }
  ModelReport report(const std::vector<Face> &meshFaces) {
    writeFile(output + "/" + scan::kModelPointsName, plyBytes(vertices, {}));
    writeFile(output + "/" + scan::kModelMeshName, plyBytes(vertices, meshFaces));
    std::string problems;
    scan::ScanLayout oneRotation;
    oneRotation.rotations = 1;
    ModelReport r = buildModelReport(scan, output, oneRotation, problems);
    EXPECT_EQ(problems, "");
    return r;
  }
};

// With vertices three pixels (~7 mm) apart, the surface between them is still the
// object's: completeness by the nearest point of the triangles is nearly
// whole, by the nearest vertex it is not.  Without faces the mesh covers
// nothing.
TEST(ModelReportCompleteness, MeasuredToTheTrianglesNotTheVertices) {
  TruthMeshScan s(3);
  ASSERT_GT(s.faces.size(), 500u);
  const ModelReport r = s.report(s.faces);
  ASSERT_TRUE(r.scored);
  EXPECT_GT(r.surfaceSamples, 1000);
  EXPECT_LT(r.meshVertices.median, 1e-3);
  EXPECT_GT(r.complete2, 0.9);
  EXPECT_GT(r.complete5, 0.95);
  EXPECT_LT(r.vertexComplete2, r.complete2 - 0.5);
  EXPECT_LE(r.vertexComplete5, r.complete5);
  EXPECT_NEAR(r.pointsComplete2, r.vertexComplete2, 0.02);  // the points are the vertices

  // Only the faces on the tail's side (x < 0): the share covered falls by
  // roughly half, the vertices' does not change.
  std::vector<Face> half;
  for (const Face &f : s.faces)
    if (s.vertices[size_t(f.corners[0])].x() < 0) half.push_back(f);
  const ModelReport fewer = s.report(half);
  EXPECT_LT(fewer.complete2, 0.7 * r.complete2);
  EXPECT_GT(fewer.complete2, 0.3 * r.complete2);
  EXPECT_DOUBLE_EQ(fewer.vertexComplete2, r.vertexComplete2);

  const ModelReport none = s.report({});
  EXPECT_EQ(none.meshFaces, 0);
  EXPECT_EQ(none.complete2, 0);
  EXPECT_EQ(none.complete5, 0);
  EXPECT_DOUBLE_EQ(none.vertexComplete2, r.vertexComplete2);

  ModelTargets targets;
  EXPECT_EQ(missedModelTargets(r, long(s.vertices.size()), targets), "");
  targets.minComplete2 = 0.99;
  EXPECT_NE(missedModelTargets(r, long(s.vertices.size()), targets).find("within 2 mm"), std::string::npos);
  EXPECT_NE(missedModelTargets(none, long(s.vertices.size()), ModelTargets()).find("within 5 mm"),
            std::string::npos);
  const std::string text = formatModelReport(r, long(s.vertices.size()));
  EXPECT_NE(text.find("nearest vertex instead"), std::string::npos) << text;
}

// The surface a pair can be made on is the part both cameras and the
// projector see.  With camera 2 turned 30 degrees away it sees about half
// of what camera 1 sees: a mesh of camera 2's own view covers nearly all of
// that shared part and far less of all that either camera sees, a mesh of
// camera 1's view covers both; without the cameras' calibration files the
// shared part is not measured (and not reported).
TEST(ModelReportCompleteness, SharedSurfaceIsWhatBothCamerasAndTheProjectorSee) {
  TruthMeshScan s(3, {"--camera2-turn", "0,0,30"});
  struct Case {
    int camera;
    double minShared, minAll, maxAll;
  };
  // Measured: camera 2's mesh 94 % of the shared part, 51 % of all;
  // camera 1's 90 % and 87 %.
  for (const Case &c : {Case{2, 0.85, 0.3, 0.7}, Case{1, 0.85, 0.8, 1.0}}) {
    SCOPED_TRACE("mesh of camera " + std::to_string(c.camera) + "'s view");
    std::vector<Face> own;
    for (size_t f = 0; f < s.faces.size(); ++f)
      if (s.faceCamera[f] == c.camera) own.push_back(s.faces[f]);
    ASSERT_GT(own.size(), 300u);
    const ModelReport r = s.report(own);
    ASSERT_TRUE(r.scored);
    EXPECT_GT(r.sharedSamples, 200);
    EXPECT_LT(r.sharedSamples, 0.75 * r.surfaceSamples);
    EXPECT_GT(r.sharedComplete2, c.minShared);
    // The samples missed are the rest of the shared ones, each farther than
    // 2 mm from every vertex too, and read back as a PLY of points.
    EXPECT_EQ(long(r.sharedMissed.size()), r.sharedSamples - std::lround(r.sharedComplete2 * r.sharedSamples));
    for (const Vector3d &p : r.sharedMissed) {
      double nearest = 1e9;
      for (const Face &f : own)
        for (int k : f.corners) nearest = std::min(nearest, length(s.vertices[size_t(k)] - p));
      EXPECT_GT(nearest, 2.0);
    }
    writeFile(s.tmp / "missed.ply", samplesPlyBytes(r.sharedMissed));
    PlyModel missed;
    std::string why;
    ASSERT_TRUE(readModelPly(s.tmp / "missed.ply", &missed, &why)) << why;
    ASSERT_EQ(missed.xyz.size(), 3 * r.sharedMissed.size());
    for (size_t i = 0; i < r.sharedMissed.size(); ++i)
      EXPECT_LT(length(Vector3d(missed.xyz[3 * i], missed.xyz[3 * i + 1], missed.xyz[3 * i + 2]) - r.sharedMissed[i]), 1e-3);
    // scanreport --missed writes the same file.
    const RunResult run = runProgram(SCANREPORT_EXE, {s.scan, s.output, "--missed", s.tmp / "run.ply"}, ".", 300);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(readFile(s.tmp / "run.ply"), samplesPlyBytes(r.sharedMissed));
    EXPECT_NE(run.err.find("scanreport: " + std::to_string(r.sharedMissed.size()) + " missed samples written to " +
                           s.tmp / "run.ply"),
              std::string::npos)
        << run.err;
    EXPECT_GT(r.complete2, c.minAll);
    EXPECT_LT(r.complete2, c.maxAll);
    const std::string text = formatModelReport(r, long(s.vertices.size()));
    char expected[96];
    std::snprintf(expected, sizeof expected, "model shared  %7ld samples", r.sharedSamples);
    EXPECT_NE(text.find(expected), std::string::npos) << text;
  }
  // With neither truth/ nor transV0/ holding the cameras' files.
  for (int cam = 1; cam <= 2; ++cam)
    std::remove((s.scan + "/" + scan::kCalibrationFolder + "/" + scan::calibrationName(cam)).c_str());
  const ModelReport r = s.report(s.faces);
  ASSERT_TRUE(r.scored);
  EXPECT_EQ(r.sharedSamples, -1);
  EXPECT_EQ(formatModelReport(r, long(s.vertices.size())).find("model shared"), std::string::npos);
  // Nothing to write then: said, status 2, no file.
  const RunResult run = runProgram(SCANREPORT_EXE, {s.scan, s.output, "--missed", s.tmp / "none.ply"}, ".", 300);
  EXPECT_EQ(run.exitCode, 2) << run.err;
  EXPECT_NE(run.err.find("scanreport: --missed " + s.tmp / "none.ply" +
                         " not written: no mesh scored against the shared surface"),
            std::string::npos)
      << run.err;
  EXPECT_FALSE(fileExists(s.tmp / "none.ply"));
}

// The pedestal's true grey comes from the scene: a mesh scene's base (below
// 50 mm, white, of the set albedo), not the built-in horse's grey (217)
// whatever the scene.  The model's
// points carry their true brightness (grey, scaled), so measured and true agree.
TEST(ModelReportColour, PedestalTruthFromTheScene) {
  TempDir shapes;
  SimMesh cup;
  ASSERT_TRUE(makeSimShape("cup", cup.vertices, cup.triangles));
  const std::string cupPath = shapes / "cup.ply";
  ASSERT_TRUE(writeSimMesh(cupPath, cup));
  struct Case {
    const char *what;
    std::vector<std::string> scene;
    double trueGrey;
  };
  const std::vector<Case> cases = {
      {"horse", {}, 217},
      {"cup", {"--mesh", cupPath, "--mesh-scale", "1.6"}, 255},
      {"cup, darker base", {"--mesh", cupPath, "--mesh-scale", "1.6", "--pedestal-albedo", "0.8"}, 0.8 * 255},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    TruthMeshScan s(4, c.scene);
    const ModelReport r = s.report({});
    ASSERT_TRUE(r.scored);
    ASSERT_GT(r.pedestalPoints, 100);
    EXPECT_NEAR(r.pedestalTrue, c.trueGrey, 1.0);
    EXPECT_NEAR(r.pedestalRgb[0], r.pedestalTrue, 1.0);
    const std::string text = formatModelReport(r, long(s.vertices.size()));
    char expected[32];
    std::snprintf(expected, sizeof expected, "(true %.0f)", c.trueGrey);
    EXPECT_NE(text.find(expected), std::string::npos) << text;
  }
}

// The model's two files through the scanreport program: the pair tags
// scanmerge writes decide whether the mesh is scored with the points (a
// mesh of another run is a problem line, and with --model --assert a missed
// mesh target), whatever the files' times; untagged files (earlier runs,
// points of a --no-mesh run) keep the times' check.
TEST(ModelReportPairTag, MeshOfAnotherRunIsNotScored) {
  TruthMeshScan s(6);
  ASSERT_GT(s.faces.size(), 100u);
  const std::string pointsPath = s.output + "/" + scan::kModelPointsName, meshPath = s.output + "/" + scan::kModelMeshName;
  const std::string points = plyBytes(s.vertices, {}), mesh = plyBytes(s.vertices, s.faces);
  // The points of the run before: one vertex fewer.
  const std::string earlierPoints = plyBytes({s.vertices.begin(), s.vertices.end() - 1}, {});
  const std::string pairTag = scan::modelPairTag(points, mesh), earlierTag = scan::modelPairTag(earlierPoints, mesh);
  ASSERT_NE(pairTag, earlierTag);
  const std::string split = "model mesh not scored: " + meshPath + " is not the mesh of " + pointsPath +
                            " (their model_pair tags differ: a scanmerge run was ended between their renames)\n";
  const std::string older = "model mesh not scored: " + meshPath + " is older than the model's points\n";
  struct Case {
    const char *name;
    std::string pointsTag, meshTag;
    int meshAgeSeconds;  // > 0: the mesh is older than the points
    std::string problem;  // "" when the mesh is scored
  };
  const Case cases[] = {
      {"one run's pair, the mesh's time older", pairTag, pairTag, 60, ""},
      {"one run's pair", pairTag, pairTag, -60, ""},
      {"split by a kill: new points, the earlier mesh", pairTag, earlierTag, 60, split},
      {"tags differ, the mesh newer", pairTag, earlierTag, -60, split},
      {"untagged pair", "", "", -60, ""},
      {"untagged, the mesh older", "", "", 60, older},
      {"untagged points of a --no-mesh run beside a tagged mesh", "", earlierTag, 60, older},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::string p = points, m = mesh;
    if (!c.pointsTag.empty()) scan::addModelPairTag(p, c.pointsTag);
    if (!c.meshTag.empty()) scan::addModelPairTag(m, c.meshTag);
    writeFile(pointsPath, p);
    writeFile(meshPath, m);
    const auto now = std::filesystem::file_time_type::clock::now();
    std::filesystem::last_write_time(pointsPath, now);
    std::filesystem::last_write_time(meshPath, now - std::chrono::seconds(c.meshAgeSeconds));
    ASSERT_EQ(scan::modelPairTagOf(pointsPath), c.pointsTag);
    ASSERT_EQ(scan::modelPairTagOf(meshPath), c.meshTag);

    const RunResult r = runProgram(SCANREPORT_EXE, {s.scan, s.output, "--model", "--assert"}, ".", 300);
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 1) << r.err;  // no correspondence files: the scan's targets are missed
    // The points are scored either way.
    EXPECT_NE(r.out.find("model points  "), std::string::npos) << r.out;
    const bool scored = c.problem.empty();
    EXPECT_EQ(r.out.find("model mesh    ") != std::string::npos, scored) << r.out;
    EXPECT_EQ(r.err.find("target missed: mesh median") != std::string::npos, !scored) << r.err;
    EXPECT_EQ(r.err.find("model mesh not scored") != std::string::npos, !scored) << r.err;
    if (!scored) {
      EXPECT_NE(r.err.find(c.problem), std::string::npos) << r.err;
    }
  }
}

}  // namespace

}  // namespace tools
