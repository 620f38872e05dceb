#include "stereomatch/driver.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <sstream>

#include "stereomatch/cloud.h"
#include "image/image.h"
#include "scan/layout.h"
#include "tests/support.h"
#include "tests/test_scene.h"

using tests::fileExists;
using tests::listDir;
using tests::makeDirs;
using tests::makeTestScene;
using tests::readFile;
using tests::TempDir;
using tests::TestScene;
using tests::writeFile;
using tests::writeTestScan;

namespace stereomatch {

namespace {

int countLines(const std::string &text) { return static_cast<int>(std::count(text.begin(), text.end(), '\n')); }

std::string rotationFile(int angle) { return scan::correspondenceTextName(angle); }

// A stripe-code image as the program names it (relative to its working folder) ...
std::string imageName(int camera, int angle) {
  return scan::codeImagePath(scan::ScanLayout{}, camera, angle, scan::Direction::Vertical);
}

// A scan in a temporary directory; the run happens in its "work" folder.
struct RunDir {
  TempDir root;
  TestScene scene = makeTestScene(160, 120);
  std::string work = root / "work", old;
  // ... and the same image in the scan folder.
  std::string imageFile(int camera, int angle) const {
    return root.path + "/" + scan::kCalibrationFolder + "/" +
           scan::codeImageName(scan::ScanLayout{}, camera, angle, scan::Direction::Vertical);
  }
  std::string out;
  RunEnd status = RunEnd::BadInput;
  PointCloud cloud;
  explicit RunDir(const std::vector<int> &angles) {
    writeTestScan(scene, root.path, angles);
    makeDirs(work);
  }
  void run(int threads, bool dense = false) {
    char buf[4096];
    old = getcwd(buf, sizeof buf) ? buf : ".";
    ASSERT_EQ(chdir(work.c_str()), 0);
    ReconstructionOptions o;
    o.threads = threads;
    o.dense = dense;
    out.clear();
    base::Reporter report;
    report.message = [this](const std::string &text) { out += text; };
    ReconstructionRun result = runReconstruction(o, report);
    status = result.end;
    cloud = std::move(result.cloud);
    ASSERT_EQ(chdir(old.c_str()), 0);
  }
  std::string file(const std::string &name) { return readFile(work + "/" + name); }
};

// The returned cloud holds the written points, in both modes (a dense PLY
// vertex is a byte longer).
class StereoDriverModes : public testing::TestWithParam<bool> {};

TEST_P(StereoDriverModes, CountsAndRangeFollowTheWrittenPoints) {
  RunDir d({0, 330});
  d.run(3, GetParam());
  EXPECT_EQ(d.status, RunEnd::Completed);
  int lines = 0;
  double zmin = 1e300, zmax = -1e300;
  for (int i = 0; i < 12; ++i) {
    std::istringstream in(d.file(rotationFile(30 * i)));
    for (std::string l; std::getline(in, l); ++lines) {
      double x, y, z;
      ASSERT_EQ(std::sscanf(l.c_str(), "%lf %lf %lf", &x, &y, &z), 3);
      zmin = std::min(zmin, static_cast<double>(static_cast<float>(z)));
      zmax = std::max(zmax, static_cast<double>(static_cast<float>(z)));
    }
  }
  ASSERT_GT(lines, 100);
  EXPECT_EQ(d.cloud.count, lines);
  EXPECT_EQ(static_cast<int>(d.cloud.points.size()), lines);
  EXPECT_EQ(d.cloud.zMin, zmin);
  EXPECT_EQ(d.cloud.zMax, zmax);
  EXPECT_EQ(countLines(d.file(scan::kPairLogName)), 2 * countLines(d.file(rotationFile(330))));
}

INSTANTIATE_TEST_SUITE_P(BoundaryAndDense, StereoDriverModes, testing::Bool(),
                         [](const testing::TestParamInfo<bool> &i) { return i.param ? "Dense" : "Boundary"; });

TEST(StereoDriver, MissingImagesSkipTheirRotationAndKeepItsFiles) {
  RunDir d({0, 30});
  // Rotation 030: camera 2's image gone; rotation 060's files are an earlier
  // run's and its images are missing too.
  std::remove(d.imageFile(2, 30).c_str());
  writeFile(d.work + "/" + rotationFile(60), "1.000000 2.000000 3.000000 \n");
  writeFile(d.work + "/correspondencia 060.ply", "old ply");
  d.run(2);
  EXPECT_EQ(d.status, RunEnd::Completed);
  EXPECT_NE(d.out.find("Stripe-code image not found. " + imageName(2, 30) + "\n"), std::string::npos);
  // The rotation after a good one is not computed on the good one's image:
  // it writes nothing at all.
  EXPECT_GT(countLines(d.file(rotationFile(0))), 0);
  EXPECT_FALSE(fileExists(d.work + "/" + rotationFile(30)));
  EXPECT_FALSE(fileExists(d.work + "/correspondencia 030.ply"));
  EXPECT_EQ(d.file(rotationFile(60)), "1.000000 2.000000 3.000000 \n");
  EXPECT_EQ(d.file("correspondencia 060.ply"), "old ply");
  for (int angle = 90; angle < 360; angle += 30) {
    EXPECT_NE(d.out.find("Stripe-code image not found. " + imageName(1, angle) + "\n"), std::string::npos);
    EXPECT_NE(d.out.find("Stripe-code image not found. " + imageName(2, angle) + "\n"), std::string::npos);
    EXPECT_FALSE(fileExists(d.work + "/" + rotationFile(angle)));
  }
  // The pair log is the last rotation that was written: 000.
  EXPECT_EQ(countLines(d.file("pontos_correspondentes.txt")), 2 * countLines(d.file(rotationFile(0))));
}

TEST(StereoDriver, AnImageOfAnotherSizeStopsTheRunBeforeAnyOutput) {
  RunDir d({0, 30, 60});
  std::vector<unsigned char> small(100 * 80 * 3, 0);
  ASSERT_TRUE(saveImage(d.imageFile(2, 60).c_str(),
                        small.data(), 80, 100));
  d.run(2);
  EXPECT_EQ(d.status, RunEnd::BadInput);
  EXPECT_EQ(d.out, "oioi2Stripe-code image size differs from calibration. " + imageName(2, 60) +
                       " is 100x80, calibration 160x120\n");
  EXPECT_TRUE(listDir(d.work).empty());
}

TEST(StereoDriver, BadCalibrationStopsBeforeAnyOutput) {
  RunDir d({0});
  writeFile(d.root.path + "/" + scan::kCalibrationFolder + "/" + scan::calibrationName(2), "1 2 3\n");
  d.run(1);
  EXPECT_EQ(d.status, RunEnd::BadInput);
  EXPECT_EQ(d.out, "oiCalibration file incomplete. ../transV0/cam2.txt\noi2");
  EXPECT_TRUE(listDir(d.work).empty());
}

TEST(StereoDriver, AnUncreatableOutputSkipsOnlyItsRotation) {
  RunDir d({0, 30});
  makeDirs(d.work + "/" + rotationFile(0));  // a directory where the file should go
  d.run(1);
  EXPECT_EQ(d.status, RunEnd::Completed);
  EXPECT_NE(d.out.find("Output file can't be created. correspondencia 000.txt\n"), std::string::npos);
  // Its images are not even loaded: eleven rotations print their sizes.
  int sizeLines = 0;
  for (size_t p = d.out.find("RW: 120 \n"); p != std::string::npos;
       p = d.out.find("RW: 120 \n", p + 1))
    ++sizeLines;
  EXPECT_EQ(sizeLines, 11);
  EXPECT_GT(countLines(d.file(rotationFile(30))), 0);
  EXPECT_EQ(d.out.substr(0, 5), "oioi2");
  // The check line closes the run.
  EXPECT_NE(d.out.rfind(", erro = "), std::string::npos);
}

TEST(StereoDriver, LinksAtTheOutputsAreReplacedNotWrittenThrough) {
  RunDir d({0});
  // A link to a device, a dangling link and a hard link to a file elsewhere.
  const std::string outside = d.root / "outside.txt", dangling = d.root / "dangling.txt";
  writeFile(outside, "keep me\n");
  ASSERT_EQ(symlink("/dev/full", (d.work + "/" + rotationFile(0)).c_str()), 0);
  ASSERT_EQ(symlink(dangling.c_str(), (d.work + "/correspondencia 000.ply").c_str()), 0);
  ASSERT_EQ(link(outside.c_str(), (d.work + "/pontos_correspondentes.txt").c_str()), 0);
  d.run(1);
  EXPECT_EQ(d.status, RunEnd::Completed);
  EXPECT_EQ(d.out.find("Error"), std::string::npos) << d.out;
  EXPECT_GT(countLines(d.file(rotationFile(0))), 0);
  EXPECT_EQ(countLines(d.file("pontos_correspondentes.txt")), 2 * countLines(d.file(rotationFile(0))));
  EXPECT_EQ(d.file("correspondencia 000.ply").substr(0, 4), "ply\n");
  EXPECT_EQ(readFile(outside), "keep me\n");
  EXPECT_FALSE(fileExists(dangling));
  for (const char *name : {"correspondencia 000.txt", "correspondencia 000.ply", "pontos_correspondentes.txt"}) {
    struct stat st;
    ASSERT_EQ(lstat((d.work + "/" + name).c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode)) << name;
    EXPECT_EQ(st.st_nlink, 1u) << name;
  }
}

// The options' check names what can't be run: too few threads, a layout
// the flags would refuse, a dense setting outside its range; the defaults
// pass.
TEST(StereoDriver, OptionsCheckNamesTheSettingThatCantBeRun) {
  EXPECT_TRUE(ReconstructionOptions{}.check());
  enum class Change { None, NoThread, NoRotation, MoreThanATurn, NegativeGap };
  const struct {
    Change change;
    const char *reason;  // empty: accepted
  } rows[] = {
      {Change::None, ""},
      {Change::NoThread, "--threads: expected at least 1, got 0"},
      {Change::NoRotation, "--rotations must be at least 1"},
      {Change::MoreThanATurn, "--rotations 12 x --step 31 is more than one turn (360 degrees)"},
      {Change::NegativeGap, "--max-gap: expected a width in pixels above 0 and below 1e9, got -2"},
  };
  for (const auto &row : rows) {
    ReconstructionOptions o;
    if (row.change == Change::NoThread) o.threads = 0;
    if (row.change == Change::NoRotation) o.layout.rotations = 0;
    if (row.change == Change::MoreThanATurn) o.layout.stepDeg = 31;
    if (row.change == Change::NegativeGap) o.denseOptions.coordinates.maxGapPx = -2;
    const base::Status s = o.check();
    EXPECT_EQ(s.ok, std::string(row.reason).empty()) << row.reason;
    EXPECT_EQ(s.reason, row.reason);
  }
}

}  // namespace

}  // namespace stereomatch
