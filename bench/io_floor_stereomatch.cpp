// io_floor_stereomatch: the file work of the reconstruction's run and nothing
// else.  In the working directory of a reconstruction run it reads the two
// calibration files and, rotation after rotation, creates the correspondence
// file and the pair log, loads camera 1's and camera 2's "Vertical"
// stripe-code images from ../transV0/ with the same image layer, and writes
// the bytes that a previous real run left in --reference DIR into the
// correspondence file, the pair log and the binary point file (the latter
// through the same temporary-and-rename writer as the program).  The pair
// log of every rotation gets the reference's final pair log, so the files
// left behind are byte for byte those of the reference run.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "base/command_line.h"

#include "image/image.h"
#include "scan/layout.h"
#include "base/replace_file.h"
#include "bench/raw_file.h"

namespace {

// A reference file read whole: the floors pay as little as can be for the
// bytes they are to write.
bool readWhole(const std::string &path, std::string &bytes) {
  std::size_t size = 0;
  if (!bench::readRawFile(path, bytes, size)) return false;
  bytes.resize(size);
  return true;
}

}  // namespace

int main(int argc, char **argv) {
  CLI::App app{"Loads the reconstruction's 24 stripe-code images from ../transV0/ and writes the "
               "output files of a reference run (the reconstruction run's file work only)."};
  std::string reference;
  app.add_option("--reference", reference, "folder holding a real run's output files")
      ->required();
  bool raw = false;
  app.add_flag("--raw", raw,
               "plain read() of the images' bytes and write() of the outputs: no image layer, no temporary files");
  if (const int status = base::parseCommandLine(app, argc, argv, "io_floor_stereomatch"); status >= 0) return status;

  std::string bytes;
  for (int camera : {2, 1})
    if (!readWhole(scan::calibrationPath(camera), bytes)) {
      std::fprintf(stderr, "io_floor_stereomatch: cannot read %s\n", scan::calibrationPath(camera).c_str());
      return 1;
    }
  std::string pairLog;
  if (!readWhole(reference + "/" + scan::kPairLogName, pairLog)) {
    std::fprintf(stderr, "io_floor_stereomatch: no pair log in %s\n", reference.c_str());
    return 1;
  }
  unsigned char *image1 = nullptr, *image2 = nullptr;
  std::vector<unsigned char> raw1, raw2;
  int w1 = 0, h1 = 0, w2 = 0, h2 = 0;
  const scan::ScanLayout layout;
  for (int angle : layout.anglesDeg()) {
    const std::string corrName = scan::correspondenceTextName(angle);
    const std::string plyName = scan::correspondencePlyName(angle);
    std::string points, ply;
    if (!readWhole(reference + "/" + corrName, points) || !readWhole(reference + "/" + plyName, ply)) {
      std::fprintf(stderr, "io_floor_stereomatch: reference files of rotation %03d missing\n", angle);
      return 1;
    }
    std::FILE *corr = std::fopen(corrName.c_str(), "w");
    std::FILE *pairs = std::fopen(scan::kPairLogName, "w");
    if (!corr || !pairs) {
      std::fprintf(stderr, "io_floor_stereomatch: cannot create the output files\n");
      return 1;
    }
    bool ok;
    if (raw) {
      // The raw floor's read: each image whole into a buffer kept for the run,
      // as a plain program would read the bytes.
      std::size_t size1 = 0, size2 = 0;
      ok = bench::readRawFile(scan::codeImagePath(layout, 1, angle, scan::Direction::Vertical), raw1, size1);
      ok = bench::readRawFile(scan::codeImagePath(layout, 2, angle, scan::Direction::Vertical), raw2, size2) && ok;
    } else {
      ok = loadImage(scan::codeImagePath(layout, 1, angle, scan::Direction::Vertical).c_str(), image1, h1, w1);
      ok = loadImage(scan::codeImagePath(layout, 2, angle, scan::Direction::Vertical).c_str(), image2, h2, w2) && ok;
    }
    if (!ok) {
      std::fprintf(stderr, "io_floor_stereomatch: stripe-code images of rotation %03d missing\n", angle);
      return 1;
    }
    ok = std::fwrite(pairLog.data(), 1, pairLog.size(), pairs) == pairLog.size();
    ok = std::fwrite(points.data(), 1, points.size(), corr) == points.size() && ok;
    ok = (std::fclose(corr) == 0) && ok;
    ok = (std::fclose(pairs) == 0) && ok;
    if (raw) {
      std::FILE *plyFile = std::fopen(plyName.c_str(), "wb");
      ok = ok && plyFile && std::fwrite(ply.data(), 1, ply.size(), plyFile) == ply.size();
      ok = plyFile && (std::fclose(plyFile) == 0) && ok;
    } else {
      ok = ok && replaceFileContents(plyName.c_str(), ply.data(), ply.size(), nullptr) == kReplaced;
    }
    if (!ok) {
      std::fprintf(stderr, "io_floor_stereomatch: writing rotation %03d failed\n", angle);
      return 1;
    }
  }
  std::free(image1);
  std::free(image2);
  return 0;
}
