// The command-line convention every program keeps, run on the real
// programs: --help on standard output with status 0, --version from the
// project's one version, a bad flag refused in two lines on standard error
// (with the nearest flag for a misspelt one) and status 2; and the install
// step putting every program in bin/.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/support.h"

using tests::fileExists;
using tests::listDir;
using tests::runProgram;
using tests::RunResult;
using tests::runShell;
using tests::TempDir;

namespace {

struct Program {
  const char *name;
  const char *path;
  std::vector<std::string> needed;  // positional arguments the program requires
  const char *misspelt;             // a near miss of one of its flags ...
  const char *meant;                // ... and that flag
};

const std::vector<Program> &programs() {
  static const std::vector<Program> all = {
      {"stripecode", STRIPECODE_EXE, {}, "--thread", "--threads"},
      {"stereomatch", STEREOMATCH_EXE, {}, "--dens", "--dense"},
      {"scanmerge", SCANMERGE_EXE, {}, "--depht", "--depth"},
      {"scancalib", SCANCALIB_EXE, {"calib", "out"}, "--max-rsm", "--max-rms"},
      {"scansim", SCANSIM_EXE, {"scan"}, "--widht", "--width"},
      {"scanreport", SCANREPORT_EXE, {"scan", "output"}, "--asert", "--assert"},
      {"makepattern", MAKEPATTERN_EXE, {"out.bmp"}, "--negativ", "--negative"},
      {"codeviz", CODEVIZ_EXE, {"in.bmp", "out.png"}, "--verison", "--version"},
      {"stripescan", STRIPESCAN_EXE, {"run", "scan"}, "--dens", "--dense"},
  };
  return all;
}

std::vector<std::string> lines(const std::string &text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

TEST(CommandLine, HelpAndVersionGoToStandardOutputWithStatusZero) {
  TempDir dir;
  for (const Program &p : programs()) {
    const RunResult help = runProgram(p.path, {"--help"}, dir.path);
    EXPECT_EQ(help.exitCode, 0) << p.name;
    EXPECT_NE(help.out.find("Usage"), std::string::npos) << p.name << ": " << help.out;
    EXPECT_NE(help.out.find("--version"), std::string::npos) << p.name;
    EXPECT_EQ(help.err, "") << p.name;

    const RunResult version = runProgram(p.path, {"--version"}, dir.path);
    EXPECT_EQ(version.exitCode, 0) << p.name;
    EXPECT_EQ(version.out, std::string(p.name) + " " + PROJECT_VERSION + "\n");
    EXPECT_EQ(version.err, "") << p.name;
  }
  EXPECT_EQ(listDir(dir.path), std::vector<std::string>{}) << "help or version wrote a file";
}

TEST(CommandLine, BadFlagsAreRefusedInTwoLinesWithStatusTwo) {
  TempDir dir;
  for (const Program &p : programs()) {
    struct Case {
      std::vector<std::string> args;
      std::string firstLineHas;  // part of the reason
    };
    std::vector<std::string> misspelt = p.needed, unknown = p.needed, missing;
    misspelt.push_back(p.misspelt);
    unknown.push_back("--no-such-flag-anywhere");
    const std::vector<Case> cases = {
        {misspelt, std::string("did you mean ") + p.meant + "?"},
        {unknown, "unknown flag --no-such-flag-anywhere"},
    };
    for (const Case &c : cases) {
      const RunResult r = runProgram(p.path, c.args, dir.path);
      EXPECT_EQ(r.exitCode, 2) << p.name << " " << c.args.back();
      EXPECT_EQ(r.out, "") << p.name;
      const std::vector<std::string> said = lines(r.err);
      ASSERT_EQ(said.size(), 2u) << p.name << ": " << r.err;
      EXPECT_EQ(said[0].rfind(std::string(p.name) + ": ", 0), 0u) << said[0];
      EXPECT_NE(said[0].find(c.firstLineHas), std::string::npos) << p.name << ": " << said[0];
      EXPECT_EQ(said[1], std::string("Try '") + p.name + " --help' for more.");
    }
    // A far-off word gets no suggestion.
    const RunResult far = runProgram(p.path, unknown, dir.path);
    EXPECT_EQ(far.err.find("did you mean"), std::string::npos) << p.name << ": " << far.err;
    if (!p.needed.empty()) {
      // A missing positional argument is a bad command line too.
      const RunResult r = runProgram(p.path, {}, dir.path);
      EXPECT_EQ(r.exitCode, 2) << p.name;
      EXPECT_EQ(lines(r.err).size(), 2u) << p.name << ": " << r.err;
    }
  }
  EXPECT_EQ(listDir(dir.path), std::vector<std::string>{}) << "a refused command line wrote a file";
}

TEST(CommandLine, InstallPutsEveryProgramInBin) {
  TempDir prefix;
  const RunResult r =
      runShell(std::string("'") + CMAKE_COMMAND + "' --install '" + BUILD_DIR + "' --prefix '" + prefix.path + "'");
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  const std::vector<std::string> bin = listDir(prefix / "bin");
  for (const Program &p : programs())
    EXPECT_NE(std::find(bin.begin(), bin.end(), p.name), bin.end()) << p.name << " not installed";
  EXPECT_TRUE(fileExists(prefix / "share/doc/stripescan/LICENSE"));
  // An installed program runs on its own.
  const RunResult version = runProgram(prefix / "bin/stripecode", {"--version"}, prefix.path);
  EXPECT_EQ(version.exitCode, 0);
  EXPECT_EQ(version.out, std::string("stripecode ") + PROJECT_VERSION + "\n");
}

}  // namespace
