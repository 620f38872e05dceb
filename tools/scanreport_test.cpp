#include "tools/scanreport.h"

#include "image/image.h"
#include "scan/layout.h"
#include "tools/simtruth.h"
#include "scan/stripe_mark.h"
#include "tests/support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <set>
#include <sstream>

using tests::makeDirs;
using tests::runProgram;
using tests::RunResult;
using tests::TempDir;
using tests::writeFile;

namespace tools {

namespace {

// A stripe-code image of rotation 000 in a scan folder.
std::string codeImageFile(const std::string &scanDir, int camera, bool vertical) {
  return scanDir + "/" + scan::kCalibrationFolder + "/" +
         scan::codeImageName(scan::ScanLayout{}, camera, 0,
                             vertical ? scan::Direction::Vertical : scan::Direction::Horizontal);
}

}  // namespace

TEST(ToolsReport, DistanceStatisticsOfAKnownList) {
  std::vector<double> d;
  for (int i = 1; i <= 20; ++i) d.push_back((i % 2 ? -0.1 : 0.1) * i);  // signs do not matter
  DistanceStats s = distanceStats(d);
  EXPECT_EQ(s.points, 20);
  EXPECT_DOUBLE_EQ(s.median, 1.0);  // nearest rank: the 10th of 20
  EXPECT_DOUBLE_EQ(s.p95, 1.9);     // the 19th
  EXPECT_DOUBLE_EQ(s.max, 2.0);
  EXPECT_NEAR(s.rms, std::sqrt(0.01 * 20 * 21 * 41 / 6 / 20), 1e-12);
  EXPECT_DOUBLE_EQ(s.beyond1, 0.5);
  EXPECT_DOUBLE_EQ(s.beyond5, 0.0);
  EXPECT_EQ(distanceStats({}).points, 0);
}

// Stripe-code images and a correspondence file made from the truth itself,
// with one wrong code and one point 7 mm off the surface.
TEST(ToolsReport, MeasuresMarksAndPointsAgainstTheTruth) {
  TempDir tmp;
  const std::string scan = tmp / "scan";
  RunResult r = runProgram(SCANSIM_EXE, {scan, "--width", "320", "--height", "240", "--rotations", "1"}, ".", 300);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  long marks = 0;
  for (int cam = 1; cam <= 2; ++cam)
    for (bool vertical : {true, false}) {
      std::vector<TruthCrossing> crossings;
      ASSERT_TRUE(readTruthCrossings(scan + "/" + scan::kTruthFolder + "/" + truthCrossingsName(cam, 0, vertical), crossings));
      std::vector<unsigned char> code(320 * 240 * 3, 0);
      std::set<int> used;
      for (const TruthCrossing &c : crossings) {
        int t = int(std::floor(c.pos));
        int x = vertical ? t : c.line, y = vertical ? c.line : t;
        if (!used.insert(y * 320 + x).second) continue;
        unsigned char *p = &code[(y * 320 + x) * 3];
        p[0] = 255;
        p[1] = (unsigned char)((c.pos - t) * 100);
        p[2] = (unsigned char)c.code;
        ++marks;
      }
      if (cam == 1 && vertical) {
        code[(size_t(crossings[0].line) * 320 + size_t(std::floor(crossings[0].pos))) * 3 + 2] ^= 1;
        code[(5 * 320 + 7) * 3 + 1] = 255;  // one invalid mark
        code[(5 * 320 + 7) * 3 + 2] = 255;
      }
      const std::string name = codeImageFile(scan, cam, vertical);
      ASSERT_TRUE(saveImage(name.c_str(), code.data(), 240, 320));
    }
  int w, h;
  std::vector<TruthPoint> pts;
  ASSERT_TRUE(readTruthPoints(scan + "/" + scan::kTruthFolder + "/" + truthPointsName(1, 0), w, h, pts));
  std::string text;
  char line[128];
  for (const TruthPoint &p : pts) {
    std::snprintf(line, sizeof line, "%f %f %f \n", p.x, p.y, p.z);
    text += line;
  }
  text += "0.000000 57.000000 0.000000 \n";  // 7 mm above the pedestal top (y = 50)
  makeDirs(tmp / "out");
  writeFile(tmp / "out/" + scan::correspondenceTextName(0), text);

  ScanReport report;
  ASSERT_TRUE(buildScanReport(scan, tmp / "out", report)) << report.problems;
  EXPECT_EQ(report.problems, "");
  ASSERT_EQ(report.rotations.size(), 1u);
  EXPECT_EQ(report.marks.marks, marks);
  EXPECT_EQ(report.marks.invalid, 1);
  EXPECT_EQ(report.marks.rightCode, marks - 1);
  EXPECT_EQ(report.marks.unmatched, 0);
  EXPECT_LT(report.marks.subpixelRms, 0.01);  // the hundredths are truncated
  EXPECT_GT(report.marks.subpixelRms, 0.0);
  EXPECT_EQ(report.distance.points, long(pts.size()) + 1);
  EXPECT_LT(report.distance.median, 1e-3);  // six decimals in the text file
  EXPECT_NEAR(report.distance.max, 7.0, 1e-3);
  EXPECT_DOUBLE_EQ(report.distance.beyond5, 1.0 / (pts.size() + 1));
  EXPECT_EQ(missedTargets(report, ScanTargets()), "");
  // The design's floor, from the true crossings and calibration alone: most
  // of camera 1's vertical crossings find their partner, a few hundredths of
  // a millimetre from the surface (the hundredths and the whole rows).
  std::vector<TruthCrossing> vertical1;
  ASSERT_TRUE(readTruthCrossings(scan + "/" + scan::kTruthFolder + "/" + truthCrossingsName(1, 0, true), vertical1));
  EXPECT_GT(report.floor.points, long(vertical1.size()) * 6 / 10);
  EXPECT_LE(report.floor.points, long(vertical1.size()));
  EXPECT_GT(report.floor.median, 0.005);
  EXPECT_LT(report.floor.median, 0.15);
  EXPECT_LT(report.floor.p95, 0.6);
  ScanTargets strict;
  strict.minPointsPerRotation = long(pts.size()) + 2;
  EXPECT_NE(missedTargets(report, strict).find("rotation 000"), std::string::npos);

  // The command: the table on standard output, --assert decides the status.
  RunResult ok = runProgram(SCANREPORT_EXE, {scan, tmp / "out", "--assert"}, ".");
  EXPECT_EQ(ok.exitCode, 0) << ok.err;
  EXPECT_NE(ok.out.find("\n     all "), std::string::npos) << ok.out;
  EXPECT_NE(ok.out.find("\n   floor "), std::string::npos) << ok.out;
  RunResult missed = runProgram(SCANREPORT_EXE, {scan, tmp / "out", "--assert", "--max-p95", "0"}, ".");
  EXPECT_EQ(missed.exitCode, 1);
  EXPECT_NE(missed.err.find("95th percentile"), std::string::npos) << missed.err;

  // Missing inputs are named and counted as empty.
  std::remove(codeImageFile(scan, 2, false).c_str());
  std::remove((tmp / "out/" + scan::correspondenceTextName(0)).c_str());
  ASSERT_TRUE(buildScanReport(scan, tmp / "out", report));
  EXPECT_NE(report.problems.find(codeImageFile(scan, 2, false)), std::string::npos);
  EXPECT_NE(report.problems.find(scan::correspondenceTextName(0)), std::string::npos);
  EXPECT_EQ(report.distance.points, 0);
  EXPECT_NE(missedTargets(report, ScanTargets()), "");
  EXPECT_EQ(runProgram(SCANREPORT_EXE, {tmp / "nothing", tmp / "out"}, ".").exitCode, 2);
}

// A target must be a finite number (nan or infinity would make its
// comparison meaningless): the program refuses it before reading anything,
// naming the flag, and takes every finite number, however strict or loose.
TEST(ToolsScanReport, RefusesATargetThatIsNoFiniteNumber) {
  TempDir tmp;
  struct Case {
    std::vector<std::string> flags;
    std::string refusal;  // "" when the value is taken
  };
  const Case cases[] = {
      {{"--max-median", "nan"}, "scanreport: --max-median: expected a finite number, got nan\n"},
      {{"--max-p95", "inf"}, "scanreport: --max-p95: expected a finite number, got inf\n"},
      {{"--min-right-code", "-inf"}, "scanreport: --min-right-code: expected a finite number, got -inf\n"},
      {{"--max-subpixel-rms", "1e400"}, "scanreport: --max-subpixel-rms: expected a finite number, got inf\n"},
      {{"--max-beyond5", "NaN"}, "scanreport: --max-beyond5: expected a finite number, got nan\n"},
      {{"--max-model-beyond5", "nan"}, "scanreport: --max-model-beyond5: expected a finite number, got nan\n"},
      {{"--min-kept", "inf"}, "scanreport: --min-kept: expected a finite number, got inf\n"},
      {{"--max-mesh-median", "nan"}, "scanreport: --max-mesh-median: expected a finite number, got nan\n"},
      {{"--max-mesh-p95", "inf"}, "scanreport: --max-mesh-p95: expected a finite number, got inf\n"},
      {{"--min-complete5", "nan"}, "scanreport: --min-complete5: expected a finite number, got nan\n"},
      {{"--min-complete2", "-inf"}, "scanreport: --min-complete2: expected a finite number, got -inf\n"},
      // The first target refused is named.
      {{"--max-p95", "nan", "--min-kept", "inf"}, "scanreport: --max-p95: expected a finite number, got nan\n"},
      {{"--max-median", "-1", "--max-p95", "0", "--min-right-code", "2", "--max-beyond5", "1e300"}, ""},
      {{"--min-kept", "-5", "--min-complete2", "0", "--max-mesh-p95", "1e-300", "--min-points", "-3"}, ""},
  };
  for (const Case &c : cases) {
    std::vector<std::string> args = {tmp / "scan", tmp / "out"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    const RunResult r = runProgram(SCANREPORT_EXE, args, ".");
    EXPECT_EQ(r.exitCode, 2) << c.flags[0];
    EXPECT_EQ(r.out, "") << c.flags[0];
    if (!c.refusal.empty()) {
      EXPECT_EQ(r.err, c.refusal);
    } else {
      // Taken: the folder is read, and it has no scene.
      EXPECT_EQ(r.err, "scene file " + tmp / "scan" + "/" + scan::kTruthFolder + "/scene.txt not found\n")
          << c.flags[0];
    }
  }
}

// Every column of the table is explained by a line of the legend that the
// program prints below it.
TEST(ToolsScanReport, LegendNamesEveryColumn) {
  const std::string table = formatScanReport(ScanReport());
  std::istringstream header(table.substr(0, table.find('\n')));
  const std::string legend = scanReportLegend();
  int columns = 0;
  for (std::string column; header >> column;) {
    if (column == "|") continue;
    ++columns;
    bool named = false;
    std::istringstream lines(legend);
    for (std::string line; std::getline(lines, line);) {
      // The names stand before the two spaces that start the explanation.
      std::istringstream names(line.substr(0, line.find("  ")));
      for (std::string name; names >> name;) named = named || name == column;
    }
    EXPECT_TRUE(named) << column;
  }
  EXPECT_EQ(columns, 18);
}

// The projector coordinate interpolated between exact boundaries is close to
// the simulator's; boundaries moved along the rows show up in its error.
TEST(ToolsReport, MeasuresTheProjectorCoordinateAgainstTheTruth) {
  TempDir tmp;
  const std::string scan = tmp / "scan";
  RunResult r = runProgram(SCANSIM_EXE, {scan, "--width", "320", "--height", "240", "--rotations", "1"}, ".", 300);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  auto writeVertical = [&](int cam, int shift) {
    std::vector<TruthCrossing> crossings;
    ASSERT_TRUE(readTruthCrossings(scan + "/" + scan::kTruthFolder + "/" + truthCrossingsName(cam, 0, true), crossings));
    std::vector<unsigned char> code(320 * 240 * 3, 0);
    for (const TruthCrossing &c : crossings) {
      int x = int(std::floor(c.pos)) + shift;
      if (x < 0 || x >= 320) continue;
      scan::encodeBoundary(&code[(c.line * 320 + x) * 3], int((c.pos - std::floor(c.pos)) * 100), c.code);
    }
    ASSERT_TRUE(saveImage(codeImageFile(scan, cam, true).c_str(), code.data(), 240, 320));
  };
  makeDirs(tmp / "out");
  writeVertical(1, 0);
  writeVertical(2, 0);
  ScanReport exact;
  ASSERT_TRUE(buildScanReport(scan, tmp / "out", exact));
  EXPECT_GT(exact.marks.uPixels, 1000);
  EXPECT_LT(exact.marks.uRms, 0.05);
  EXPECT_LT(exact.marks.uBeyondTenth, 0.05);
  EXPECT_EQ(exact.rotations[0].marks.uPixels, exact.marks.uPixels);

  // Camera 2's boundaries six pixels late: its u is off by six pixels' worth
  // of a ~22-pixel stripe, about a quarter of a stripe.
  writeVertical(2, 6);
  ScanReport shifted;
  ASSERT_TRUE(buildScanReport(scan, tmp / "out", shifted));
  EXPECT_GT(shifted.marks.uRms, 0.12);
  EXPECT_GT(shifted.marks.uBeyondTenth, 0.3);

  RunResult table = runProgram(SCANREPORT_EXE, {scan, tmp / "out"}, ".");
  EXPECT_NE(table.out.find("u_rms"), std::string::npos) << table.out;

  std::remove((scan + "/" + scan::kTruthFolder + "/" + truthStripeCoordinatesName(1, 0)).c_str());
  ASSERT_TRUE(buildScanReport(scan, tmp / "out", shifted));
  EXPECT_NE(shifted.problems.find(truthStripeCoordinatesName(1, 0)), std::string::npos) << shifted.problems;
}

}  // namespace tools
