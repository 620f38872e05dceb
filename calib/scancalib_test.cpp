// scancalib as a process: a table of spoilt photograph folders (each left
// out photograph named, too few views refused with status 2 and the earlier
// files kept), and the whole chain on a small simulated rig: photographs,
// calibration, decoding and reconstruction with the recovered files.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cmath>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "geometry/lens.h"
#include "scan/calibration_file.h"
#include "scan/layout.h"
#include "scan/lens_file.h"
#include "tests/support.h"

using tests::fileExists;
using tests::listDir;
using tests::makeDirs;
using tests::readFile;
using tests::runProgram;
using tests::RunResult;
using tests::TempDir;
using tests::writeFile;

namespace {

const double kTimeout = 120;

// A small scan with its calibration photographs: the ctest fixture's
// (CALIB_SCAN_DIR), or rendered once per process when it is not there.
const std::string &scanDir() {
  static TempDir own;
  static const std::string dir = [] {
    const std::string fixture = CALIB_SCAN_DIR;
    if (fileExists(fixture + "/calib/board.txt") && fileExists(fixture + "/transV0/cam1.txt")) return fixture;
    const RunResult r = runProgram(SCANSIM_EXE, {own.path, "--width", "512", "--height", "384", "--stripe-px", "11",
                                                  "--calibration"}, own.path, 300);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return own.path;
  }();
  return dir;
}

std::string calibDir() { return scanDir() + "/" + scan::kCalibPhotoFolder; }

void copyDir(const std::string &from, const std::string &to) {
  makeDirs(to);
  for (const std::string &name : listDir(from)) writeFile(to + "/" + name, readFile(from + "/" + name));
}

struct Case {
  const char *name;
  std::vector<std::string> flags;
  std::function<void(const std::string &photos)> spoil;  // null: the folder as rendered
  int exitCode;
  std::string line;  // a line standard output must hold ("" when none), PHOTOS for the folder
  bool writes;       // the three files are replaced
};

std::string withFolder(std::string line, const std::string &photos) {
  const std::string key = "PHOTOS";
  for (size_t at; (at = line.find(key)) != std::string::npos;) line.replace(at, key.size(), photos);
  return line;
}

void removeFile(const std::string &path) { std::remove(path.c_str()); }

TEST(CalibProgram, BadInputTable) {
  const Case cases[] = {
      {"clean photographs", {}, nullptr, 0, "", true},
      {"no board.txt", {}, [](const std::string &p) { removeFile(p + "/board.txt"); }, 2,
       "Board description not usable: PHOTOS/board.txt: not found", false},
      {"a symmetric board", {}, [](const std::string &p) { writeFile(p + "/board.txt", "9 7 60 90\n"); }, 2,
       "Board description not usable: PHOTOS/board.txt: across + down must be odd", false},
      {"five board poses for camera 1", {},
       [](const std::string &p) {
         for (int k = 6; k <= scan::kMaxBoardPoses; ++k) removeFile(p + "/" + scan::boardPhotoName(1, k));
       },
       2, "Calibration failed: camera 1: the board was found in 5 pose photographs, at least 6 are needed; nothing written",
       false},
      {"two turntable angles", {},
       [](const std::string &p) {
         for (int c = 1; c <= 2; ++c)
           for (int a : {30, 330, 345}) removeFile(p + "/" + scan::turntablePhotoName(c, a));
       },
       2, "Calibration failed: the standing board was found at 2 turntable angles, at least 3 are needed; nothing written",
       false},
      {"a truncated photograph", {},
       [](const std::string &p) {
         const std::string path = p + "/" + scan::boardPhotoName(1, 1);
         writeFile(path, readFile(path).substr(0, 100));
       },
       0, "Skipping PHOTOS/Board Camera 1 Pose 01.bmp: cannot load", true},
      {"a picture without the board", {},
       [](const std::string &p) {
         cv::imwrite(p + "/" + scan::boardPhotoName(2, 3), cv::Mat(384, 512, CV_8UC3, cv::Scalar(90, 90, 90)));
       },
       0, "Skipping PHOTOS/Board Camera 2 Pose 03.bmp: board not found", true},
      {"a picture of another size", {},
       [](const std::string &p) {
         const std::string path = p + "/" + scan::boardPhotoName(1, 4);
         cv::Mat big;
         cv::resize(cv::imread(path), big, cv::Size(640, 480), 0, 0, cv::INTER_LINEAR);
         cv::imwrite(path, big);
       },
       0, "Skipping PHOTOS/Board Camera 1 Pose 04.bmp: 640x480, most of camera 1's photographs are 512x384", true},
      {"turntable photographs misnamed", {},
       [](const std::string &p) {
         for (int c = 1; c <= 2; ++c) {
           writeFile(p + "/" + scan::turntablePhotoName(c, 45), readFile(p + "/" + scan::turntablePhotoName(c, 15)));
           removeFile(p + "/" + scan::turntablePhotoName(c, 15));
         }
       },
       2, "", false},
      {"an RMS limit no fit meets", {"--max-rms", "0.001"}, nullptr, 2, "", false},
      {"a limit that is no number", {"--max-rms", "small"}, nullptr, 2, "", false},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    TempDir work;
    const std::string photos = work / "calib", out = work / "out";
    copyDir(calibDir(), photos);
    if (k.spoil) k.spoil(photos);
    makeDirs(out);
    for (const char *name : {"cam1.txt", "cam2.txt", "turntable.txt"}) writeFile(out + "/" + name, "earlier\n");
    std::vector<std::string> args = {photos, out};
    args.insert(args.end(), k.flags.begin(), k.flags.end());
    const RunResult r = runProgram(SCANCALIB_EXE, args, work.path, kTimeout);
    EXPECT_EQ(r.exitCode, k.exitCode) << r.out << r.err;
    if (!k.line.empty()) {
      EXPECT_NE(r.out.find(withFolder(k.line, photos) + "\n"), std::string::npos) << r.out;
    }
    for (const char *name : {"cam1.txt", "cam2.txt", "turntable.txt"}) {
      const std::string text = readFile(out + "/" + name);
      if (k.writes) {
        EXPECT_NE(text, "earlier\n") << name;
      } else {
        EXPECT_EQ(text, "earlier\n") << name;
      }
    }
    EXPECT_EQ(listDir(out).size(), k.writes ? 5u : 3u);  // the lens files with the others, no temporary left behind
    if (k.writes) {
      EXPECT_NE(r.out.find("wrote " + out + "/cam1.txt, " + out + "/cam2.txt, " + out + "/turntable.txt, " + out +
                           "/lens1.txt, " + out + "/lens2.txt\n"),
                std::string::npos);
      EXPECT_EQ(readFile(out + "/turntable.txt"), "0 0 0 0 1 0\n");
    }
    if (k.exitCode == 2 && k.flags.size() == 2 && k.flags[1] == "small") {
      EXPECT_EQ(r.out, "");
      EXPECT_NE(r.err.find("Try 'scancalib --help' for more.\n"), std::string::npos);
    }
  }
}

// The three files describe one rig: when one of them can't be replaced
// (here a directory stands at turntable.txt), the other two keep their
// earlier contents too.
TEST(CalibProgram, OneFileThatCantBeReplacedKeepsAllThree) {
  TempDir work;
  const std::string out = work / "out";
  makeDirs(out + "/turntable.txt");
  for (const char *name : {"cam1.txt", "cam2.txt"}) writeFile(out + "/" + name, "earlier\n");
  const RunResult r = runProgram(SCANCALIB_EXE, {calibDir(), out}, work.path, kTimeout);
  EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
  EXPECT_NE(r.out.find("Cannot write " + out + "/turntable.txt"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("wrote "), std::string::npos) << r.out;
  for (const char *name : {"cam1.txt", "cam2.txt"}) EXPECT_EQ(readFile(out + "/" + name), "earlier\n") << name;
  EXPECT_EQ(listDir(out).size(), 3u);  // no temporary left behind
}

// OpenCV's pool takes the processors free to the program (one when it may
// run on one processor only) or $SCANCALIB_THREADS, never one thread per
// processor of the machine regardless, and the files do not depend on it.
TEST(CalibProgram, ThreadPoolFollowsTheFreeProcessorsOrTheEnvironment) {
  struct PoolCase {
    std::string env;      // before the program, through env
    std::string wrapper;  // runs the program
    std::string line;     // standard error holds it
  };
  const PoolCase cases[] = {
      {"-u SCANCALIB_THREADS", "taskset -c 0", "scancalib: 1 thread\n"},
      {"SCANCALIB_THREADS=3", "", "scancalib: 3 threads\n"},
      {"SCANCALIB_THREADS=2", "taskset -c 0", "scancalib: 2 threads\n"},
      {"SCANCALIB_THREADS=lots", "taskset -c 0",
       "scancalib: ignoring SCANCALIB_THREADS=\"lots\" (want a whole number from 1 to 1024)\nscancalib: 1 thread\n"},
  };
  TempDir work;
  std::vector<std::string> first;
  for (const PoolCase &c : cases) {
    const std::string out = work / ("out" + std::to_string(&c - cases));
    const RunResult r = tests::runShell("env " + c.env + " " + c.wrapper + " '" + SCANCALIB_EXE + "' '" + calibDir() +
                                        "' '" + out + "'");
    EXPECT_EQ(r.exitCode, 0) << c.env << " " << r.out << r.err;
    EXPECT_NE(r.err.find(c.line), std::string::npos) << c.env << " " << r.err;
    std::vector<std::string> files;
    for (const char *name : {"cam1.txt", "cam2.txt", "turntable.txt"}) files.push_back(readFile(out + "/" + name));
    if (first.empty()) first = files;
    EXPECT_EQ(files, first) << c.env;
  }
}

// Facts the user states are checked: a baseline the fit misses by more than
// 3 % is refused with nothing written (a wrong square size scales the rig),
// one within it is accepted; an output folder that can't be made is found
// before the fit.
TEST(CalibProgram, StatedBaselineAndMissingOutputFolder) {
  TempDir work;
  const RunResult first = runProgram(SCANCALIB_EXE, {calibDir(), work / "out"}, work.path, kTimeout);
  ASSERT_EQ(first.exitCode, 0) << first.out << first.err;
  const size_t at = first.out.find("baseline ");
  ASSERT_NE(at, std::string::npos) << first.out;
  const double fitted = std::atof(first.out.c_str() + at + 9);
  ASSERT_GT(fitted, 10.0);
  const std::string earlier = readFile(work / "out/cam1.txt");
  writeFile(work / "out/cam1.txt", "earlier\n");

  const RunResult near = runProgram(SCANCALIB_EXE, {calibDir(), work / "out", "--baseline",
                                                    std::to_string(fitted * 1.02)}, work.path, kTimeout);
  EXPECT_EQ(near.exitCode, 0) << near.out;
  EXPECT_EQ(readFile(work / "out/cam1.txt"), earlier);

  writeFile(work / "out/cam1.txt", "earlier\n");
  const RunResult off = runProgram(SCANCALIB_EXE, {calibDir(), work / "out", "--baseline",
                                                   std::to_string(fitted * 2.4)}, work.path, kTimeout);
  EXPECT_EQ(off.exitCode, 2) << off.out;
  EXPECT_NE(off.out.find("Calibration failed: the fitted baseline "), std::string::npos) << off.out;
  EXPECT_NE(off.out.find(" % off the stated "), std::string::npos) << off.out;
  EXPECT_NE(off.out.find("(check the square size in board.txt); nothing written\n"), std::string::npos) << off.out;
  EXPECT_EQ(readFile(work / "out/cam1.txt"), "earlier\n");

  const RunResult lost = runProgram(SCANCALIB_EXE, {calibDir(), work / "no/such/out"}, work.path, kTimeout);
  EXPECT_EQ(lost.exitCode, 1);
  EXPECT_EQ(lost.out, "Cannot create " + (work / "no/such/out") + ": the folder " + (work / "no/such") +
                          " does not exist; nothing calibrated\n");
  // Found before any photograph was read.
  EXPECT_EQ(lost.err.find("scancalib: " + calibDir()), std::string::npos) << lost.err;
}

// Reads "name value" pairs off scanreport's calibration table.
struct ReportFigures {
  double median = -1;
  double focalPct[2] = {99, 99}, centreMm[2] = {99, 99}, rotationDeg[2] = {99, 99};
  double axisDeg = 99, axisMm = 99;
};

ReportFigures readReport(const std::string &text) {
  ReportFigures f;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    long points;
    double rms, median;
    int cam;
    double a, b, c;
    if (std::sscanf(line.c_str(), " all %ld %lf %lf", &points, &rms, &median) == 3) f.median = median;
    else if (std::sscanf(line.c_str(), "camera %d %lf %lf %lf", &cam, &a, &b, &c) == 4 && (cam == 1 || cam == 2)) {
      f.focalPct[cam - 1] = a;
      f.centreMm[cam - 1] = b;
      f.rotationDeg[cam - 1] = c;
    } else if (std::sscanf(line.c_str(), "turntable axis: direction error %lf deg, point error %lf mm", &a, &b) == 2) {
      f.axisDeg = a;
      f.axisMm = b;
    }
  }
  return f;
}

// Decodes and reconstructs the scan in `scan` with the calibration files in
// its transV0/, returns scanreport's output.
std::string reconstructAndReport(const std::string &scan) {
  EXPECT_EQ(runProgram(STRIPECODE_EXE, {}, scan + "/transV0", kTimeout).exitCode, 0);
  makeDirs(scan + "/output");
  EXPECT_EQ(runProgram(STEREOMATCH_EXE, {}, scan + "/output", kTimeout).exitCode, 1);
  const RunResult r = runProgram(SCANREPORT_EXE, {scan, scan + "/output"}, scan, kTimeout);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  return r.out;
}

TEST(CalibProgram, WholeChainOnASmallRig) {
  TempDir work;
  // The same scan twice: once with the true files, once with the recovered.
  for (const char *run : {"true", "recovered"}) {
    const std::string scan = work / run;
    for (const char *folder : {"cavalo", "transV0", "truth", "calib"}) copyDir(scanDir() + "/" + folder, scan + "/" + folder);
  }
  // scansim --calibration keeps the true files in truth/ too.
  for (const char *name : {"cam1.txt", "cam2.txt"})
    EXPECT_EQ(readFile(work / "true/truth/" + name), readFile(work / "true/transV0/" + name)) << name;
  EXPECT_EQ(readFile(work / "true/truth/turntable.txt"), "0 0 0 0 1 0\n");
  const RunResult calibrated =
      runProgram(SCANCALIB_EXE, {work / "recovered/calib", work / "recovered/transV0"}, work.path, kTimeout);
  ASSERT_EQ(calibrated.exitCode, 0) << calibrated.out;
  EXPECT_EQ(calibrated.out.find("Skipping"), std::string::npos) << calibrated.out;
  EXPECT_NE(readFile(work / "recovered/transV0/cam1.txt"), readFile(work / "true/transV0/cam1.txt"));

  const ReportFigures truth = readReport(reconstructAndReport(work / "true"));
  const ReportFigures recovered = readReport(reconstructAndReport(work / "recovered"));
  // The small rig (half the default's pixels) gets twice the default targets.
  for (int c = 0; c < 2; ++c) {
    EXPECT_LT(std::fabs(recovered.focalPct[c]), 0.2) << c;
    EXPECT_LT(recovered.centreMm[c], 2.0) << c;
    EXPECT_LT(recovered.rotationDeg[c], 0.1) << c;
    EXPECT_EQ(truth.centreMm[c], 0) << c;
  }
  EXPECT_LT(recovered.axisDeg, 0.1);
  EXPECT_LT(recovered.axisMm, 2.0);
  ASSERT_GT(truth.median, 0);
  EXPECT_LT(recovered.median, 1.25 * truth.median) << recovered.median << " against " << truth.median;
}

}  // namespace

