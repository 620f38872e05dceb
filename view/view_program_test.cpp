// stereomatch's view flags, run as a process on a synthetic scan, with a
// private Xvfb display (or deliberately none).
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>  // before Xlib, whose macros (None, Bool) clash with it

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

// Before Xlib too, whose macro Status clashes with base::Status.
#include "scan/layout.h"
#include "tests/test_scene.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include "tests/x11_keys.h"

#include "image/image.h"
#include "tests/support.h"

using tests::listDir;
using tests::makeDirs;
using tests::makeTestScene;
using tests::readFile;
using tests::runProgram;
using tests::RunResult;
using tests::TempDir;
using tests::TestScene;
using tests::WindowTypist;
using tests::writeFile;
using tests::writeTestScan;

namespace {

const std::vector<std::string> kNoDisplay = {"DISPLAY="};

// The synthetic scan enlarged five times about the world origin: the same
// pictures, with camera 2 about 2500 units from the object, inside the
// view's depth range of 1000 to 5000 (at its own scale of about 500 units
// the whole object lies before the near plane).
TestScene enlargedScene() {
  TestScene s = makeTestScene(320, 240);
  const double k = 5.0;
  for (geometry::Camera *c : {&s.cam1, &s.cam2, &s.projector})
    for (double *v : {&c->pose.centreWorld.x, &c->pose.centreWorld.y, &c->pose.centreWorld.z}) *v *= k;
  for (double &v : s.sphereCentre) v *= k;
  s.sphereRadius *= k;
  s.planeDistance *= k;
  return s;
}

// Rotation 000 of the enlarged scan (the other eleven are missing), and
// the console output of a plain run on it.
struct Scan {
  TempDir dir;
  std::string plainOut;
  Scan() {
    writeTestScan(enlargedScene(), dir.path, {0});
    const std::string work = dir / "plain";
    makeDirs(work);
    RunResult r = runProgram(STEREOMATCH_EXE, {}, work);
    EXPECT_EQ(r.exitCode, 1) << r.err;
    plainOut = r.out;
  }
  // A fresh working directory beside the calibration folder.
  std::string work(const std::string &name) const {
    makeDirs(dir / name);
    return dir / name;
  }
};

Scan &scan() {
  static Scan s;
  return s;
}

std::vector<std::string> lines(const std::string &text) {
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
    out.push_back(text.substr(start, end - start));
  return out;
}

int countLinesWith(const std::string &text, const std::string &part) {
  int n = 0;
  for (const std::string &l : lines(text)) n += l.find(part) != std::string::npos;
  return n;
}

TEST(ViewProgram, SnapshotOfReconstructionHasRequestedSizeAndShowsThePoints) {
  const std::string work = scan().work("snapshot");
  RunResult r = runProgram(STEREOMATCH_EXE, {"--snapshot", "cloud.png", "--size", "320x200"}, work);
  ASSERT_FALSE(r.timedOut);
  EXPECT_EQ(r.exitCode, 1) << r.err;
  EXPECT_EQ(r.out, scan().plainOut);
  EXPECT_EQ(countLinesWith(r.err, "snapshot of"), 1) << r.err;

  unsigned char *image = nullptr;
  int height = 0, width = 0;
  ASSERT_TRUE(loadImage((work + "/cloud.png").c_str(), image, height, width));
  EXPECT_EQ(width, 320);
  EXPECT_EQ(height, 200);
  // Points of the near sphere and the far backdrop: both ends of the ramp.
  int lit = 0, reddish = 0, bluish = 0;
  for (int i = 0; i < width * height; ++i) {
    const unsigned char *p = image + 3 * i;
    if (p[0] | p[1] | p[2]) ++lit;
    if (p[0] > 128 && p[0] > p[2]) ++reddish;
    if (p[2] > 128 && p[2] > p[0]) ++bluish;
  }
  std::free(image);
  EXPECT_GT(lit, 100);
  EXPECT_GT(reddish, 0);
  EXPECT_GT(bluish, 0);
}

TEST(ViewProgram, ViewWithoutDisplayRunsLikeAPlainRun) {
  const std::string work = scan().work("nodisplay");
  RunResult r = runProgram(STEREOMATCH_EXE, {"--view"}, work, 120.0, kNoDisplay);
  ASSERT_FALSE(r.timedOut);
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, scan().plainOut);
  EXPECT_EQ(countLinesWith(r.err, "point-cloud view"), 1) << r.err;
  EXPECT_EQ(readFile(work + "/" + scan::correspondenceTextName(0)),
            readFile(scan().dir / ("plain/" + scan::correspondenceTextName(0))));
}

struct FailCase {
  const char *name;
  std::vector<std::string> args;
  std::vector<std::string> env;
};
void PrintTo(const FailCase &c, std::ostream *os) { *os << c.name; }

class ViewProgramSnapshotFailure : public ::testing::TestWithParam<FailCase> {};

