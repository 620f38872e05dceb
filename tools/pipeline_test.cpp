// A reduced simulated scan (two rotations at full size) through the decoder,
// the reconstruction and the accuracy report, with the accuracy targets
// asserted by the report.
#include "support.h"

#include <gtest/gtest.h>

TEST(ToolsPipeline, ReducedScanMeetsTheAccuracyTargets) {
  TempDir tmp;
  const std::string scan = tmp / "scan";
  RunResult sim = runProgram(SCANSIM_EXE, {scan, "--rotations", "2"}, ".", 900);
  ASSERT_EQ(sim.exitCode, 0) << sim.err;
  RunResult dec = runProgram(STRIPECODE_EXE, {}, scan + "/transV0", 900);
  ASSERT_EQ(dec.exitCode, 0) << dec.out << dec.err;
  for (const char *name : {"Cavalo Camera 1 Rotacao 000 Vertical.bmp",
                           "Cavalo Camera 2 Rotacao 030 Horizontal.bmp"})
    ASSERT_TRUE(fileExists(scan + "/transV0/" + name)) << name;
  makeDirs(scan + "/output");
  RunResult rec = runProgram(STEREOMATCH_EXE, {}, scan + "/output", 900);
  ASSERT_TRUE(fileExists(scan + "/output/correspondencia 030.txt")) << rec.out << rec.err;
  RunResult rep = runProgram(SCANREPORT_EXE, {scan, scan + "/output", "--assert"}, ".", 300);
  EXPECT_EQ(rep.exitCode, 0) << rep.out << rep.err;
  EXPECT_NE(rep.out.find("\n     030 "), std::string::npos) << rep.out;
}
