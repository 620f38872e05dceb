// Simulated scans through the decoder, the reconstruction and the accuracy
// report: the reduced default scan with the accuracy targets asserted, a scan
// of another layout (4 rotations 90 degrees apart, another object word) read
// completely by every program, the layout flags of both programs, and the
// exit statuses of --strict runs.
#include "scan/layout.h"
#include "tools/simmesh.h"
#include "tools/simshapes.h"
#include "tools/simtruth.h"
#include "tests/support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <map>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <sstream>
#include <string>
#include <vector>

using tests::fileExists;
using tests::listDir;
using tests::makeDirs;
using tests::readFile;
using tests::runProgram;
using tests::RunResult;
using tests::runShell;
using tests::TempDir;
using tests::writeFile;

namespace tools {

namespace {

// Lines of a text file.
long lineCount(const std::string &path) {
  long n = 0;
  for (char c : readFile(path)) n += c == '\n';
  return n;
}

// The number N of "<program>: ... , N <unit>" on the summary line, -1 when the
// line is not there.
long summaryCount(const std::string &err, const std::string &prefix, const char *unit) {
  const size_t at = err.rfind(prefix);
  if (at == std::string::npos) return -1;
  const size_t comma = err.find(", ", at);
  long n = -1;
  char tail[32] = {0};
  if (comma == std::string::npos || std::sscanf(err.c_str() + comma + 2, "%ld %31s", &n, tail) != 2 ||
      std::string(tail) != unit)
    return -1;
  return n;
}

// The last line of a program's standard error.
std::string lastLine(const std::string &err) {
  std::string s = err;
  while (!s.empty() && s.back() == '\n') s.pop_back();
  const size_t nl = s.rfind('\n');
  return nl == std::string::npos ? s : s.substr(nl + 1);
}

}  // namespace

TEST(ToolsPipeline, ReducedScanMeetsTheAccuracyTargets) {
  TempDir tmp;
  const std::string scan = tmp / "scan";
  RunResult sim = runProgram(SCANSIM_EXE, {scan, "--rotations", "2"}, ".", 900);
  ASSERT_EQ(sim.exitCode, 0) << sim.err;
  const std::string codes = scan + "/" + scan::kCalibrationFolder, output = scan + "/" + scan::kOutputFolder;
  RunResult dec = runProgram(STRIPECODE_EXE, {}, codes, 900);
  ASSERT_EQ(dec.exitCode, 0) << dec.out << dec.err;
  const scan::ScanLayout layout;
  for (const std::string &name : {scan::codeImageName(layout, 1, 0, scan::Direction::Vertical),
                                  scan::codeImageName(layout, 2, 30, scan::Direction::Horizontal)})
    ASSERT_TRUE(fileExists(codes + "/" + name)) << name;
  makeDirs(output);
  RunResult rec = runProgram(STEREOMATCH_EXE, {}, output, 900);
  ASSERT_TRUE(fileExists(output + "/" + scan::correspondenceTextName(30))) << rec.out << rec.err;
  RunResult rep = runProgram(SCANREPORT_EXE, {scan, output, "--assert"}, ".", 300);
  EXPECT_EQ(rep.exitCode, 0) << rep.out << rep.err;
  EXPECT_NE(rep.out.find("\n     030 "), std::string::npos) << rep.out;
}

// The same reduced scan through the precise modes (stripecode --subpixel
// precise, stereomatch --precise): the points within the precision targets
// (median below 0.1 mm, 95th percentile below 0.5 mm, the right codes'
// marks within 0.04 px RMS), and the report shows the design's floor.
TEST(ToolsPipeline, ReducedScanPreciseMeetsThePrecisionTargets) {
  TempDir tmp;
  const std::string scan = tmp / "scan";
  RunResult sim = runProgram(SCANSIM_EXE, {scan, "--rotations", "2"}, ".", 900);
  ASSERT_EQ(sim.exitCode, 0) << sim.err;
  const std::string codes = scan + "/" + scan::kCalibrationFolder, output = scan + "/" + scan::kOutputFolder;
  RunResult dec = runProgram(STRIPECODE_EXE, {"--subpixel", "precise"}, codes, 900);
  ASSERT_EQ(dec.exitCode, 0) << dec.out << dec.err;
  makeDirs(output);
  RunResult rec = runProgram(STEREOMATCH_EXE, {"--precise"}, output, 900);
  ASSERT_EQ(rec.exitCode, 1) << rec.out << rec.err;
  RunResult rep = runProgram(SCANREPORT_EXE,
                             {scan, output, "--assert", "--max-median", "0.1", "--max-p95", "0.5",
                              "--max-subpixel-rms", "0.04"},
                             ".", 300);
  EXPECT_EQ(rep.exitCode, 0) << rep.out << rep.err;
  EXPECT_NE(rep.out.find("\n   floor "), std::string::npos) << rep.out;
}

// One small scan of 4 rotations 90 degrees apart whose files are named
// "Vaso ...", simulated once for the tests below; each test works in a copy.
class OtherLayout : public ::testing::Test {
 protected:
  static TempDir *root;
  static std::string scanDir;
  static scan::ScanLayout layout() { return {"Vaso", 4, 90}; }
  static const std::vector<std::string> &layoutFlags() {
    static const std::vector<std::string> flags = {"--rotations", "4", "--step", "90", "--object", "Vaso"};
    return flags;
  }
  static void SetUpTestSuite() {
    root = new TempDir;
    scanDir = *root / "scan";
    std::vector<std::string> args = {scanDir, "--width", "160", "--height", "120", "--stripe-px", "6"};
    args.insert(args.end(), layoutFlags().begin(), layoutFlags().end());
    const RunResult sim = runProgram(SCANSIM_EXE, args, ".", 600);
    ASSERT_EQ(sim.exitCode, 0) << sim.err;
  }
  static void TearDownTestSuite() {
    delete root;
    root = nullptr;
  }
  // A copy of the scan (photographs and calibration) with an empty output
  // folder.
  std::string copyScan(const TempDir &into) const {
    const std::string dir = into / "scan";
    const RunResult cp = runShell("cp -r '" + scanDir + "' '" + dir + "' && mkdir -p '" + dir + "/" +
                                  scan::kOutputFolder + "'");
    EXPECT_EQ(cp.exitCode, 0);
    return dir;
  }
  static std::string codes(const std::string &dir) { return dir + "/" + scan::kCalibrationFolder; }
  static std::string output(const std::string &dir) { return dir + "/" + scan::kOutputFolder; }
  static std::vector<std::string> with(std::vector<std::string> args) {
    args.insert(args.end(), layoutFlags().begin(), layoutFlags().end());
    return args;
  }
};
TempDir *OtherLayout::root = nullptr;
std::string OtherLayout::scanDir;

TEST_F(OtherLayout, EveryProgramReadsTheWholeScan) {
  TempDir tmp;
  const std::string dir = copyScan(tmp);
  const RunResult dec = runProgram(STRIPECODE_EXE, with({"--strict"}), codes(dir), 300);
  EXPECT_EQ(dec.exitCode, 0) << dec.out << dec.err;
  EXPECT_EQ(dec.out.find("Skipping"), std::string::npos) << dec.out;
  EXPECT_EQ(lastLine(dec.err).rfind("stripecode: 16 of 16 sets decoded, ", 0), 0u) << dec.err;
  EXPECT_GT(summaryCount(dec.err, "stripecode: ", "marks"), 0) << dec.err;
  ASSERT_EQ(layout().anglesDeg(), (std::vector<int>{0, 90, 180, 270}));
  for (const int angle : layout().anglesDeg())
    for (const int camera : {1, 2})
      for (const scan::Direction d : {scan::Direction::Horizontal, scan::Direction::Vertical}) {
        const std::string name = scan::codeImageName(layout(), camera, angle, d);
        EXPECT_EQ(name.rfind("Vaso Camera ", 0), 0u) << name;
        EXPECT_TRUE(fileExists(codes(dir) + "/" + name)) << name;
      }

  const RunResult rec = runProgram(STEREOMATCH_EXE, with({"--strict"}), output(dir), 300);
  EXPECT_EQ(rec.exitCode, 1) << rec.out << rec.err;
  EXPECT_EQ(rec.out.find("not found"), std::string::npos) << rec.out;
  long points = 0;
  for (const int angle : layout().anglesDeg()) {
    const std::string file = output(dir) + "/" + scan::correspondenceTextName(angle);
    ASSERT_TRUE(fileExists(file)) << file;
    EXPECT_GT(lineCount(file), 0) << file;
    points += lineCount(file);
  }
  EXPECT_EQ(listDir(output(dir)).size(), 9u);  // 4 text, 4 PLY, the pair log
  EXPECT_EQ(lastLine(rec.err), "stereomatch: 4 of 4 rotations, " + std::to_string(points) + " points") << rec.err;

  const RunResult rep = runProgram(SCANREPORT_EXE, {dir, output(dir)}, ".", 300);
  EXPECT_EQ(rep.exitCode, 0) << rep.err;
  EXPECT_EQ(rep.err.find("missing"), std::string::npos) << rep.err;
  for (const char *row : {"\n     000 ", "\n     090 ", "\n     180 ", "\n     270 "})
    EXPECT_NE(rep.out.find(row), std::string::npos) << row << rep.out;
}

// --strict turns a skipped set or rotation into status 4; without it the
// statuses are the usual ones.  Each row spoils a fresh copy of the scan.
enum class Removed {
  Nothing,
  Photograph,   // Positivo 2 of camera 2, rotation 180, vertical stripes
  CodeImage,    // camera 2's vertical stripe-code image of rotation 090
  Calibration,  // cam1.txt
};

struct StrictCase {
  const char *name;
  bool decoder;      // stripecode (in the calibration folder) or stereomatch (in the output folder)
  bool layoutFlags;  // pass the scan's --rotations/--step/--object
  Removed removed;   // file removed from the copy first
  int statusWithout, statusStrict;
  const char *summary;  // start of the last standard-error line
};

class StrictStatus : public OtherLayout, public ::testing::WithParamInterface<StrictCase> {};

TEST_P(StrictStatus, Run) {
  const StrictCase &c = GetParam();
  TempDir tmp;
  const std::string dir = copyScan(tmp);
  if (!c.decoder) {  // the reconstruction reads a complete decoding
    const RunResult dec = runProgram(STRIPECODE_EXE, with({}), codes(dir), 300);
    ASSERT_EQ(dec.exitCode, 0) << dec.err;
  }
  std::string removed;
  switch (c.removed) {
    case Removed::Nothing:
      break;
    case Removed::Photograph:
      removed = dir + "/" + scan::kPhotoFolder + "/" +
                scan::photographName(layout(), scan::PhotoRole::Positivo2, 2, 180, scan::Direction::Vertical);
      break;
    case Removed::CodeImage:
      removed = codes(dir) + "/" + scan::codeImageName(layout(), 2, 90, scan::Direction::Vertical);
      break;
    case Removed::Calibration:
      removed = codes(dir) + "/" + scan::calibrationName(1);
      break;
  }
  if (!removed.empty()) {
    ASSERT_EQ(std::remove(removed.c_str()), 0) << removed;
  }
  const std::string cwd = c.decoder ? codes(dir) : output(dir);
  const std::string program = c.decoder ? STRIPECODE_EXE : STEREOMATCH_EXE;
  for (const bool strict : {false, true}) {
    std::vector<std::string> args;
    if (strict) args.push_back("--strict");
    if (c.layoutFlags) args = with(args);
    const RunResult r = runProgram(program, args, cwd, 300);
    EXPECT_EQ(r.exitCode, strict ? c.statusStrict : c.statusWithout) << (strict ? "--strict " : "") << r.err;
    EXPECT_EQ(lastLine(r.err).rfind(c.summary, 0), 0u) << r.err;
  }
}

INSTANTIATE_TEST_SUITE_P(
    ToolsPipeline, StrictStatus,
    ::testing::Values(
        StrictCase{"DecoderCompleteRun", true, true, Removed::Nothing, 0, 0, "stripecode: 16 of 16 sets decoded, "},
        StrictCase{"DecoderOnAnotherLayoutsNames", true, false, Removed::Nothing, 6, 6,
                   "stripecode: 0 of 48 sets decoded, 0 marks"},
        StrictCase{"DecoderOnePhotographMissing", true, true, Removed::Photograph, 0, 4,
                   "stripecode: 15 of 16 sets decoded, "},
        StrictCase{"ReconstructionCompleteRun", false, true, Removed::Nothing, 1, 1, "stereomatch: 4 of 4 rotations, "},
        StrictCase{"ReconstructionOneImageMissing", false, true, Removed::CodeImage, 1, 4,
                   "stereomatch: 3 of 4 rotations, "},
        StrictCase{"ReconstructionOnAnotherLayoutsNames", false, false, Removed::Nothing, 6, 6,
                   "stereomatch: 0 of 12 rotations, 0 points"},
        StrictCase{"ReconstructionWithoutCalibration", false, true, Removed::Calibration, 2, 2,
                   "stereomatch: 0 of 4 rotations, 0 points"}),
    [](const ::testing::TestParamInfo<StrictCase> &info) { return std::string(info.param.name); });

// The layout flags of both programs: accepted values run with that many
// rotations (the summary line counts them), refused ones are usage errors
// (status 2, the refusal on standard error, nothing on standard output, no file
// written).  Both programs run in a folder without photographs or images, so
// every set and rotation is skipped and the runs are quick.
struct FlagCase {
  std::vector<std::string> args;
  int rotations;  // 0: refused
};

class LayoutFlags : public ::testing::TestWithParam<FlagCase> {};

TEST_P(LayoutFlags, BothPrograms) {
  const FlagCase &c = GetParam();
  std::string shown;
  for (const std::string &a : c.args) shown += "[" + a + "] ";
  TempDir tmp;
  // Calibration files (of a tiny one-rotation scan) but no stripe-code image:
  // stereomatch goes through its rotations.
  const RunResult sim = runProgram(SCANSIM_EXE, {tmp / "sim", "--width", "16", "--height", "16", "--rotations", "1"}, ".", 120);
  ASSERT_EQ(sim.exitCode, 0) << sim.err;
  const std::string codes = tmp / scan::kCalibrationFolder, output = tmp / scan::kOutputFolder;
  makeDirs(codes);
  makeDirs(output);
  for (const int camera : {1, 2})
    writeFile(codes + "/" + scan::calibrationName(camera),
              readFile(tmp / "sim" + "/" + scan::kCalibrationFolder + "/" + scan::calibrationName(camera)));
  const std::vector<std::string> before = listDir(codes);
  for (const bool decoder : {true, false}) {
    const std::string cwd = decoder ? codes : output;
    const RunResult r = runProgram(decoder ? STRIPECODE_EXE : STEREOMATCH_EXE, c.args, cwd, 300);
    const std::string who = std::string(decoder ? "stripecode " : "stereomatch ") + shown;
    if (c.rotations == 0) {
      EXPECT_EQ(r.exitCode, 2) << who << r.err;
      EXPECT_TRUE(r.out.empty()) << who << r.out;
      EXPECT_NE(r.err.find("--help' for more.\n"), std::string::npos) << who << r.err;
      EXPECT_EQ(listDir(codes), before) << who;
      EXPECT_TRUE(listDir(output).empty()) << who;
    } else if (decoder) {
      // Nothing to decode here: the run fails and says where to run.
      EXPECT_EQ(r.exitCode, 6) << who << r.err;
      EXPECT_NE(r.err.find("stripecode: no set decoded: there is no folder ../cavalo/ here; run stripecode in the "
                           "scan's transV0/ folder"),
                std::string::npos)
          << who << r.err;
      EXPECT_EQ(lastLine(r.err), "stripecode: 0 of " + std::to_string(4 * c.rotations) + " sets decoded, 0 marks")
          << who;
    } else {
      EXPECT_EQ(r.exitCode, 6) << who << r.err;
      EXPECT_NE(r.err.find("stereomatch: no rotation reconstructed: no stripe-code image such as \"../transV0/"),
                std::string::npos)
          << who << r.err;
      EXPECT_EQ(lastLine(r.err), "stereomatch: 0 of " + std::to_string(c.rotations) + " rotations, 0 points")
          << who;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    ToolsPipeline, LayoutFlags,
    ::testing::Values(FlagCase{{}, 12}, FlagCase{{"--rotations", "4", "--step", "90"}, 4},
                      FlagCase{{"--rotations", "1", "--step", "360"}, 1}, FlagCase{{"--rotations", "1"}, 1},
                      FlagCase{{"--rotations", "360", "--step", "1"}, 360},
                      FlagCase{{"--rotations", "24", "--step", "15"}, 24},
                      FlagCase{{"--object", "Vaso azul"}, 12}, FlagCase{{"--object", "Cavalo"}, 12},
                      FlagCase{{"--rotations", "0"}, 0}, FlagCase{{"--rotations", "-1"}, 0},
                      FlagCase{{"--rotations", "four"}, 0}, FlagCase{{"--rotations"}, 0},
                      FlagCase{{"--rotations", "13"}, 0}, FlagCase{{"--rotations", "5", "--step", "90"}, 0},
                      FlagCase{{"--step", "0"}, 0}, FlagCase{{"--step", "-30"}, 0}, FlagCase{{"--step", "7.5"}, 0},
                      FlagCase{{"--step", "361", "--rotations", "1"}, 0}, FlagCase{{"--object", ""}, 0},
                      FlagCase{{"--object", "a/b"}, 0}, FlagCase{{"--object", "Vaso\nazul"}, 0},
                      FlagCase{{"--object", std::string(201, 'x')}, 0}),
    [](const ::testing::TestParamInfo<FlagCase> &info) {
      return "Row" + std::to_string(info.index) + (info.param.rotations ? "Accepted" : "Refused");
    });

#ifndef STRIPESCAN_SANITIZED
// The default scan (the one the model's targets are stated for) through the
// decoder, the reconstruction and scanmerge, with the scan's and the model's
// targets asserted by the report: merged points as accurate as the
// rotations', at most 0.3 % beyond 5 mm with 90 % kept, the mesh's vertices
// within 0.8 mm (median) and 4 mm (95th percentile), 75 % of the visible
// surface within 5 mm of it; then the same with dense points.
TEST(ToolsPipeline, DefaultScanModelMeetsTheModelTargets) {
  TempDir tmp;
  const std::string scan = tmp / "scan";
  RunResult sim = runProgram(SCANSIM_EXE, {scan}, ".", 900);
  ASSERT_EQ(sim.exitCode, 0) << sim.err;
  RunResult dec = runProgram(STRIPECODE_EXE, {}, scan + "/transV0", 900);
  ASSERT_EQ(dec.exitCode, 0) << dec.out << dec.err;
  makeDirs(scan + "/output");
  RunResult rec = runProgram(STEREOMATCH_EXE, {}, scan + "/output", 900);
  ASSERT_EQ(rec.exitCode, 1) << rec.out << rec.err;
  RunResult merge = runProgram(SCANMERGE_EXE, {"--threads", "4"}, scan + "/output", 900, {"OMP_WAIT_POLICY=passive"});
  ASSERT_EQ(merge.exitCode, 0) << merge.out << merge.err;
  EXPECT_NE(merge.out.find("Rotation 330: "), std::string::npos) << merge.out;
  RunResult rep = runProgram(SCANREPORT_EXE, {scan, scan + "/output", "--assert", "--model"}, ".", 300);
  EXPECT_EQ(rep.exitCode, 0) << rep.out << rep.err;
  ASSERT_NE(rep.out.find("model points"), std::string::npos) << rep.out;

  // Merging adds no error: the model's median distance is the rotations'
  // within 5 %.
  const size_t at = rep.out.find("model points");
  const std::string line = rep.out.substr(at, rep.out.find('\n', at) - at);
  const size_t m = line.find("median ");
  ASSERT_NE(m, std::string::npos) << line;
  const double modelMedian = std::atof(line.c_str() + m + 7);
  std::istringstream all(rep.out.substr(rep.out.find("\n     all ") + 1));
  std::string label;
  double points = 0, rms = 0, median = 0;
  all >> label >> points >> rms >> median;
  EXPECT_GT(median, 0);
  EXPECT_NEAR(modelMedian, median, 0.05 * median) << rep.out;

  // The same stripe codes reconstructed with --dense and merged: the mesh's
  // vertices within 0.5 mm (median), the model's other targets, and 79 % of
  // the surface within 2 mm (80.1 % measured without mask images).
  const std::string dense = scan + "/output-dense";
  makeDirs(dense);
  RunResult denseRec = runProgram(STEREOMATCH_EXE, {"--dense"}, dense, 900);
  ASSERT_EQ(denseRec.exitCode, 1) << denseRec.out << denseRec.err;
  RunResult denseMerge = runProgram(SCANMERGE_EXE, {"--threads", "4"}, dense, 900, {"OMP_WAIT_POLICY=passive"});
  ASSERT_EQ(denseMerge.exitCode, 0) << denseMerge.out << denseMerge.err;
  RunResult denseRep = runProgram(SCANREPORT_EXE,
                                  {scan, dense, "--assert", "--model", "--max-median", "0.6", "--max-beyond5", "0.01",
                                   "--max-mesh-median", "0.5", "--min-complete2", "0.79"},
                                  ".", 300);
  EXPECT_EQ(denseRep.exitCode, 0) << denseRep.out << denseRep.err;
  EXPECT_NE(denseRep.out.find("model mesh"), std::string::npos) << denseRep.out;
}
#endif

#ifndef STRIPESCAN_SANITIZED
// Points wherever camera 1 sees the object (its truth at every other pixel,
// each coordinate moved by up to +-0.5 mm), written as the reconstruction
// writes them: given points that cover the surface, the model covers it.
// The cleaning keeps 90 % of them, the mesh lies within 0.3 mm of the surface
// (median) and comes within 2 mm of 90 % of what the cameras saw; a mesh
// that lost parts, or points brought into the wrong pose, would not.
TEST(ToolsPipeline, PointsCoveringTheSurfaceGiveACompleteModel) {
  TempDir tmp;
  const std::string scan = tmp / "scan";
  RunResult sim = runProgram(SCANSIM_EXE, {scan, "--width", "640", "--height", "480"}, ".", 900);
  ASSERT_EQ(sim.exitCode, 0) << sim.err;
  const std::string output = scan + "/output";
  makeDirs(output);
  std::mt19937 rng(5);
  auto jitter = [&rng] { return (double(rng() % 1001) - 500) / 1000.0; };
  for (int angle = 0; angle < 360; angle += 30) {
    int w = 0, h = 0;
    std::vector<TruthPoint> truth;
    ASSERT_TRUE(readTruthPoints(scan + "/" + scan::kTruthFolder + "/" + truthPointsName(1, angle), w, h, truth));
    std::string text, body;
    long count = 0;
    for (const TruthPoint &t : truth) {
      if ((t.pixel % unsigned(w)) % 2 || (t.pixel / unsigned(w)) % 2) continue;
      const float p[3] = {float(t.x + jitter()), float(t.y + jitter()), float(t.z + jitter())};
      char line[96];
      std::snprintf(line, sizeof line, "%f %f %f \n", p[0], p[1], p[2]);
      text += line;
      body.append(reinterpret_cast<const char *>(p), sizeof p);
      ++count;
    }
    writeFile(output + "/" + scan::correspondenceTextName(angle), text);
    writeFile(output + "/" + scan::correspondencePlyName(angle),
              "ply\nformat binary_little_endian 1.0\nelement vertex " + std::to_string(count) +
                  "\nproperty float x\nproperty float y\nproperty float z\nend_header\n" + body);
  }
  RunResult merge = runProgram(SCANMERGE_EXE, {"--threads", "4"}, output, 900, {"OMP_WAIT_POLICY=passive"});
  ASSERT_EQ(merge.exitCode, 0) << merge.out << merge.err;
  RunResult rep = runProgram(SCANREPORT_EXE,
                             {scan, output, "--max-mesh-median", "0.3", "--max-mesh-p95", "1",
                              "--min-complete5", "0.95", "--min-complete2", "0.9"},
                             ".", 300);
  ASSERT_EQ(rep.exitCode, 0) << rep.err;
  ASSERT_NE(rep.out.find("model mesh"), std::string::npos) << rep.out;
  // There are no stripe-code images to score: only the model's targets
  // count here.
  std::istringstream lines(rep.err);
  int missed = 0;
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("target missed: ", 0) != 0) continue;
    for (const char *model : {"model points", "points kept", "mesh", "completeness"})
      if (line.find(model) != std::string::npos) {
        ADD_FAILURE() << line;
        ++missed;
      }
  }
  EXPECT_EQ(missed, 0) << rep.out;
}
#endif

// Unoptimised and instrumented, the default scan takes too long to simulate:
// a small scan of three rotations goes through the same chain in both trees;
// every program ends cleanly and the report scores the model.  A later
// --no-mesh run keeps the old mesh, which then no longer belongs to the
// model's points: the report leaves it out and says why.
TEST(ToolsPipeline, SmallScanThroughScanmergeRunsClean) {
  TempDir tmp;
  const std::string scan = tmp / "scan";
  const std::vector<std::string> layout = {"--rotations", "3", "--step", "120"};
  std::vector<std::string> simArgs = {scan, "--width", "320", "--height", "240"};
  simArgs.insert(simArgs.end(), layout.begin(), layout.end());
  RunResult sim = runProgram(SCANSIM_EXE, simArgs, ".", 900);
  ASSERT_EQ(sim.exitCode, 0) << sim.err;
  RunResult dec = runProgram(STRIPECODE_EXE, layout, scan + "/transV0", 900);
  ASSERT_EQ(dec.exitCode, 0) << dec.out << dec.err;
  makeDirs(scan + "/output");
  RunResult rec = runProgram(STEREOMATCH_EXE, layout, scan + "/output", 900);
  ASSERT_EQ(rec.exitCode, 1) << rec.out << rec.err;
  std::vector<std::string> mergeArgs = layout;
  mergeArgs.insert(mergeArgs.end(), {"--threads", "2", "--depth", "7"});
  RunResult merge = runProgram(SCANMERGE_EXE, mergeArgs, scan + "/output", 900, {"OMP_WAIT_POLICY=passive"});
  ASSERT_EQ(merge.exitCode, 0) << merge.out << merge.err;
  EXPECT_NE(merge.out.find("Rotation 240: "), std::string::npos) << merge.out;
  RunResult rep = runProgram(SCANREPORT_EXE, {scan, scan + "/output"}, ".", 600);
  EXPECT_EQ(rep.exitCode, 0) << rep.out << rep.err;
  EXPECT_NE(rep.out.find("model mesh"), std::string::npos) << rep.out;

  mergeArgs.push_back("--no-mesh");
  RunResult pointsOnly = runProgram(SCANMERGE_EXE, mergeArgs, scan + "/output", 900, {"OMP_WAIT_POLICY=passive"});
  ASSERT_EQ(pointsOnly.exitCode, 0) << pointsOnly.out << pointsOnly.err;
  RunResult stale = runProgram(SCANREPORT_EXE, {scan, scan + "/output"}, ".", 600);
  EXPECT_EQ(stale.exitCode, 0) << stale.out << stale.err;
  EXPECT_NE(stale.out.find("model points"), std::string::npos) << stale.out;
  EXPECT_EQ(stale.out.find("model mesh"), std::string::npos) << stale.out;
  EXPECT_NE(stale.err.find("model mesh not scored"), std::string::npos) << stale.err;
}

// A scene unlike the default one, end to end: a mesh object (the thin-walled
// cup with its handle and inside), both cameras turned by about a degree in
// roll, pitch and yaw so that the epipolar lines cross rows, two rotations.
// The limits stand a little above what the chain reaches (points: median
// 0.27 mm, p95 0.91 mm, 0.14 % beyond 5 mm; model points 0 % beyond 5 mm,
// 94 % kept; two rotations leave the mesh thin: median 2.6 mm, p95 9.2 mm,
// 44 % of the visible surface within 5 mm).
TEST(ToolsPipeline, TurnedCamerasAndAMeshObjectEndToEnd) {
  TempDir tmp;
  SimMesh cup;
  ASSERT_TRUE(makeSimShape("cup", cup.vertices, cup.triangles));
  const std::string mesh = tmp / "cup.ply", scan = tmp / "scan", output = scan + "/output";
  ASSERT_TRUE(writeSimMesh(mesh, cup));
  RunResult sim = runProgram(SCANSIM_EXE,
                             {scan, "--mesh", mesh, "--mesh-scale", "1.6", "--rotations", "2", "--step", "180",
                              "--camera1-turn", "-1.3,0.8,1.0", "--camera2-turn", "1.1,-0.9,-0.6"},
                             ".", 900);
  ASSERT_EQ(sim.exitCode, 0) << sim.err;
  const std::vector<std::string> layout = {"--rotations", "2", "--step", "180"};
  std::vector<std::string> decode = {"--mask", "contrast"};
  decode.insert(decode.end(), layout.begin(), layout.end());
  RunResult dec = runProgram(STRIPECODE_EXE, decode, scan + "/" + scan::kCalibrationFolder, 900);
  ASSERT_EQ(dec.exitCode, 0) << dec.out << dec.err;
  makeDirs(output);
  RunResult rec = runProgram(STEREOMATCH_EXE, layout, output, 900);
  ASSERT_EQ(rec.exitCode, 1) << rec.out << rec.err;
  std::vector<std::string> merge = {"--threads", "4"};
  merge.insert(merge.end(), layout.begin(), layout.end());
  RunResult mer = runProgram(SCANMERGE_EXE, merge, output, 900, {"OMP_WAIT_POLICY=passive"});
  ASSERT_EQ(mer.exitCode, 0) << mer.out << mer.err;
  RunResult rep = runProgram(SCANREPORT_EXE,
                             {scan, output, "--assert", "--model", "--max-median", "0.35", "--max-p95", "1.2",
                              "--max-beyond5", "0.005", "--min-right-code", "0.99", "--max-model-beyond5", "0.003",
                              "--min-kept", "0.9", "--max-mesh-median", "3.5", "--max-mesh-p95", "12",
                              "--min-complete5", "0.35"},
                             ".", 300);
  EXPECT_EQ(rep.exitCode, 0) << rep.out << rep.err;
  EXPECT_NE(rep.out.find("model mesh"), std::string::npos) << rep.out;
}

// Points of one rotation as binary little-endian float x y z, as stereomatch
// writes them, and the positions of a model_points.ply (float x y z first in
// each vertex of 27 bytes: position, normal, colour), read by hand.
std::string pointPlyBytes(const std::vector<std::array<float, 3>> &points) {
  std::string s = "ply\nformat binary_little_endian 1.0\nelement vertex " + std::to_string(points.size()) +
                  "\nproperty float x\nproperty float y\nproperty float z\nend_header\n";
  for (const auto &p : points) s.append(reinterpret_cast<const char *>(p.data()), 12);
  return s;
}

std::vector<std::array<float, 3>> modelPointPositions(const std::string &path) {
  const std::string data = readFile(path);
  const size_t end = data.find("end_header\n"), at = data.find("element vertex ");
  std::vector<std::array<float, 3>> points;
  if (end == std::string::npos || at == std::string::npos) return points;
  const long n = std::atol(data.c_str() + at + 15);
  const size_t first = end + 11;
  for (long i = 0; i < n && first + size_t(i + 1) * 27 <= data.size(); ++i) {
    std::array<float, 3> p;
    std::memcpy(p.data(), data.data() + first + size_t(i) * 27, 12);
    points.push_back(p);
  }
  return points;
}

// The stripe-plane rule through the real chain: on the two-rotation cup, 30
// points of rotation 180 on consecutive rows of one boundary are moved 30 mm
// toward camera 1 (a run of wrong pairs in free space, where no other view
// saw: the carving can't judge it, and the statistical filter keeps so
// coherent a run).  Without the rule (--plane-margin 0) the run stays in the
// model; with the default margin all of it goes, and the true points are
// kept as before.
TEST(ToolsPipeline, ARunOffItsStripePlaneLeavesTheModel) {
  TempDir tmp;
  SimMesh cup;
  ASSERT_TRUE(makeSimShape("cup", cup.vertices, cup.triangles));
  const std::string mesh = tmp / "cup.ply", scan = tmp / "scan", output = scan + "/output";
  ASSERT_TRUE(writeSimMesh(mesh, cup));
  const std::vector<std::string> layout = {"--rotations", "2", "--step", "180"};
  std::vector<std::string> sim = {scan, "--mesh", mesh, "--mesh-scale", "1.6"};
  sim.insert(sim.end(), layout.begin(), layout.end());
  ASSERT_EQ(runProgram(SCANSIM_EXE, sim, ".", 900).exitCode, 0);
  std::vector<std::string> decode = {"--mask", "contrast"};
  decode.insert(decode.end(), layout.begin(), layout.end());
  ASSERT_EQ(runProgram(STRIPECODE_EXE, decode, scan + "/" + scan::kCalibrationFolder, 900).exitCode, 0);
  makeDirs(output);
  ASSERT_EQ(runProgram(STEREOMATCH_EXE, layout, output, 900).exitCode, 1);

  // The last rotation's pairs (pontos_correspondentes.txt, one pair per
  // point of correspondencia 180.txt, in order): camera 1's row and code.
  std::vector<std::array<float, 3>> points;
  {
    std::istringstream in(readFile(output + "/correspondencia 180.txt"));
    std::array<float, 3> p;
    while (in >> p[0] >> p[1] >> p[2]) points.push_back(p);
  }
  std::vector<int> rows, codes;
  {
    std::istringstream in(readFile(output + "/pontos_correspondentes.txt"));
    std::string line;
    while (std::getline(in, line)) {
      double u2, v2, u1, c1, c2;
      int v1;
      if (std::sscanf(line.c_str(), "pontos :-> %lf,%lf,%lf,%d", &u2, &v2, &u1, &v1) == 4) rows.push_back(v1);
      else if (std::sscanf(line.c_str(), "codigos faixa :-> %lf,%lf", &c1, &c2) == 2) codes.push_back(int(c1));
    }
  }
  ASSERT_GT(points.size(), 500u);
  ASSERT_EQ(rows.size(), points.size());
  ASSERT_EQ(codes.size(), points.size());
  // The code with the most points, and 30 of its points on consecutive rows.
  std::map<int, std::vector<size_t>> byCode;
  for (size_t i = 0; i < points.size(); ++i) byCode[codes[i]].push_back(i);
  const auto widest = std::max_element(byCode.begin(), byCode.end(),
                                       [](const auto &a, const auto &b) { return a.second.size() < b.second.size(); });
  std::vector<size_t> run = widest->second;
  std::sort(run.begin(), run.end(), [&](size_t a, size_t b) { return rows[a] < rows[b]; });
  ASSERT_GE(run.size(), 80u);
  run = std::vector<size_t>(run.begin() + long(run.size() / 2) - 15, run.begin() + long(run.size() / 2) + 15);
  const float eye[3] = {-200, 450, 1430};  // camera 1 (scansim's rig)
  std::vector<std::array<float, 3>> planted;
  for (size_t i : run) {
    std::array<float, 3> &p = points[i];
    const double d[3] = {eye[0] - p[0], eye[1] - p[1], eye[2] - p[2]};
    const double n = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    for (int k = 0; k < 3; ++k) p[size_t(k)] = float(p[size_t(k)] + 30 * d[k] / n);
    planted.push_back({-p[0], p[1], -p[2]});  // in the pose of rotation 000: turned back by 180 degrees about y
  }
  writeFile(output + "/correspondencia 180.ply", pointPlyBytes(points));

  auto merged = [&](const std::string &margin, size_t &keptPlanted) {
    std::vector<std::string> args = {"--threads", "2", "--no-mesh"};
    args.insert(args.end(), layout.begin(), layout.end());
    if (!margin.empty()) args.insert(args.end(), {"--plane-margin", margin});
    const RunResult r = runProgram(SCANMERGE_EXE, args, output, 900, {"OMP_WAIT_POLICY=passive"});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    const std::vector<std::array<float, 3>> model = modelPointPositions(output + "/" + scan::kModelPointsName);
    keptPlanted = 0;
    for (const auto &q : planted)
      for (const auto &m : model)
        if (std::fabs(m[0] - q[0]) < 0.01f && std::fabs(m[1] - q[1]) < 0.01f && std::fabs(m[2] - q[2]) < 0.01f) {
          ++keptPlanted;
          break;
        }
    return model.size();
  };
  size_t plantedWithout = 0, plantedWith = 0;
  const size_t without = merged("0", plantedWithout);
  const size_t with = merged("", plantedWith);
  EXPECT_GE(plantedWithout, 25u);
  EXPECT_EQ(plantedWith, 0u);
  // Of the true points, at most 1 % more go (none, when measured).
  EXPECT_GE(double(with), 0.99 * double(without - plantedWithout)) << with << " of " << without;
}

}  // namespace tools
