// scanmerge as a process on a small hand-made scan: two rotations of a
// sphere standing on the turntable axis, uniform photographs, and spoilt
// turntable files.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <array>
#include <cstdio>
#include <cstring>
#include <thread>
#include <utility>

#include <Eigen/Geometry>
#include <open3d/geometry/TriangleMesh.h>
#include <open3d/io/TriangleMeshIO.h>
#include <gtest/gtest.h>

#include <chrono>

#include "scan/calibration_file.h"
#include "image/image.h"
#include "scan/layout.h"
#include "model/model_ply.h"
#include "model/scanmerge.h"
#include "tests/sphere_scan.h"
#include "tests/support.h"
#include "scan/turntable.h"

// Xlib last: its macros (Status, None, Bool) clash with the names above.
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include "tests/x11_keys.h"

using tests::fileExists;
using tests::readFile;
using tests::runProgram;
using tests::RunResult;
using tests::runShell;
using tests::TempDir;
using tests::WindowTypist;
using tests::writeFile;

namespace {

using tests::sphere_scan::kCentre;
using tests::sphere_scan::kRadius;
using tests::sphere_scan::lookingAtSphere;

struct SmallScan {
  TempDir dir;
  std::string output;
  SmallScan() : output(dir / "output") { tests::sphere_scan::writeSphereScan(dir.path); }
  // Two workers that sleep while they wait: the tests share the machine with
  // many others, where spinning OpenMP workers slow everyone down.
  RunResult run(std::vector<std::string> args, std::vector<std::string> env = {}) const {
    args.insert(args.end(), {"--threads", "2"});
    env.push_back("OMP_WAIT_POLICY=passive");
    return runProgram(SCANMERGE_EXE, args, output, 280, env);
  }
};

// Point files are checked against the stripe-code images and calibration
// they came from: points of another object, or older than those files, make
// no model, and the earlier model stays.
TEST(Scanmerge, RefusesPointsOfAnotherObjectOrOlderThanTheirInputs) {
  SmallScan s;
  const scan::ScanLayout cavalo;
  for (int angle : {0, 90})
    writeFile(s.dir / ("transV0/" + scan::codeImageName(cavalo, 1, angle, scan::Direction::Vertical)), "codes");
  writeFile(s.output + "/" + scan::kModelPointsName, "earlier model");
  // Points written after their images: the file times decide, so make the
  // images clearly older.
  for (int angle : {0, 90}) {
    const std::string image = s.dir / ("transV0/" + scan::codeImageName(cavalo, 1, angle, scan::Direction::Vertical));
    ASSERT_EQ(runShell("touch -d '2 hours ago' '" + image + "' '" + (s.dir / "transV0/cam1.txt") + "' '" +
                       (s.dir / "transV0/cam2.txt") + "'").exitCode, 0);
  }

  RunResult r = s.run({"--rotations", "4", "--step", "90", "--object", "Horse", "--depth", "6"});
  EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
  EXPECT_NE(r.out.find("Rotation 000: correspondencia 000.ply is of the object \"Cavalo\", not \"Horse\" (no "
                       "../transV0/Horse Camera 1 Rotacao 000 Vertical.bmp); run scanmerge with --object Cavalo"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("No rotation has points\n"), std::string::npos) << r.out;
  EXPECT_EQ(readFile(s.output + "/" + scan::kModelPointsName), "earlier model");

  // A calibration newer than the points: they are stale.
  ASSERT_EQ(runShell("touch '" + (s.dir / "transV0/cam2.txt") + "'").exitCode, 0);
  r = s.run({"--rotations", "4", "--step", "90", "--depth", "6"});
  EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
  EXPECT_NE(r.out.find("Rotation 090: correspondencia 090.ply is older than ../transV0/cam2.txt; run stereomatch "
                       "again before scanmerge\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(readFile(s.output + "/" + scan::kModelPointsName), "earlier model");

  // Current points of the object asked for make the model.
  ASSERT_EQ(runShell("touch -d '1 hour ago' '" + (s.dir / "transV0/cam2.txt") + "'").exitCode, 0);
  r = s.run({"--rotations", "4", "--step", "90", "--depth", "6"});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("Rotation 090: 3600 points read, "), std::string::npos) << r.out;
}

TEST(Scanmerge, MergesColoursAndMeshesASmallScan) {
  SmallScan s;
  const RunResult r = s.run({"--rotations", "4", "--step", "90", "--depth", "7"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("Rotation 000: 3600 points read, "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Rotation 090: 3600 points read, "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Rotation 180: correspondencia 180.ply has no points\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Rotation 270: correspondencia 270.ply not found\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Points kept: "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Mesh: "), std::string::npos) << r.out;

  const auto points = model::readPointPly(s.output + "/" + scan::kModelPointsName);
  ASSERT_TRUE(points) << points.reason();
  ASSERT_GT(points.value.size(), 6000u);
  // Rotation 090's half is brought back to the other side: the merged cloud
  // covers the sphere on both sides of the axis along x, and lies on it.
  double minX = 1e9, maxX = -1e9;
  for (const Eigen::Vector3d &p : points.value) {
    EXPECT_NEAR((p - kCentre).norm(), kRadius, 1e-3);
    minX = std::min(minX, p.x() - kCentre.x());
    maxX = std::max(maxX, p.x() - kCentre.x());
  }
  EXPECT_LT(minX, -0.9 * kRadius);
  EXPECT_GT(maxX, 0.9 * kRadius);
  // Every point coloured with the plain light, (160, 80, 30): the bytes of
  // the first vertex's colour (after 6 floats).
  const std::string data = readFile(s.output + "/" + scan::kModelPointsName);
  const size_t body = data.find("end_header\n") + 11;
  ASSERT_GT(data.size(), body + 27);
  EXPECT_EQ((unsigned char)data[body + 24], 160);
  EXPECT_EQ((unsigned char)data[body + 25], 80);
  EXPECT_EQ((unsigned char)data[body + 26], 30);
  EXPECT_TRUE(fileExists(s.output + "/" + scan::kModelMeshName));
}

// The mesh is cut at the turntable top: the sphere's centre lies on it (the
// fixture's turntable file), so the whole mesh would reach 80 mm below;
// cut, nothing lies below the plane and the cut edge lies in it.  The flag
// keeps the solver's surface whole, and the finishing's own cut then finds
// nothing left to cut.
TEST(Scanmerge, MeshIsCutAtTheTurntableTopUnlessKept) {
  struct Case {
    const char *what;
    std::vector<std::string> flags;
    bool cut;
    const char *says;  // on standard output, or ""
  };
  const Case cases[] = {
      {"default", {}, true, ""},
      {"--keep-below-table", {"--keep-below-table"}, false, ""},
      {"--cut-table after the cut", {"--cut-table"}, true, "Mesh finished: 0 faces cut at the turntable top\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    SmallScan s;
    std::vector<std::string> args = {"--rotations", "4", "--step", "90", "--depth", "6"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    const RunResult r = s.run(args);
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_NE(r.out.find(c.says), std::string::npos) << r.out;
    open3d::geometry::TriangleMesh mesh;
    ASSERT_TRUE(open3d::io::ReadTriangleMesh(s.output + "/" + scan::kModelMeshName, mesh));
    ASSERT_GT(mesh.triangles_.size(), 100u);
    double lowest = 1e9, highest = -1e9;
    size_t onPlane = 0;
    for (const Eigen::Vector3d &v : mesh.vertices_) {
      lowest = std::min(lowest, v.y());
      highest = std::max(highest, v.y());
      onPlane += std::fabs(v.y()) < 1e-3;
    }
    EXPECT_GT(highest, 0.9 * kRadius);
    if (c.cut) {
      EXPECT_GT(lowest, -1e-3);
      EXPECT_GT(onPlane, 20u);
    } else {
      EXPECT_LT(lowest, -0.9 * kRadius);
    }
  }
}

// --trim-across judges the solver's surface by the points' normals: the
// sphere's surface that no rotation saw (the solver closes it from the two
// half views) lies far from the points but along their surface, so it stays:
// the mesh keeps nearly all the faces of the run without the flag (measured:
// 99.2 %).
TEST(Scanmerge, TrimAcrossKeepsSurfaceAlongThePoints) {
  size_t faces[2] = {0, 0};
  for (int trimmed = 0; trimmed < 2; ++trimmed) {
    SCOPED_TRACE(trimmed ? "--trim-across 5" : "no trim");
    SmallScan s;
    std::vector<std::string> args = {"--rotations", "4", "--step", "90", "--depth", "6"};
    if (trimmed) args.insert(args.end(), {"--trim-across", "5"});
    const RunResult r = s.run(args);
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    open3d::geometry::TriangleMesh mesh;
    ASSERT_TRUE(open3d::io::ReadTriangleMesh(s.output + "/" + scan::kModelMeshName, mesh));
    faces[trimmed] = mesh.triangles_.size();
    // The surface the trim judges: vertices 5 mm or more from every point.
    const auto points = model::readPointPly(s.output + "/" + scan::kModelPointsName);
    ASSERT_TRUE(points) << points.reason();
    size_t farFromPoints = 0;
    for (const Eigen::Vector3d &v : mesh.vertices_) {
      double nearest = 1e9;
      for (const Eigen::Vector3d &p : points.value) nearest = std::min(nearest, (p - v).norm());
      farFromPoints += nearest >= 5;
    }
    EXPECT_GT(farFromPoints, 100u);
  }
  EXPECT_GT(faces[0], 100u);
  EXPECT_LE(faces[1], faces[0]);
  EXPECT_GE(faces[1], faces[0] * 98 / 100);
}

struct BadTurntable {
  const char *what;
  const char *contents;  // nullptr: no file
  const char *reason;
};

TEST(Scanmerge, BadTurntableFileStopsTheRunAndKeepsEarlierOutputs) {
  const BadTurntable rows[] = {
      {"missing", nullptr, "not found"},
      {"short", "0 0 0 0 1\n", "fewer than 6 numbers"},
      {"word", "0 0 0 0 one 0\n", "value 5 is not a number"},
      {"comma", "0 0 0 0 1,0 0\n", "value 5 is not a number"},
      {"nan", "0 0 nan 0 1 0\n", "value 3 is not finite"},
      {"huge", "0 0 1e300 0 1 0\n", "value 3 is out of range"},
      {"zero axis", "5 5 5 0 0 0\n", "the axis direction is zero"},
  };
  SmallScan s;
  writeFile(s.output + "/" + scan::kModelPointsName, "earlier model");
  for (const BadTurntable &row : rows) {
    if (row.contents)
      writeFile(s.dir / "transV0/turntable.txt", row.contents);
    else
      std::remove((s.dir / "transV0/turntable.txt").c_str());
    const RunResult r = s.run({});
    EXPECT_EQ(r.exitCode, 2) << row.what;
    EXPECT_EQ(r.out, std::string("Turntable file ../transV0/turntable.txt: ") + row.reason + "\n") << row.what;
    // A missing file is the calibration's to make.
    EXPECT_EQ(r.err.find("run scancalib CALIB_DIR ../transV0/") != std::string::npos, row.contents == nullptr)
        << row.what << ": " << r.err;
    EXPECT_EQ(readFile(s.output + "/" + scan::kModelPointsName), "earlier model") << row.what;
    EXPECT_FALSE(fileExists(s.output + "/" + scan::kModelMeshName)) << row.what;
  }
}

TEST(Scanmerge, BadCalibrationNoPointsAndBadFlags) {
  SmallScan s;
  writeFile(s.dir / "transV0/cam2.txt", "1 2 3\n");
  RunResult r = s.run({});
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_EQ(r.out, "Calibration file incomplete. ../transV0/cam2.txt\n");
  EXPECT_FALSE(fileExists(s.output + "/" + scan::kModelPointsName));

  EXPECT_TRUE(scan::writeCalibrationFile(s.dir / "transV0/cam2.txt", lookingAtSphere({150, 60, 600})));
  for (int angle : {0, 90}) std::remove((s.output + "/" + scan::correspondencePlyName(angle)).c_str());
  r = s.run({"--rotations", "3", "--step", "90"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.out.find("No rotation has points\n"), std::string::npos) << r.out;
  EXPECT_FALSE(fileExists(s.output + "/" + scan::kModelPointsName));

  for (const std::vector<std::string> &args :
       {std::vector<std::string>{"--depth", "x"}, {"--size", "10x10"}, {"--threads", "0"}, {"--bogus"}}) {
    r = runProgram(SCANMERGE_EXE, args, s.output);
    EXPECT_EQ(r.exitCode, 2) << args[0];
    EXPECT_TRUE(r.out.empty()) << args[0];
    EXPECT_NE(r.err.find("Try 'scanmerge --help' for more.\n"), std::string::npos) << args[0];
  }
}

// OpenMP reads its wait policy as the program loads: without one in the
// environment, scanmerge with a team of workers starts itself again with a
// passive one (the runtime then reports a spin count of 0), and with one
// worker, which OpenMP gives no thread to wait, it does not start again (the
// runtime reports its settings once); a policy the user set is kept.
TEST(Scanmerge, IdleWorkersSleepUnlessTheUserChoseOtherwise) {
  SmallScan s;
  struct Case {
    std::string env, threads;
    int starts;             // how often the runtime reported its settings
    std::string lastSpins;  // its last GOMP_SPINCOUNT line
  };
  const Case cases[] = {
      {"-u OMP_WAIT_POLICY", "--threads 2", 2, "  GOMP_SPINCOUNT = '0'\n"},
      {"-u OMP_WAIT_POLICY SCANMERGE_THREADS=3", "", 2, "  GOMP_SPINCOUNT = '0'\n"},
      {"-u OMP_WAIT_POLICY", "--threads 1", 1, "  GOMP_SPINCOUNT = '300000'\n"},
      {"-u OMP_WAIT_POLICY -u SCANMERGE_THREADS", "", 1, "  GOMP_SPINCOUNT = '300000'\n"},
      {"OMP_WAIT_POLICY=active", "--threads 2", 1, "  GOMP_SPINCOUNT = '30000000000'\n"},
  };
  for (const Case &c : cases) {
    writeFile(s.output + "/" + scan::kModelPointsName, "earlier model");
    const RunResult r = runShell("cd '" + s.output + "' && env " + c.env + " OMP_DISPLAY_ENV=verbose '" +
                                 SCANMERGE_EXE + "' --rotations 1 --no-mesh " + c.threads +
                                 " 2>&1 >/dev/null | grep -e GOMP_SPINCOUNT -e 'DISPLAY ENVIRONMENT BEGIN'");
    const std::string label = c.env + " " + c.threads;
    int starts = 0;
    for (size_t at = r.out.find("DISPLAY ENVIRONMENT BEGIN"); at != std::string::npos;
         at = r.out.find("DISPLAY ENVIRONMENT BEGIN", at + 1))
      ++starts;
    EXPECT_EQ(starts, c.starts) << label << "\n" << r.out;
    ASSERT_GE(r.out.size(), 2u) << label;
    EXPECT_EQ(r.out.substr(r.out.rfind('\n', r.out.size() - 2) + 1), c.lastSpins) << label << "\n" << r.out;
    EXPECT_NE(readFile(s.output + "/" + scan::kModelPointsName), "earlier model") << label;
  }
}

// The rotations are read side by side on the workers, and added in their
// order: the lines, the model and the mesh are the same for every count,
// with rotations skipped (no points, no file) and one left grey (its
// Positivo 1 gone) among them.
TEST(Scanmerge, EveryThreadCountGivesTheSameLinesAndModel) {
  SmallScan s;
  const scan::ScanLayout cavalo;
  ASSERT_EQ(std::remove((s.dir / ("cavalo/" + scan::photographName(cavalo, scan::PhotoRole::Positivo1, 1, 90,
                                                                   scan::Direction::Vertical)))
                            .c_str()),
            0);
  std::string firstOut, firstPoints, firstMesh;
  for (const char *threads : {"1", "3", "8"}) {
    const RunResult r =
        runProgram(SCANMERGE_EXE, {"--rotations", "4", "--step", "90", "--depth", "6", "--threads", threads}, s.output,
                   280, {"OMP_WAIT_POLICY=passive"});
    ASSERT_EQ(r.exitCode, 0) << threads << r.out << r.err;
    const std::string points = readFile(s.output + "/" + scan::kModelPointsName);
    const std::string mesh = readFile(s.output + "/" + scan::kModelMeshName);
    if (firstOut.empty()) {
      EXPECT_NE(r.out.find("Rotation 090: no colour, cannot load ../cavalo/"), std::string::npos) << r.out;
      EXPECT_NE(r.out.find("Rotation 180: correspondencia 180.ply has no points\n"), std::string::npos) << r.out;
      EXPECT_NE(r.out.find("Rotation 270: correspondencia 270.ply not found\n"), std::string::npos) << r.out;
      EXPECT_NE(r.out.find("Rotation 090: 3600 points read, "), std::string::npos) << r.out;
      ASSERT_GT(points.size(), 1000u);
      ASSERT_GT(mesh.size(), 1000u);
      firstOut = r.out;
      firstPoints = points;
      firstMesh = mesh;
      continue;
    }
    EXPECT_EQ(r.out, firstOut) << threads;
    EXPECT_TRUE(points == firstPoints) << threads;
    EXPECT_TRUE(mesh == firstMesh) << threads;
  }
}

// More threads than the hardware has, by flag or by the environment: the
// mesh is made (its solver on one thread).
TEST(Scanmerge, ThreadsAboveTheHardwareCountStillMesh) {
  SmallScan s;
  const std::string many = std::to_string(std::max(1u, std::thread::hardware_concurrency()) + 1);
  RunResult r = runProgram(SCANMERGE_EXE, {"--rotations", "2", "--step", "90", "--depth", "6"}, s.output, 280,
                           {"OMP_WAIT_POLICY=passive", "SCANMERGE_THREADS=" + many});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("Mesh: "), std::string::npos) << r.out;
}

}  // namespace

namespace {

// Share of non-white pixels in a cell of the sheet, and the extent of
// those pixels as shares of the cell's width and height.
struct CellFill {
  double covered = 0, spanX = 0, spanY = 0, meanObject = 0;
};

CellFill cellFill(const unsigned char *px, int width, int x0, int y0, int w, int h) {
  CellFill f;
  int minX = w, maxX = -1, minY = h, maxY = -1;
  long n = 0;
  double sum = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const unsigned char *p = px + (size_t(y0 + y) * width + x0 + x) * 3;
      if (p[0] > 250 && p[1] > 250 && p[2] > 250) continue;
      ++n;
      sum += (p[0] + p[1] + p[2]) / 3.0;
      minX = std::min(minX, x);
      maxX = std::max(maxX, x);
      minY = std::min(minY, y);
      maxY = std::max(maxY, y);
    }
  f.covered = double(n) / (double(w) * h);
  if (n > 0) {
    f.spanX = double(maxX - minX + 1) / w;
    f.spanY = double(maxY - minY + 1) / h;
    f.meanObject = sum / n;
  }
  return f;
}

TEST(ScanmergeSheet, SnapshotShowsTheModelFillingFourViews) {
  SmallScan s;
  for (const char *mode : {"mesh", "points"}) {
    std::vector<std::string> args = {"--rotations", "2", "--step", "90", "--depth", "7",
                                     "--snapshot", s.dir / "sheet.png", "--size", "400x300"};
    if (std::string(mode) == "points") args.push_back("--no-mesh");
    const RunResult r = s.run(args);
    ASSERT_EQ(r.exitCode, 0) << mode << r.out << r.err;
    unsigned char *px = nullptr;
    int h = 0, w = 0;
    ASSERT_TRUE(loadImage((s.dir / "sheet.png").c_str(), px, h, w)) << mode;
    EXPECT_EQ(w, 400);
    EXPECT_EQ(h, 300);
    for (int cell = 0; cell < 4; ++cell) {
      const CellFill f = cellFill(px, w, (cell % 2) * 200, (cell / 2) * 150, 200, 150);
      // The sphere fills its view (a disc in a 4:3 cell covers ~55 %) and is
      // lit in its colours, not black.
      EXPECT_GT(f.covered, 0.3) << mode << " cell " << cell;
      EXPECT_GT(std::max(f.spanX, f.spanY), 0.85) << mode << " cell " << cell;
      EXPECT_GT(f.meanObject, 40) << mode << " cell " << cell;
    }
    std::free(px);
  }
}

TEST(ScanmergeSheet, WithoutADisplayTheModelIsStillWritten) {
  SmallScan s;
  RunResult r = s.run({"--rotations", "1", "--depth", "6", "--view"}, {"DISPLAY="});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.err.find("scanmerge: no model view, no display"), std::string::npos) << r.err;
  EXPECT_TRUE(fileExists(s.output + "/" + scan::kModelPointsName));
  r = s.run({"--rotations", "1", "--depth", "6", "--snapshot", s.dir / "x.png"}, {"DISPLAY="});
  EXPECT_EQ(r.exitCode, 3) << r.err;
  EXPECT_NE(r.err.find("scanmerge: model sheet not saved to "), std::string::npos) << r.err;
  EXPECT_FALSE(fileExists(s.dir / "x.png"));
}

#ifndef STRIPESCAN_SANITIZED
// A sheet too large for the memory left: the model is written, the sheet
// not, and the run says so with status 3.
TEST(ScanmergeSheet, SheetTooLargeForTheMemoryLimit) {
  SmallScan s;
  writeFile(s.output + "/" + scan::kModelPointsName, "an earlier model");
  const RunResult r = runShell("cd '" + s.output + "' && OMP_WAIT_POLICY=passive prlimit --as=3000000000 '" +
                               SCANMERGE_EXE + "' --rotations 2 --step 90 --depth 6 --threads 2 --snapshot '" +
                               s.dir / "big.png" + "' --size 16384x16384");
  EXPECT_EQ(r.exitCode, 3) << r.err;
  EXPECT_NE(r.err.find("model sheet not saved to " + s.dir / "big.png" + ": not enough memory"), std::string::npos)
      << r.err;
  EXPECT_FALSE(fileExists(s.dir / "big.png"));
  EXPECT_NE(readFile(s.output + "/" + scan::kModelPointsName), "an earlier model");
}
#endif

TEST(ScanmergeSheet, ViewWindowSwitchesToThePointsAndClosesOnQ) {
  SmallScan s;
  WindowTypist typist("scanmerge: T switches mesh / points, q quits", {XK_t, XK_q}, std::chrono::milliseconds(300));
  ASSERT_TRUE(typist.displayOpen());
  const RunResult r = s.run({"--rotations", "2", "--step", "90", "--depth", "6", "--view"});
  EXPECT_FALSE(r.timedOut) << "the window did not close on q";
  EXPECT_EQ(typist.finish(), 2);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err.find("no model view"), std::string::npos) << r.err;
}

// The options' check holds settings made any way to the ranges their flags
// take, naming the flag; the defaults pass.
TEST(ScanmergeOptions, CheckNamesTheSettingThatCantBeRun) {
  EXPECT_TRUE(model::ScanmergeOptions{}.check());
  enum class Change { Defaults, DeepTree, CarveAll, WidePlane, NanPlane, NegativeTrim, NanTrim, ManyThreads, NegativeHoles, BadExport,
                      FinishWithoutMesh, TinySheet };
  const struct {
    Change change;
    const char *reason;  // empty: accepted
  } rows[] = {
      {Change::Defaults, ""},
      {Change::DeepTree, "--depth: expected 4 to 12, got 13"},
      {Change::CarveAll, "--carve-partial: expected 0 to 1000, got 1001"},
      {Change::WidePlane, "--plane-margin: expected 0 to 1000, got 1500"},
      {Change::NanPlane, "--plane-margin: expected 0 to 1000, got nan"},
      {Change::NegativeTrim, "--trim-across: expected 0 to 1000, got -1"},
      {Change::NanTrim, "--trim-across: expected 0 to 1000, got nan"},
      {Change::ManyThreads, "--threads: expected 1 to 1024, got 2000"},
      {Change::NegativeHoles, "--fill-holes: expected 0 to 1e+09, got -1"},
      {Change::BadExport, "--export: unknown format of model.xyz: the name must end in .stl, .obj or .ply"},
      {Change::FinishWithoutMesh, "--no-mesh: the mesh's finishing and export need the mesh"},
      {Change::TinySheet, "--size: expected WxH, two integers 2..16384, got 1x1200"},
  };
  for (const auto &row : rows) {
    model::ScanmergeOptions o;
    switch (row.change) {
      case Change::Defaults: break;
      case Change::DeepTree: o.meshing.depth = 13; break;
      case Change::CarveAll: o.clean.partialCarveViews = 1001; break;
      case Change::WidePlane: o.clean.stripePlaneMarginMm = 1500; break;
      case Change::NanPlane: o.clean.stripePlaneMarginMm = NAN; break;
      case Change::NegativeTrim: o.meshing.acrossTrimMm = -1; break;
      case Change::NanTrim: o.meshing.acrossTrimMm = NAN; break;
      case Change::ManyThreads: o.threads = 2000; break;
      case Change::NegativeHoles: o.finish.fillHoleMm = -1; break;
      case Change::BadExport: o.exportPath = "model.xyz"; break;
      case Change::FinishWithoutMesh:
        o.mesh = false;
        o.finish.watertight = true;
        break;
      case Change::TinySheet: o.snapshotWidth = 1; break;
    }
    const auto s = o.check();  // (Xlib takes the name Status for a macro)
    EXPECT_EQ(s.ok, std::string(row.reason).empty()) << row.reason;
    EXPECT_EQ(s.reason, row.reason);
  }
}

}  // namespace
