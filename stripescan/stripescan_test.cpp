// stripescan as a user runs it: a small simulated scan laid out as a user's
// folder (photographs, chessboard photographs, no calibration yet), run end
// to end and again with a piece missing and with another object word; the
// folder init makes, opened and checked with independent readers; and the
// viewer drawing existing files on a private X server.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <cstring>
#include <string>
#include <vector>

#include <open3d/io/PointCloudIO.h>
#include <open3d/io/TriangleMeshIO.h>
#include <opencv2/calib3d.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "model/model_ply.h"
#include "scan/board_file.h"
#include "scan/model_pair.h"
#include "stripescan/init_folder.h"
#include "stripescan/run_scan.h"
#include "scan/layout.h"
#include "tests/support.h"

using tests::fileExists;
using tests::listDir;
using tests::makeDirs;
using tests::readFile;
using tests::runProgram;
using tests::RunResult;
using tests::runShell;
using tests::TempDir;
using tests::writeFile;

namespace {

const double kTimeout = 600;

// A scan of 4 rotations at 320x240 with its chessboard photographs, rendered
// once per process; the truth stays (the run reports its accuracy), the true
// calibration goes (the run must make its own).
const std::string &simulatedScan() {
  static TempDir own;
  static const std::string dir = [] {
    const std::string sim = own / "sim";
    const RunResult r = runProgram(SCANSIM_EXE, {sim, "--width", "320", "--height", "240", "--rotations", "4",
                                                 "--step", "90", "--calibration"}, own.path, kTimeout);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    for (const std::string &name : listDir(sim + "/" + scan::kCalibrationFolder))
      std::remove((sim + "/" + scan::kCalibrationFolder + "/" + name).c_str());
    ::rmdir((sim + "/" + scan::kCalibrationFolder).c_str());
    return sim;
  }();
  return dir;
}

// A copy of the scan folder to run in (the copy's files are all newer than
// nothing in particular: the copy keeps no times, which the run must not
// need).
std::string userFolder(const TempDir &tmp, const std::string &rename = "") {
  const std::string dir = tmp / "scan";
  for (const char *folder : {scan::kPhotoFolder, scan::kCalibPhotoFolder, scan::kTruthFolder}) {
    const std::string from = simulatedScan() + "/" + folder, to = dir + "/" + folder;
    makeDirs(to);
    for (const std::string &name : listDir(from)) {
      std::string target = name;
      if (!rename.empty() && target.rfind("Cavalo ", 0) == 0) target = rename + target.substr(6);
      writeFile(to + "/" + target, readFile(from + "/" + name));
    }
  }
  return dir;
}

RunResult stripescan(const std::vector<std::string> &args, const std::string &cwd,
                     const std::vector<std::string> &env = {}) {
  return runProgram(STRIPESCAN_EXE, args, cwd, kTimeout, env);
}

std::vector<std::string> lines(const std::string &text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

bool startsWith(const std::string &s, const std::string &prefix) { return s.rfind(prefix, 0) == 0; }

TEST(StripescanRun, WholeJobOnAUsersFolderThenCalibrationKept) {
  TempDir tmp;
  const std::string dir = userFolder(tmp);
  const RunResult r = stripescan({"run", dir, "--threads", "2"}, tmp.path);
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  // One progress line per stage, in order.
  const std::vector<std::string> progress = lines(r.err);
  ASSERT_EQ(progress.size(), 5u) << r.err;
  EXPECT_EQ(progress[0], "stripescan: [1/5] folder: object \"Cavalo\", 4 rotations 90 degrees apart, 64 "
                         "photographs, cameras 320x240 and 320x240");
  EXPECT_TRUE(startsWith(progress[1], "stripescan: [2/5] calibration: made from 40 chessboard photographs "
                                      "(transV0/cam1.txt is missing); stereo: "))
      << progress[1];
  EXPECT_TRUE(startsWith(progress[2], "stripescan: [3/5] decoding: 16 of 16 sets decoded, ")) << progress[2];
  EXPECT_TRUE(startsWith(progress[3], "stripescan: [4/5] reconstruction: 4 of 4 rotations, ")) << progress[3];
  EXPECT_TRUE(startsWith(progress[4], "stripescan: [5/5] model: Points kept: ")) << progress[4];
  EXPECT_TRUE(startsWith(r.out, "stripescan: model of \"Cavalo\" written\n")) << r.out;
  EXPECT_NE(r.out.find("  accuracy against the simulator's truth: "), std::string::npos) << r.out;

  // The calibration the run made, and the model, read back by Open3D.
  for (const std::string &name : {scan::calibrationName(1), scan::calibrationName(2), std::string(scan::kTurntableName)})
    EXPECT_TRUE(fileExists(dir + "/" + scan::kCalibrationFolder + "/" + name)) << name;
  const std::string output = dir + "/" + scan::kOutputFolder;
  open3d::geometry::PointCloud points;
  ASSERT_TRUE(open3d::io::ReadPointCloud(output + "/" + scan::kModelPointsName, points));
  EXPECT_GT(points.points_.size(), 100u);
  EXPECT_TRUE(points.HasColors());
  open3d::geometry::TriangleMesh mesh;
  ASSERT_TRUE(open3d::io::ReadTriangleMesh(output + "/" + scan::kModelMeshName, mesh));
  EXPECT_GT(mesh.triangles_.size(), 100u);
  // The horse stands about 400 mm long on the turntable.
  const Eigen::Vector3d extent = points.GetMaxBound() - points.GetMinBound();
  EXPECT_GT(extent.maxCoeff(), 150.0);
  EXPECT_LT(extent.maxCoeff(), 800.0);

  // Again: the calibration is newer than the chessboard photographs and is
  // kept; only a chessboard photograph newer than it brings the fit back.
  const std::string cam1 = dir + "/" + scan::kCalibrationFolder + "/" + scan::calibrationName(1);
  const std::string calibrated = readFile(cam1);
  // This time with the mesh cut at the table and exported as STL, named
  // relative to where stripescan was started.
  RunResult again = stripescan({"run", dir, "--threads", "2", "--cut-table", "--export", "horse.stl"}, tmp.path);
  ASSERT_EQ(again.exitCode, 0) << again.err;
  EXPECT_EQ(lines(again.err).at(1), "stripescan: [2/5] calibration: transV0/ is current (newer than every "
                                    "chessboard photograph)");
  EXPECT_NE(again.out.find("  export:  " + tmp.path + "/horse.stl\n"), std::string::npos) << again.out;
  const std::string stl = readFile(tmp / "horse.stl");
  ASSERT_GE(stl.size(), 84u);
  uint32_t facets = 0;
  std::memcpy(&facets, stl.data() + 80, 4);
  EXPECT_GT(facets, 100u);
  EXPECT_EQ(stl.size(), 84 + 50 * size_t(facets));
  ASSERT_EQ(runShell("touch -d '1 hour ago' '" + cam1 + "'").exitCode, 0);
  again = stripescan({"run", dir, "--threads", "2"}, tmp.path);
  ASSERT_EQ(again.exitCode, 0) << again.err;
  EXPECT_TRUE(startsWith(lines(again.err).at(1), "stripescan: [2/5] calibration: made from 40 chessboard photographs "
                                                 "(transV0/cam1.txt is older than the chessboard photographs)"))
      << again.err;
}

// A missing photograph stops the run before any work, naming it; so does a
// calibration that is missing with nothing to make it from.  No stage ran,
// no model was written.
TEST(StripescanRun, MissingPiecesStopTheRunBeforeAnyWork) {
  struct Case {
    const char *what;
    std::string removed;  // below the folder
    std::string says;
  };
  const std::string photo = std::string(scan::kPhotoFolder) + "/" +
                            scan::photographName(scan::ScanLayout{"Cavalo", 4, 90}, scan::PhotoRole::Positivo2, 2,
                                                 180, scan::Direction::Vertical);
  const std::string board = std::string(scan::kCalibPhotoFolder) + "/" + scan::kBoardDescriptionName;
  for (const Case &c : {Case{"a photograph", photo, "  missing " + photo + "\n"},
                        Case{"board.txt", board,
                             "  transV0/cam1.txt is missing, and calib/ holds no board.txt to calibrate from "
                             "(CAPTURE.md says what to photograph)\n"}}) {
    SCOPED_TRACE(c.what);
    TempDir tmp;
    const std::string dir = userFolder(tmp);
    ASSERT_EQ(std::remove((dir + "/" + c.removed).c_str()), 0);
    const RunResult r = stripescan({"run", dir}, tmp.path);
    EXPECT_EQ(r.exitCode, 10) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("stripescan: [1/5] folder: " + dir + " is not ready: "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_FALSE(fileExists(dir + "/" + scan::kOutputFolder + "/" + scan::kModelPointsName));
    EXPECT_FALSE(fileExists(dir + "/" + app::kLogFolder));
  }
}

// The object word comes from the photographs: another word is found and
// used by every stage; asking for a word no photograph carries is refused.
TEST(StripescanRun, ObjectWordFromThePhotographs) {
  TempDir tmp;
  const std::string dir = userFolder(tmp, "Vaso azul");
  RunResult r = stripescan({"run", dir, "--object", "Horse"}, tmp.path);
  EXPECT_EQ(r.exitCode, 10);
  EXPECT_EQ(r.err, "stripescan: [1/5] folder: no photograph of \"Horse\" in " + dir +
                       "/cavalo; the photographs there are of \"Vaso azul\"\n");

  r = stripescan({"run", dir, "--threads", "2"}, tmp.path);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(startsWith(r.out, "stripescan: model of \"Vaso azul\" written\n")) << r.out;
  EXPECT_TRUE(fileExists(dir + "/" + scan::kCalibrationFolder + "/Vaso azul Camera 1 Rotacao 270 Vertical.bmp"));
  EXPECT_TRUE(fileExists(dir + "/" + scan::kOutputFolder + "/" + scan::kModelMeshName));

  // Photographs of two objects in one folder: the run asks which.
  writeFile(dir + "/cavalo/Cavalo Positivo 1 Camera 1 Rotacao 000 Vertical.bmp", "x");
  r = stripescan({"run", dir}, tmp.path);
  EXPECT_EQ(r.exitCode, 10);
  EXPECT_EQ(r.err, "stripescan: [1/5] folder: the photographs are of several objects (\"Cavalo\", \"Vaso azul\"): "
                   "choose one with --object\n");
}

// A stage that fails gives the run that stage's status, with the program's
// own last lines: here every photograph of camera 2 is of another size than
// the calibration, found by the reconstruction.
TEST(StripescanRun, AFailingStageHasItsOwnStatus) {
  TempDir tmp;
  const std::string dir = userFolder(tmp);
  ASSERT_EQ(stripescan({"run", dir, "--threads", "2"}, tmp.path).exitCode, 0);
  // A calibration of another camera size: the reconstruction refuses it.
  const std::string cam2 = dir + "/" + scan::kCalibrationFolder + "/" + scan::calibrationName(2);
  std::istringstream in(readFile(cam2));
  std::vector<std::string> numbers;
  for (std::string n; in >> n;) numbers.push_back(n);
  ASSERT_EQ(numbers.size(), 34u);
  numbers[32] = "640";
  numbers[33] = "480";
  std::string text;
  for (const std::string &n : numbers) text += n + " ";
  writeFile(cam2, text + "\n");
  // Without its lens file, whose size would stop the decoder first.
  std::remove((cam2.substr(0, cam2.rfind('/') + 1) + "lens2.txt").c_str());
  const RunResult r = stripescan({"run", dir, "--threads", "2"}, tmp.path);
  EXPECT_EQ(r.exitCode, 13) << r.err;
  EXPECT_NE(r.err.find("stripescan: [4/5] reconstruction failed (stereomatch status 2; logs/stereomatch.out):\n"
                       "  oioi2Stripe-code image size differs from calibration."),
            std::string::npos)
      << r.err;
  EXPECT_EQ(r.out, "");
}

TEST(StripescanInit, FolderProjectorImagesChessboardAndGuide) {
  TempDir tmp;
  const std::string dir = tmp / "rig";
  RunResult r = stripescan({"init", dir, "--object", "Vaso", "--rotations", "8", "--step", "45"}, tmp.path);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  for (const char *folder : {scan::kPhotoFolder, scan::kCalibPhotoFolder, scan::kCalibrationFolder,
                             scan::kOutputFolder, app::kProjectorFolder})
    EXPECT_TRUE(fileExists(dir + "/" + folder)) << folder;

  // The eight projector images, each the negative of its partner inside the
  // stripe field, the vertical ones changing along a row, the horizontal
  // ones along a column.
  const std::vector<app::ProjectorImage> images = app::projectorImages();
  ASSERT_EQ(images.size(), 8u);
  std::vector<cv::Mat> shown;
  for (const app::ProjectorImage &p : images) {
    const cv::Mat m = cv::imread(dir + "/" + app::kProjectorFolder + "/" + p.name, cv::IMREAD_COLOR);
    ASSERT_FALSE(m.empty()) << p.name;
    EXPECT_EQ(m.cols, 1024);
    EXPECT_EQ(m.rows, 768);
    shown.push_back(m);
  }
  EXPECT_EQ(images[0].name, "1 Positivo 1 Vertical.bmp");
  EXPECT_EQ(images[7].name, "8 Negativo 2 Horizontal.bmp");
  const cv::Vec3b positive = shown[0].at<cv::Vec3b>(384, 512), negative = shown[1].at<cv::Vec3b>(384, 512);
  for (int ch = 0; ch < 3; ++ch) EXPECT_EQ(positive[ch] + negative[ch], 255) << ch;
  EXPECT_EQ(shown[0].at<cv::Vec3b>(100, 512), shown[0].at<cv::Vec3b>(700, 512));  // vertical stripes
  EXPECT_EQ(shown[4].at<cv::Vec3b>(384, 100), shown[4].at<cv::Vec3b>(384, 900));  // horizontal stripes
  EXPECT_NE(shown[0].at<cv::Vec3b>(384, 512), shown[2].at<cv::Vec3b>(384, 512));  // two patterns

  // board.txt, and the printed board: OpenCV finds its 9x6 inner corners in
  // the PNG, at 300 dpi the squares are 25 mm; the PDF page is the stated size.
  const auto board = scan::readBoardFile(dir + "/calib/board.txt");
  ASSERT_TRUE(board) << board.reason();
  EXPECT_EQ(board.value.cornersAcross, 9);
  EXPECT_EQ(board.value.cornersDown, 6);
  EXPECT_EQ(board.value.squareMm, 25);
  EXPECT_EQ(board.value.bottomToFirstRowMm, 40);
  const cv::Mat png = cv::imread(dir + "/" + app::kBoardPngName, cv::IMREAD_GRAYSCALE);
  ASSERT_FALSE(png.empty());
  EXPECT_NEAR(png.cols, 280 / 25.4 * 300, 1);
  EXPECT_NEAR(png.rows, 205 / 25.4 * 300, 1);
  cv::Mat small;
  cv::resize(png, small, cv::Size(), 0.25, 0.25, cv::INTER_AREA);
  std::vector<cv::Point2f> corners;
  ASSERT_TRUE(cv::findChessboardCorners(small, cv::Size(9, 6), corners));
  double spanPx = 0;
  for (const cv::Point2f &c : corners) spanPx = std::max(spanPx, double(c.x));
  double leftPx = 1e9;
  for (const cv::Point2f &c : corners) leftPx = std::min(leftPx, double(c.x));
  EXPECT_NEAR((spanPx - leftPx) / 0.25 / 300 * 25.4, 8 * 25.0, 0.5);  // 8 squares between the outer corners
  const RunResult info = runShell("pdfinfo '" + dir + "/" + app::kBoardPdfName + "'");
  ASSERT_EQ(info.exitCode, 0) << info.out;
  double wPt = 0, hPt = 0;
  const size_t at = info.out.find("Page size:");
  ASSERT_NE(at, std::string::npos) << info.out;
  ASSERT_EQ(std::sscanf(info.out.c_str() + at, "Page size: %lf x %lf pts", &wPt, &hPt), 2) << info.out;
  EXPECT_NEAR(wPt / 72 * 25.4, 280, 0.1);
  EXPECT_NEAR(hPt / 72 * 25.4, 205, 0.1);

  // The guide names the photographs of this object and layout.
  const std::string guide = readFile(dir + "/" + app::kCaptureGuideName);
  EXPECT_NE(guide.find("`1 Positivo 1 Vertical.bmp` -> `Vaso Positivo 1 Camera 1 Rotacao 000 Vertical.bmp`"),
            std::string::npos)
      << guide;
  EXPECT_NE(guide.find("8 rotations, 45 degrees apart (000 to 315)"), std::string::npos) << guide;
  EXPECT_NE(guide.find("`Board Camera 1 Pose 01.bmp`"), std::string::npos);

  // Again on the same folder: nothing is replaced.
  writeFile(dir + "/calib/board.txt", "9 6 24.6 39.6\n");
  r = stripescan({"init", dir}, tmp.path);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("kept " + dir + "/calib/board.txt (already there)\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("wrote "), std::string::npos) << r.out;
  EXPECT_EQ(readFile(dir + "/calib/board.txt"), "9 6 24.6 39.6\n");
}

// The viewer draws files that exist and computes nothing: the folder's model
// and one rotation's points as sheets, on the test's private X server;
// nothing to draw and no screen are failures that say what to do.
TEST(StripescanView, SheetsOfExistingFilesUnderXvfb) {
  TempDir tmp;
  const std::string dir = userFolder(tmp);
  RunResult r = stripescan({"view", dir, "--snapshot", tmp / "none.png"}, tmp.path);
  EXPECT_EQ(r.exitCode, 3);
  EXPECT_EQ(r.err, "stripescan: nothing to view: no model in " + dir + "/output (model_points.ply, model_mesh.ply): "
                   "run stripescan run " + dir + " first\n");

  ASSERT_EQ(stripescan({"run", dir, "--threads", "2"}, tmp.path).exitCode, 0);
  const std::string output = dir + "/" + scan::kOutputFolder;
  const std::vector<std::string> before = listDir(output);
  const std::string model = readFile(output + "/" + scan::kModelMeshName);
  for (const std::string &path : {dir, output + "/" + scan::correspondencePlyName(90)}) {
    SCOPED_TRACE(path);
    const std::string sheet = tmp / "sheet.png";
    std::remove(sheet.c_str());
    r = stripescan({"view", path, "--snapshot", sheet, "--size", "400x300"}, tmp.path);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const cv::Mat picture = cv::imread(sheet, cv::IMREAD_COLOR);
    ASSERT_FALSE(picture.empty());
    EXPECT_EQ(picture.cols, 400);
    EXPECT_EQ(picture.rows, 300);
    // Something was drawn on the white sheet.
    cv::Mat grey;
    cv::cvtColor(picture, grey, cv::COLOR_BGR2GRAY);
    EXPECT_GT(cv::countNonZero(grey < 200), 400) << path;
  }
  EXPECT_EQ(listDir(output), before);
  EXPECT_EQ(readFile(output + "/" + scan::kModelMeshName), model);

  r = stripescan({"view", dir, "--snapshot", tmp / "x.png"}, tmp.path, {"DISPLAY="});
  EXPECT_EQ(r.exitCode, 3);
  EXPECT_NE(r.err.find("stripescan: there is no screen here (DISPLAY is not set); draw on a virtual one: xvfb-run -a "
                       "stripescan ...\n"),
            std::string::npos)
      << r.err;
}

// A folder's model whose two files are of two scanmerge runs (their pair
// tags differ: a run ended between the renames) is drawn as its points only,
// with the reason; one run's pair and untagged files of earlier runs are
// drawn with their mesh as before.
TEST(StripescanView, MeshOfAnotherRunIsNotDrawn) {
  model::ModelCloud cloud;
  model::ModelMesh mesh;
  for (int i = 0; i < 40; ++i)
    for (int j = 0; j < 40; ++j) {
      const Eigen::Vector3d p(2.0 * i - 40, 2.0 * j - 40, 0.05 * (i - 20) * (j - 20));
      cloud.points.push_back(p);
      mesh.vertices.push_back(p);
      mesh.normals.push_back(Eigen::Vector3d(0, 0, 1));
      mesh.colours.push_back(Eigen::Vector3d(90, 120, 150));
      if (i > 0 && j > 0) {
        const int v = i * 40 + j;
        mesh.triangles.push_back(Eigen::Vector3i(v - 41, v - 40, v));
        mesh.triangles.push_back(Eigen::Vector3i(v - 41, v, v - 1));
      }
    }
  const std::string points = model::modelPointsPlyBytes(cloud), meshBytes = model::modelMeshPlyBytes(mesh);
  model::ModelCloud earlierCloud = cloud;
  earlierCloud.points.pop_back();
  const std::string pairTag = scan::modelPairTag(points, meshBytes);
  const std::string earlierTag = scan::modelPairTag(model::modelPointsPlyBytes(earlierCloud), meshBytes);
  ASSERT_NE(pairTag, earlierTag);
  struct Case {
    const char *name;
    std::string pointsTag, meshTag;
    bool meshDrawn;
  };
  const Case cases[] = {
      {"one run's pair", pairTag, pairTag, true},
      {"split by a kill: new points, the earlier mesh", pairTag, earlierTag, false},
      {"untagged files of an earlier run", "", "", true},
      {"untagged points of a --no-mesh run beside a tagged mesh", "", earlierTag, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    const std::string dir = tmp / "scan", output = dir + "/" + scan::kOutputFolder;
    const std::string pointsPath = output + "/" + scan::kModelPointsName, meshPath = output + "/" + scan::kModelMeshName;
    makeDirs(output);
    std::string p = points, m = meshBytes;
    if (!c.pointsTag.empty()) scan::addModelPairTag(p, c.pointsTag);
    if (!c.meshTag.empty()) scan::addModelPairTag(m, c.meshTag);
    writeFile(pointsPath, p);
    writeFile(meshPath, m);
    const std::string sheet = tmp / "sheet.png";
    const RunResult r = stripescan({"view", dir, "--snapshot", sheet, "--size", "400x300"}, tmp.path);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_FALSE(cv::imread(sheet, cv::IMREAD_COLOR).empty());
    const std::string problem = "stripescan: " + meshPath + " is not the mesh of " + pointsPath +
                                " (their model_pair tags differ: a scanmerge run was ended between their renames); "
                                "the points only are shown: run stripescan run " + dir + " again\n";
    if (c.meshDrawn) {
      EXPECT_EQ(r.err.find("is not the mesh of"), std::string::npos) << r.err;
      EXPECT_NE(r.err.find("stripescan: " + meshPath + ": 1600 points, " + std::to_string(mesh.triangles.size()) +
                           " triangles\n"),
                std::string::npos)
          << r.err;
    } else {
      EXPECT_NE(r.err.find(problem), std::string::npos) << r.err;
      EXPECT_NE(r.err.find("stripescan: " + pointsPath + ": 1600 points, 0 triangles\n"), std::string::npos) << r.err;
    }
    // Nothing in the folder is changed.
    EXPECT_EQ(readFile(pointsPath), p);
    EXPECT_EQ(readFile(meshPath), m);
  }
}

// Bad command lines follow the programs' convention, in every subcommand.
TEST(StripescanCommandLine, HelpAndBadFlags) {
  TempDir tmp;
  RunResult r = stripescan({"run", "--help"}, tmp.path);
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_NE(r.out.find("--dense"), std::string::npos) << r.out;
  r = stripescan({"run", tmp.path, "--dens"}, tmp.path);
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_EQ(r.err, "stripescan: unknown flag --dens (did you mean --dense?)\nTry 'stripescan --help' for more.\n");
  r = stripescan({}, tmp.path);
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_EQ(lines(r.err).size(), 2u) << r.err;
  // The export's format is checked before the folder.
  r = stripescan({"run", tmp / "nowhere", "--export", "model.3ds"}, tmp.path);
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_TRUE(r.out.empty()) << r.out;
  EXPECT_NE(r.err.find("unknown format of model.3ds"), std::string::npos) << r.err;
  r = stripescan({"init", tmp / "x", "--rotations", "5", "--step", "90"}, tmp.path);
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_FALSE(fileExists(tmp / "x"));
}

// The options' checks of init and run hold settings made any way to the
// flags' rules, naming the flag; the defaults pass.
TEST(StripescanOptions, ChecksNameTheSettingThatCantBeUsed) {
  EXPECT_TRUE(app::InitOptions{}.check());
  EXPECT_TRUE(app::RunOptions{}.check());
  enum class Change { Defaults, NoRotation, NarrowProjector, TinySquare, NegativeThreads, TooManyFaces, BadExport };
  const struct {
    Change change;
    const char *reason;  // empty: accepted
  } rows[] = {
      {Change::Defaults, ""},
      {Change::NoRotation, "--rotations must be at least 1"},
      {Change::NarrowProjector, "--projector: expected WxH, two integers 2..16384, got 1x768"},
      {Change::TinySquare, "--square: expected 5 to 200, got 4"},
      {Change::NegativeThreads, "--threads: expected 1 to 1024 (or 0: each program's), got -1"},
      {Change::TooManyFaces, "--decimate: expected 0 to 1e+09, got 2e+09"},
      {Change::BadExport, "--export: unknown format of m.xyz: the name must end in .stl, .obj or .ply"},
  };
  for (const auto &row : rows) {
    app::InitOptions init;
    app::RunOptions run;
    if (row.change == Change::NoRotation) init.layout.rotations = 0;
    if (row.change == Change::NarrowProjector) init.projectorWidth = 1;
    if (row.change == Change::TinySquare) init.board.squareMm = 4;
    if (row.change == Change::NegativeThreads) run.threads = -1;
    if (row.change == Change::TooManyFaces) run.finish.maxFaces = 2000000000;
    if (row.change == Change::BadExport) run.exportPath = "m.xyz";
    const base::Status initOk = init.check(), runOk = run.check();
    const std::string reason = !initOk ? initOk.reason : runOk.reason;
    EXPECT_EQ(initOk.ok && runOk.ok, std::string(row.reason).empty()) << row.reason;
    EXPECT_EQ(reason, row.reason);
  }
}

}  // namespace
