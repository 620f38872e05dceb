// Lenses through the chain: a simulated scan photographed through a strong
// lens, undistorted by stripecode with the true lens files, reconstructs as
// well as the same scan through an ideal pinhole, and far better than without
// the lens files; scanmerge colours it through the lens as well as the ideal
// camera's; spoilt lens files stop stripecode and scanmerge before anything
// is decoded or merged.
#include "scan/layout.h"
#include "scan/lens_file.h"
#include "tests/support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

using tests::fileExists;
using tests::makeDirs;
using tests::readFile;
using tests::runProgram;
using tests::RunResult;
using tests::TempDir;
using tests::writeFile;

namespace tools {

namespace {

// The accuracy report's "all" row: median distance (mm), right-code share (%)
// and the marks' position error (px).
struct Figures {
  double medianMm = -1, rightPercent = -1, subpixelRmsPx = -1;
};

Figures reportFigures(const std::string &out) {
  Figures f;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    std::istringstream row(line);
    std::string label;
    double points, rms, median, p95, max, over1, over5, marks, invalid, right, nomatch, found, subpixel;
    std::string bar;
    if (row >> label && label == "all" && row >> points >> rms >> median >> p95 >> max >> over1 >> over5 >> bar >> marks >>
                                              invalid >> right >> nomatch >> found >> subpixel) {
      f.medianMm = median;
      f.rightPercent = right;
      f.subpixelRmsPx = subpixel;
    }
  }
  return f;
}

// Decodes, reconstructs and reports the scan in dir (one rotation).
Figures runChain(const std::string &dir, std::string *decoderErr = nullptr) {
  const std::string codes = dir + "/" + scan::kCalibrationFolder, output = dir + "/" + scan::kOutputFolder;
  RunResult dec = runProgram(STRIPECODE_EXE, {"--rotations", "1"}, codes, 900);
  EXPECT_EQ(dec.exitCode, 0) << dec.out << dec.err;
  if (decoderErr) *decoderErr = dec.err;
  makeDirs(output);
  RunResult rec = runProgram(STEREOMATCH_EXE, {"--rotations", "1"}, output, 900);
  EXPECT_TRUE(fileExists(output + "/" + scan::correspondenceTextName(0))) << rec.out << rec.err;
  RunResult rep = runProgram(SCANREPORT_EXE, {dir, output}, ".", 300);
  EXPECT_EQ(rep.exitCode, 0) << rep.out << rep.err;
  return reportFigures(rep.out);
}

// One plain and one bent scan, simulated once for the tests below.
using tests::kSanitized;

class LensChain : public ::testing::Test {
 protected:
  static TempDir *root;
  static void SetUpTestSuite() {
    root = new TempDir;
    for (const char *name : {"plain", "bent"}) {
      std::vector<std::string> args = {*root / name, "--rotations", "1", "--width", "640", "--height", "480"};
      if (std::string(name) == "bent") args.insert(args.end(), {"--lens", "-0.25,0.1"});
      RunResult sim = runProgram(SCANSIM_EXE, args, ".", 900);
      ASSERT_EQ(sim.exitCode, 0) << sim.err;
    }
  }
  static void TearDownTestSuite() {
    delete root;
    root = nullptr;
  }
  // A fresh copy of a scan, to be spoilt or decoded.
  static std::string copyOf(const std::string &name, const std::string &as) {
    const std::string to = *root / as;
    RunResult cp = runProgram("/bin/cp", {"-r", *root / name, to}, ".", 60);
    EXPECT_EQ(cp.exitCode, 0) << cp.err;
    return to;
  }
};
TempDir *LensChain::root = nullptr;

TEST_F(LensChain, UndistortedScanMatchesTheIdealCamera) {
  std::string plainErr, bentErr, rawErr;
  const Figures plain = runChain(copyOf("plain", "plain-run"), &plainErr);
  const Figures bent = runChain(copyOf("bent", "bent-run"), &bentErr);
  const std::string raw = copyOf("bent", "bent-raw");
  for (int c = 1; c <= 2; ++c)
    ASSERT_EQ(std::remove((raw + "/" + scan::kCalibrationFolder + "/" + scan::lensName(c)).c_str()), 0);
  const Figures ignored = runChain(raw, &rawErr);

  EXPECT_EQ(plainErr.find("lens"), std::string::npos) << plainErr;
  EXPECT_NE(bentErr.find("stripecode: lens applied: the photographs are undistorted with lens1.txt and lens2.txt\n"),
            std::string::npos)
      << bentErr;
  ASSERT_GT(plain.medianMm, 0);
  // Undone, the lens costs the chain almost nothing ...
  EXPECT_GT(bent.rightPercent, plain.rightPercent - 1.5);
  EXPECT_LT(bent.subpixelRmsPx, plain.subpixelRmsPx + 0.02);
  EXPECT_LT(bent.medianMm, 1.1 * plain.medianMm);
  // ... left in, it moves the marks by pixels and the points by far more.
  EXPECT_GT(ignored.subpixelRmsPx, 2 * plain.subpixelRmsPx);
  EXPECT_GT(ignored.medianMm, 1.4 * plain.medianMm);
}

// One worker decoding the four sets one after the other (its blocks
// exchanged with the spare from photograph to photograph and set to set)
// and four workers with helpers (each photograph undistorted in bands of
// rows) write the same stripe-code images.
TEST_F(LensChain, UndistortionIsTheSameWhateverTheThreads) {
  std::vector<std::string> images[2];
  const char *threads[2] = {"1", "8"};
  for (int run = 0; run < 2; ++run) {
    const std::string codes = copyOf("bent", std::string("threads") + threads[run]) + "/" + scan::kCalibrationFolder;
    RunResult dec = runProgram(STRIPECODE_EXE, {"--rotations", "1", "--threads", threads[run]}, codes, 300);
    ASSERT_EQ(dec.exitCode, 0) << dec.out << dec.err;
    ASSERT_NE(dec.err.find("lens applied"), std::string::npos) << dec.err;
    for (int camera = 1; camera <= 2; ++camera)
      for (scan::Direction d : {scan::Direction::Horizontal, scan::Direction::Vertical}) {
        images[run].push_back(readFile(codes + "/" + scan::codeImageName({}, camera, 0, d)));
        ASSERT_GT(images[run].back().size(), 640u * 480u * 3u);
      }
  }
  for (size_t i = 0; i < images[0].size(); ++i) EXPECT_TRUE(images[0][i] == images[1][i]) << "image " << i;
}

// The model's colour RMS error in scanreport's model lines (-1 when absent).
double colourRms(const std::string &report) {
  const std::string key = "model colour  RMS error ";
  const size_t at = report.find(key);
  return at == std::string::npos ? -1 : std::atof(report.c_str() + at + key.size());
}

// Decodes, reconstructs and merges the scan in dir; the report's colour RMS.
double mergedColourRms(const std::string &dir, std::string *mergeErr) {
  const std::string output = dir + "/" + scan::kOutputFolder;
  runChain(dir);
  RunResult merge = runProgram(SCANMERGE_EXE, {"--rotations", "1", "--threads", "2"}, output, 900,
                               {"OMP_WAIT_POLICY=passive"});
  EXPECT_EQ(merge.exitCode, 0) << merge.out << merge.err;
  *mergeErr = merge.err;
  RunResult rep = runProgram(SCANREPORT_EXE, {dir, output}, ".", 300);
  EXPECT_EQ(rep.exitCode, 0) << rep.out << rep.err;
  return colourRms(rep.out);
}

// scanmerge samples camera 1's photographs, which the lens bent, through
// lens1.txt: the model's colours are as right as the ideal camera's.  A
// spoilt lens1.txt stops it before anything is merged.
TEST_F(LensChain, ColoursAreSampledThroughTheLens) {
  std::string plainErr, bentErr;
  const double plain = mergedColourRms(copyOf("plain", "plain-merge"), &plainErr);
  const double bent = mergedColourRms(copyOf("bent", "bent-merge"), &bentErr);
  EXPECT_EQ(plainErr.find("lens"), std::string::npos) << plainErr;
  EXPECT_NE(bentErr.find("scanmerge: lens applied: the colours are sampled through ../transV0/lens1.txt\n"),
            std::string::npos)
      << bentErr;
  ASSERT_GT(plain, 0);
  ASSERT_GT(bent, 0);
  EXPECT_LT(bent, plain + 0.5);

  const std::string dir = *root / "bent-merge", output = dir + "/" + scan::kOutputFolder;
  const std::string model = output + "/" + scan::kModelPointsName;
  ASSERT_TRUE(fileExists(model));
  const std::string before = readFile(model);
  writeFile(dir + "/" + scan::kCalibrationFolder + "/" + scan::lensName(1), "-0.25 0.1 0 0");
  RunResult spoilt = runProgram(SCANMERGE_EXE, {"--rotations", "1", "--threads", "2"}, output, 300,
                                {"OMP_WAIT_POLICY=passive"});
  EXPECT_EQ(spoilt.exitCode, 2) << spoilt.err;
  EXPECT_EQ(spoilt.out, "Lens not usable: ../transV0/lens1.txt: fewer than 9 numbers; nothing merged\n");
  EXPECT_EQ(readFile(model), before);  // the earlier model kept
}

TEST_F(LensChain, SpoiltLensFilesStopTheDecoderBeforeAnything) {
  struct Case {
    const char *what;
    const char *lens1;  // text of lens1.txt
    bool removeCam1;
    const char *line;   // the program's line on standard output
  };
  const Case cases[] = {
      {"short", "-0.25 0.1 0 0", false, "Lens not usable: lens1.txt: fewer than 9 numbers; nothing decoded\n"},
      {"no calibration", nullptr, true, "Lens not usable: lens1.txt needs cam1.txt: not found; nothing decoded\n"},
      {"other size", "-0.25 0.1 0 0 0 320 239\n640 240\n", false,
       "Lens not usable: lens1.txt is for 640x240 photographs, cam1.txt for 640x480; nothing decoded\n"},
  };
  int k = 0;
  for (const Case &c : cases) {
    const std::string dir = copyOf("bent", "spoilt" + std::to_string(k++));
    const std::string codes = dir + "/" + scan::kCalibrationFolder;
    if (c.lens1) writeFile(codes + "/" + scan::lensName(1), c.lens1);
    if (c.removeCam1) {
      ASSERT_EQ(std::remove((codes + "/" + scan::calibrationName(1)).c_str()), 0);
    }
    RunResult dec = runProgram(STRIPECODE_EXE, {"--rotations", "1"}, codes, 300);
    EXPECT_EQ(dec.exitCode, 2) << c.what;
    EXPECT_EQ(dec.out, c.line) << c.what;
    EXPECT_FALSE(fileExists(codes + "/" + scan::codeImageName({}, 2, 0, scan::Direction::Vertical))) << c.what;
  }

  // Lens files that are fine but whose maps can't be made (camera 1's for
  // 9000x9000 photographs, under a limit of 900 MB of address space): the
  // same stop, and no set's line or image before it.  The sanitizers'
  // shadow memory needs far more address space.
  if (!kSanitized) {
    const std::string big = copyOf("bent", "maps-unmade");
    const std::string bigCodes = big + "/" + scan::kCalibrationFolder;
    std::string cam = readFile(bigCodes + "/" + scan::calibrationName(1));
    const size_t at = cam.rfind("640 480");
    ASSERT_NE(at, std::string::npos);
    writeFile(bigCodes + "/" + scan::calibrationName(1), cam.replace(at, 7, "9000 9000"));
    writeFile(bigCodes + "/" + scan::lensName(1), "-0.25 0.1 0 0 0 4500 4499\n9000 9000\n");
    RunResult dec =
        runProgram("/usr/bin/prlimit", {"--as=900000000", STRIPECODE_EXE, "--rotations", "1"}, bigCodes, 300);
    EXPECT_EQ(dec.exitCode, 2) << dec.err;
    EXPECT_EQ(dec.out, "Lens not usable: lens1.txt: not enough memory for the undistortion maps; nothing decoded\n");
    EXPECT_EQ(dec.err.find("[1/"), std::string::npos) << dec.err;
    EXPECT_EQ(dec.err.find("lens applied"), std::string::npos) << dec.err;
    EXPECT_FALSE(fileExists(bigCodes + "/" + scan::codeImageName({}, 2, 0, scan::Direction::Vertical)));
  }

  // Calibration and lens of camera 1 for smaller photographs than its own:
  // its sets are skipped, camera 2's decoded.
  const std::string dir = copyOf("bent", "smaller");
  const std::string codes = dir + "/" + scan::kCalibrationFolder;
  writeFile(codes + "/" + scan::lensName(1), "-0.25 0.1 0 0 0 160 119\n320 240\n");
  std::string cam1 = readFile(codes + "/" + scan::calibrationName(1));
  const size_t size = cam1.rfind("640 480");
  ASSERT_NE(size, std::string::npos);
  writeFile(codes + "/" + scan::calibrationName(1), cam1.replace(size, 7, "320 240"));
  RunResult dec = runProgram(STRIPECODE_EXE, {"--rotations", "1"}, codes, 300);
  EXPECT_EQ(dec.exitCode, 0) << dec.err;
  EXPECT_EQ(dec.out,
            "Skipping Camera 1 Rotacao 000 Horizontal: photographs are 640x480, lens1.txt is for 320x240\n"
            "Skipping Camera 1 Rotacao 000 Vertical: photographs are 640x480, lens1.txt is for 320x240\n");
  EXPECT_TRUE(fileExists(codes + "/" + scan::codeImageName({}, 2, 0, scan::Direction::Vertical)));
  EXPECT_FALSE(fileExists(codes + "/" + scan::codeImageName({}, 1, 0, scan::Direction::Vertical)));
}

}  // namespace

}  // namespace tools