// Through a strong lens (k1 = -0.25, k2 = 0.1) at full size, each camera
// photographs the board alone in its picture's corners and at its edges
// (poses 16 to 23 camera 1's, 24 to 31 camera 2's) besides the 15 both see:
// the lens fitted on them displaces every pixel of the image within 0.05 px
// of the true lens, where the shared poses alone, which stay in the middle
// half of the picture, left camera 2's corners 0.2 px off.
TEST(CalibProgram, ALensIsRecoveredOverTheWholePicture) {
  TempDir work;
  const RunResult sim =
      runProgram(SCANSIM_EXE, {work / "rig", "--rotations", "1", "--calibration", "--lens", "-0.25,0.1"}, work.path, 300);
  ASSERT_EQ(sim.exitCode, 0) << sim.err;
  const std::string photos = work / "rig" + "/" + scan::kCalibPhotoFolder;
  for (int pose = 16; pose <= 31; ++pose) {
    const int own = pose <= 23 ? 1 : 2;
    EXPECT_TRUE(fileExists(photos + "/" + scan::boardPhotoName(own, pose))) << pose;
    EXPECT_FALSE(fileExists(photos + "/" + scan::boardPhotoName(3 - own, pose))) << pose;
  }
  const RunResult cal = runProgram(SCANCALIB_EXE, {photos, work / "out"}, work.path, kTimeout);
  ASSERT_EQ(cal.exitCode, 0) << cal.out << cal.err;
  EXPECT_NE(cal.out.find("camera 1: 23 board poses"), std::string::npos) << cal.out;
  EXPECT_NE(cal.out.find("stereo: 15 shared poses"), std::string::npos) << cal.out;
  const std::string truth = work / "rig" + "/" + scan::kTruthFolder;
  for (int c = 1; c <= 2; ++c) {
    scan::CalibrationValues cam;
    ASSERT_EQ(scan::readCalibrationFile(truth + "/" + scan::calibrationName(c), &cam), scan::CalibrationRead::Ok);
    const base::Result<geometry::Lens> fitted = scan::readLensFile(work / "out" + "/" + scan::lensName(c));
    const base::Result<geometry::Lens> exact = scan::readLensFile(truth + "/" + scan::lensName(c));
    ASSERT_TRUE(fitted) << fitted.reason();
    ASSERT_TRUE(exact) << exact.reason();
    EXPECT_LT(geometry::lensDifferencePx(fitted.value, exact.value,
                                         geometry::centredPinhole(cam.focalPx, cam.width, cam.height)),
              0.05)
        << "camera " << c;
  }
}