TEST_P(ViewProgramSnapshotFailure, ReportsAndKeepsTheOldPicture) {
  const FailCase c = GetParam();
  const std::string work = scan().work(c.name);
  writeFile(work + "/cloud.png", "old picture");
  RunResult r = runProgram(STEREOMATCH_EXE, c.args, work, 120.0, c.env);
  ASSERT_FALSE(r.timedOut);
  EXPECT_EQ(r.exitCode, 3) << r.err;
  EXPECT_EQ(r.out, scan().plainOut);
  EXPECT_EQ(countLinesWith(r.err, "snapshot not saved"), 1) << r.err;
  EXPECT_EQ(readFile(work + "/cloud.png"), "old picture");
  for (const std::string &name : listDir(work)) EXPECT_EQ(name.find(".part"), std::string::npos) << name;
}

INSTANTIATE_TEST_SUITE_P(Cases, ViewProgramSnapshotFailure,
                         ::testing::Values(FailCase{"NoDisplay", {"--snapshot", "cloud.png"}, kNoDisplay},
                                           FailCase{"MissingDirectory", {"--snapshot", "no/cloud.png"}, {}}),
                         [](const ::testing::TestParamInfo<FailCase> &info) { return info.param.name; });

// A snapshot named after a FIFO or a device node: refused, the node left as
// it is (never replaced by a picture, never written through).
TEST(ViewProgram, SnapshotOnASpecialFileIsRefusedAndTheNodeKept) {
  const std::string work = scan().work("special");
  ASSERT_EQ(::mkfifo((work + "/cloud.fifo").c_str(), 0644), 0);
  const bool device = ::mknod((work + "/cloud.dev").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
  for (const char *name : {"cloud.fifo", "cloud.dev"}) {
    if (std::string(name) == "cloud.dev" && !device) continue;  // mknod needs privilege
    struct stat before;
    ASSERT_EQ(::lstat((work + "/" + name).c_str(), &before), 0);
    RunResult r = runProgram(STEREOMATCH_EXE, {"--snapshot", name}, work);
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 3) << r.err;
    EXPECT_EQ(countLinesWith(r.err, "snapshot not saved"), 1) << r.err;
    struct stat after;
    ASSERT_EQ(::lstat((work + "/" + name).c_str(), &after), 0);
    EXPECT_EQ(after.st_mode & S_IFMT, before.st_mode & S_IFMT) << name;
    EXPECT_EQ(after.st_rdev, before.st_rdev) << name;
  }
  for (const std::string &name : listDir(work)) EXPECT_EQ(name.find("stripescan-tmp"), std::string::npos) << name;
}

TEST(ViewProgram, RunWithoutCalibrationShowsAndSavesNothing) {
  TempDir dir;
  makeDirs(dir / scan::kCalibrationFolder);
  makeDirs(dir / "work");
  const struct {
    std::vector<std::string> args;
    int exitCode;
  } cases[] = {{{"--snapshot", "cloud.png"}, 3}, {{"--view"}, 2}};
  for (const auto &c : cases) {
    RunResult r = runProgram(STEREOMATCH_EXE, c.args, dir / "work", 60.0);
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, c.exitCode) << c.args[0] << ": " << r.err;
    EXPECT_EQ(countLinesWith(r.err, "no point cloud"), 1) << r.err;
    EXPECT_EQ(listDir(dir / "work"), std::vector<std::string>{}) << c.args[0];
  }
}

TEST(ViewProgram, BadViewFlagsAreUsageErrorsBeforeAnyWork) {
  const std::vector<std::vector<std::string>> cases = {
      {"--size", "320x200"},                        // size without snapshot
      {"--snapshot", "a.png", "--size", "0x5"},     // no area
      {"--snapshot", "a.png", "--size", "12"},      // not WxH
      {"--snapshot", "a.png", "--size", "9x9x9"},   // trailing text
      {"--snapshot"},                               // no file
      {"--view", "--frobnicate"},                   // unknown flag
  };
  for (const auto &args : cases) {
    const std::string work = scan().work("usage");
    RunResult r = runProgram(STEREOMATCH_EXE, args, work);
    EXPECT_EQ(r.exitCode, 2) << args.back();
    EXPECT_EQ(r.out, "") << args.back();
    EXPECT_NE(r.err.find("Try 'stereomatch --help' for more.\n"), std::string::npos) << args.back() << ": " << r.err;
    EXPECT_EQ(listDir(work), std::vector<std::string>{}) << args.back();
  }
}

TEST(ViewProgram, ViewWindowShowsAfterTheRunAndClosesOnQ) {
  const std::string work = scan().work("window");
  // Types Q (no effect), then q, into the program's window once it appears.
  WindowTypist typist("stereomatch point cloud", {XK_Q, XK_q}, std::chrono::milliseconds(0));
  ASSERT_TRUE(typist.displayOpen());
  RunResult r = runProgram(STEREOMATCH_EXE, {"--view"}, work, 60.0);
  EXPECT_FALSE(r.timedOut) << "the window did not close on q";
  EXPECT_EQ(typist.finish(), 2);
  EXPECT_EQ(r.exitCode, 1) << r.err;
  EXPECT_EQ(r.out, scan().plainOut);
  EXPECT_EQ(countLinesWith(r.err, "point-cloud view"), 0) << r.err;
}

}  // namespace
