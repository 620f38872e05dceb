/*
 * Produces the benchmarks' input by running the simulator and the decoder as processes, and keeps
 * their folders between runs. An empty .complete file, written only after a step has succeeded,
 * marks a folder as reusable, so an interrupted step is run again. Decoding works inside a scan
 * folder, which therefore has to be made first. The path helpers only build names and do not check
 * that the files exist.
 */
#include "bench/bench_data.h"

#include <cstdio>
#include <cstdlib>

#include "image/image.h"
#include "scan/layout.h"
#include "tests/support.h"

using tests::fileExists;
using tests::makeDirs;
using tests::runProgram;
using tests::RunResult;
using tests::writeFile;

namespace bench {

namespace {

std::string dataDir() {
  const char *env = std::getenv("STRIPESCAN_BENCH_DATA");
  // A variable that is set but empty falls back to the built-in folder.
  return env && *env ? env : BENCH_DATA_DIR;
}

[[noreturn]] void die(const std::string &what, const RunResult &r) {
  std::fprintf(stderr, "bench: %s failed (status %d)\n%s%s", what.c_str(), r.exitCode,
               r.out.c_str(), r.err.c_str());
  std::exit(2);
}

}  // namespace

std::string scanPhotograph(const std::string &scanDir, scan::PhotoRole role, int camera, int angle,
                           bool horizontal) {
  const scan::Direction d = horizontal ? scan::Direction::Horizontal : scan::Direction::Vertical;
  return scanDir + "/" + scan::kPhotoFolder + "/" + scan::photographName(scan::ScanLayout{}, role, camera, angle, d);
}

std::string codeImageOf(const std::string &decodedDir, int camera, int angle, bool horizontal) {
  const scan::Direction d = horizontal ? scan::Direction::Horizontal : scan::Direction::Vertical;
  return decodedDir + "/" + scan::codeImageName(scan::ScanLayout{}, camera, angle, d);
}

std::string simulatedScan(int width, int height, int rotations) {
  // Size and rotation count are part of the name, so scan_1024x768_r12 and scan_1024x768_r1 are
  // separate folders with separate markers.
  const std::string dir = dataDir() + "/scan_" + std::to_string(width) + "x" +
                          std::to_string(height) + "_r" + std::to_string(rotations);
  const std::string done = dir + "/.complete";
  if (fileExists(done)) return dir;
  makeDirs(dir);
  std::fprintf(stderr, "bench: simulating a %dx%d scan with %d rotations in %s\n", width, height,
               rotations, dir.c_str());
  RunResult r = runProgram(SCANSIM_EXE,
                           {dir, "--width", std::to_string(width), "--height",
                            std::to_string(height), "--rotations", std::to_string(rotations)},
                           ".", 3600.0);
  if (r.exitCode != 0) die("scansim", r);
  writeFile(done, "");
  return dir;
}

std::string decodedScan(const std::string &scanDir) {
  const std::string dir = scanDir + "/decoded";
  const std::string done = dir + "/.complete";
  if (fileExists(done)) return dir;
  makeDirs(dir);
  std::fprintf(stderr, "bench: decoding %s\n", scanDir.c_str());
  // The decoder gets no arguments, so the working directory is what tells it which scan to decode.
  RunResult r = runProgram(STRIPECODE_EXE, {}, dir, 3600.0);
  if (r.exitCode != 0) die("stripecode", r);
  // A zero exit status alone does not earn the marker: the vertical code image of camera 1 at
  // angle 0 must be there too. It stands as a sample; the other images are not looked for.
  if (!fileExists(codeImageOf(dir, 1, 0, false))) die("stripecode output", r);
  writeFile(done, "");
  return dir;
}

unsigned char *loadOrDie(const std::string &path, int &width, int &height) {
  unsigned char *buffer = nullptr;
  width = height = 0;
  // loadImage takes the height before the width, the reverse of this function's own parameters.
  if (!loadImage(path.c_str(), buffer, height, width)) {
    std::fprintf(stderr, "bench: cannot load %s\n", path.c_str());
    std::exit(2);
  }
  return buffer;
}

}  // namespace bench
