// Whole-program runs of the programs on bad input: each case
// copies a small simulated scan into a temporary directory, spoils it in one
// way, runs the real program there and checks standard output line for line,
// the exit status and the files left behind.
//
// The scan (photographs, calibration files and the decoder's stripe-code
// images of it) comes from RELIABILITY_SCAN_DIR when a ctest fixture made it,
// otherwise it is rendered here once per process with the simulator.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <random>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <functional>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "stripecode/boundaries.h"
#include "stripecode/decoder_driver.h"
#include "stripecode/edsclassicas.h"
#include "image/image.h"
#include "scan/layout.h"
#include "stripecode/preprocess.h"
#include "base/standard_streams.h"
#include "tests/sphere_scan.h"
#include "tests/support.h"

using tests::fileExists;
using tests::listDir;
using tests::makeDirs;
using tests::readFile;
using tests::runProgram;
using tests::RunResult;
using tests::runShell;
using tests::TempDir;
using tests::writeFile;

using stripecode::BitMatrix;
using stripecode::bitMatrixCreate;
using stripecode::bitMatrixFree;
using stripecode::buildMask;
using stripecode::codeImageName;
using stripecode::decodeBoundaries;
using stripecode::photographPath;
using stripecode::PhotoSet;
using stripecode::photoSets;
using stripecode::setLabel;

namespace {

const int kW = 160, kH = 120;    // the scan's picture size
const double kTimeout = 60.0;    // seconds per program run; a hang fails the case

// The scan's folders (as "/name", to append to a directory) and rotations.
const std::string kPhotoDir = std::string("/") + scan::kPhotoFolder;
const std::string kCalibDir = std::string("/") + scan::kCalibrationFolder;
const std::vector<int> kAngles = scan::ScanLayout{}.anglesDeg();

// Camera 1's or 2's calibration file below `root`.
std::string calibFile(const std::string &root, int camera) {
  return root + kCalibDir + "/" + scan::calibrationName(camera);
}

// ---------------------------------------------------------------- the scan

struct Scan {
  std::unique_ptr<TempDir> own;  // only when rendered here
  std::string dir;               // holds cavalo/, transV0/ and run/ (the decoder's output)
};

void copyFiles(const std::string &from, const std::string &to, const std::string &suffix = "") {
  makeDirs(to);
  for (const std::string &name : listDir(from))
    if (name.size() >= suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
      writeFile(to + "/" + name, readFile(from + "/" + name));
}

const Scan &scan() {
  static Scan s = [] {
    Scan made;
    const std::string fixture = RELIABILITY_SCAN_DIR;
    if (fileExists(fixture + "/run/" + scan::codeImageName(scan::ScanLayout{}, 2, 330, scan::Direction::Vertical))) {
      made.dir = fixture;
      return made;
    }
    made.own = std::make_unique<TempDir>();
    made.dir = made.own->path;
    const RunResult sim = runProgram(SCANSIM_EXE, {made.dir, "--width", "160", "--height", "120", "--stripe-px", "6"},
                                     made.dir, 600.0);
    EXPECT_EQ(sim.exitCode, 0) << sim.err;
    makeDirs(made.dir + "/run");
    const RunResult dec = runProgram(STRIPECODE_EXE, {}, made.dir + "/run", 600.0);
    EXPECT_EQ(dec.exitCode, 0) << dec.err;
    return made;
  }();
  return s;
}

// ---------------------------------------------------------------- helpers

const std::vector<PhotoSet> &sets() {
  static const std::vector<PhotoSet> s = photoSets();
  return s;
}

std::vector<std::string> splitWords(const std::string &text) {
  std::istringstream in(text);
  std::vector<std::string> words;
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

std::string joinWords(const std::vector<std::string> &words) {
  std::string text;
  for (const std::string &w : words) text += w + "\n";
  return text;
}

// Replaces value `number` (1-based) of a calibration file.
void setCalibrationValue(const std::string &path, int number, const std::string &token) {
  std::vector<std::string> words = splitWords(readFile(path));
  ASSERT_GE(int(words.size()), number);
  words[number - 1] = token;
  writeFile(path, joinWords(words));
}

struct Picture {
  std::vector<unsigned char> pixels;
  int width = 0, height = 0;
};

Picture load(const std::string &path) {
  Picture p;
  unsigned char *block = nullptr;
  if (loadImage(path.c_str(), block, p.height, p.width))
    p.pixels.assign(block, block + std::size_t(p.width) * p.height * 3);
  std::free(block);
  return p;
}

// The w x h picture of `p` whose bottom-left pixel is (x0, y0) of p.
Picture crop(const Picture &p, int x0, int y0, int w, int h) {
  Picture c;
  c.width = w;
  c.height = h;
  c.pixels.resize(std::size_t(w) * h * 3);
  for (int y = 0; y < h; ++y)
    std::memcpy(&c.pixels[std::size_t(y) * w * 3], &p.pixels[(std::size_t(y0 + y) * p.width + x0) * 3],
                std::size_t(w) * 3);
  return c;
}

void save(const std::string &path, const Picture &p) {
  ASSERT_TRUE(saveImage(path.c_str(), p.pixels.data(), p.height, p.width)) << path;
}

void cropFile(const std::string &path, int w, int h) {
  const Picture p = load(path);
  ASSERT_GE(p.width, w) << path;
  save(path, crop(p, (p.width - w) / 2, (p.height - h) / 2, w, h));
}

// Encodes the picture (bottom row first, RGB) with the codec library in the
// format of `extension`, as a grey picture when `grey`.
std::string encode(const Picture &p, const char *extension, bool grey) {
  cv::Mat bgr(p.height, p.width, CV_8UC3);
  for (int y = 0; y < p.height; ++y)
    for (int x = 0; x < p.width; ++x) {
      const unsigned char *s = &p.pixels[(std::size_t(p.height - 1 - y) * p.width + x) * 3];
      bgr.at<cv::Vec3b>(y, x) = cv::Vec3b(s[2], s[1], s[0]);
    }
  cv::Mat out = bgr;
  if (grey) {
    out = cv::Mat(p.height, p.width, CV_8UC1);
    for (int y = 0; y < p.height; ++y)
      for (int x = 0; x < p.width; ++x) {
        const cv::Vec3b c = bgr.at<cv::Vec3b>(y, x);
        out.at<unsigned char>(y, x) = static_cast<unsigned char>((c[0] + c[1] + c[2]) / 3);
      }
  }
  std::vector<unsigned char> bytes;
  EXPECT_TRUE(cv::imencode(extension, out, bytes));
  return std::string(bytes.begin(), bytes.end());
}

// A 24-bit BMP header declaring w x h pixels, followed by no pixel data.
std::string bmpHeaderOnly(int w, int h) {
  std::string b(54, '\0');
  auto put32 = [&](int at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = char((v >> (8 * i)) & 0xff);
  };
  b[0] = 'B';
  b[1] = 'M';
  put32(2, 54 + 3u * 1000);  // a plausible file size
  put32(10, 54);             // pixel data offset
  put32(14, 40);             // info header size
  put32(18, uint32_t(w));
  put32(22, uint32_t(h));
  b[26] = 1;   // planes
  b[28] = 24;  // bits per pixel
  return b;
}

// A PNG signature and header chunk declaring w x h RGB pixels, then a few
// bytes of nothing: a decompression bomb as far as any header reader can tell.
std::string pngHeaderOnly(int w, int h) {
  std::string b = std::string("\x89PNG\r\n\x1a\n", 8) + std::string("\0\0\0\x0dIHDR", 8);
  for (int v : {w, h})
    for (int i = 3; i >= 0; --i) b.push_back(char((uint32_t(v) >> (8 * i)) & 0xff));
  b += std::string("\x08\x02\0\0\0", 5);  // 8 bits, RGB, deflate, no filter, no interlace
  b += std::string("\0\0\0\0", 4);         // CRC (not checked before the size)
  return b + std::string(64, '\0');
}

// The stripe-code image of a set decoded in this process from the
// photographs as the image layer loads them (empty when one can't be loaded).
Picture decodeHere(const std::string &root, const PhotoSet &set) {
  const std::string run = root + "/run/";
  const Picture n1 = load(run + photographPath(set, scan::PhotoRole::Negativo1));
  const Picture p1 = load(run + photographPath(set, scan::PhotoRole::Positivo1));
  const Picture p2 = load(run + photographPath(set, scan::PhotoRole::Positivo2));
  Picture code;
  if (n1.pixels.empty() || p1.pixels.empty() || p2.pixels.empty()) return code;
  code.width = n1.width;
  code.height = n1.height;
  code.pixels.assign(n1.pixels.size(), 0);
  BitMatrix *mask = bitMatrixCreate(n1.width, n1.height);
  buildMask(n1.width, n1.height, n1.pixels.data(), 1, 1, mask);
  decodeBoundaries(p1.pixels.data(), n1.pixels.data(), p2.pixels.data(), n1.width, n1.height, mask,
                   code.pixels.data(), 3, set.horizontal);
  bitMatrixFree(mask);
  return code;
}

// Makes every directory of the tree enterable and every file readable by
// anybody, so that an unprivileged user can run a program in it.
void openTree(const std::string &path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return;
  if (S_ISDIR(st.st_mode)) {
    ::chmod(path.c_str(), 0755);
    for (const std::string &name : listDir(path)) openTree(path + "/" + name);
  } else if (!S_ISLNK(st.st_mode)) {
    ::chmod(path.c_str(), (st.st_mode & 07777) | 0444);
  }
}

// Runs the program in root/run.  readOnly: the working directory can't be
// written; otherUser: it can, but the program runs as somebody whom file
// permissions bind.  As root (whom permissions don't stop) the program then
// runs as the unprivileged user 65534.
RunResult runIn(const std::string &root, const char *program, bool readOnly, bool otherUser = false) {
  const std::string run = root + "/run";
  if (!readOnly && !otherUser) return runProgram(program, {}, run, kTimeout);
  openTree(root);
  ::chmod(run.c_str(), readOnly ? 0555 : 0777);
  if (::geteuid() != 0) return runProgram(program, {}, run, kTimeout);
  return runProgram("/usr/bin/setpriv", {"--reuid=65534", "--regid=65534", "--clear-groups", program}, run, kTimeout);
}

std::vector<std::string> sortedNames(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  return names;
}

// ---------------------------------------------------------------- stripecode

std::string cannotLoad(int set, std::vector<scan::PhotoRole> roles) {
  std::string paths;
  for (const scan::PhotoRole role : roles)
    paths += (paths.empty() ? "" : ", ") + photographPath(sets()[set], role);
  return "Skipping " + setLabel(sets()[set]) + ": cannot load " + paths + "\n";
}

std::string photo(const std::string &root, int set, scan::PhotoRole role) {
  return root + "/run/" + photographPath(sets()[set], role);
}

struct DecoderCase {
  const char *name;
  std::function<void(const std::string &root)> spoil;  // root holds cavalo/ (the scan's) and run/
  std::function<std::string()> out;                   // the whole of standard output
  std::vector<int> unwritten;                          // sets that leave no stripe-code image
  std::function<void(const std::string &root)> check = nullptr;  // further checks, after the run
  bool readOnly = false;
};

// The sets whose images are decoded from the case's own photographs: their
// images must equal the in-process decoding.
void expectDecodedHere(const std::string &root, std::vector<int> setsToCheck, int w, int h) {
  for (int i : setsToCheck) {
    const Picture expected = decodeHere(root, sets()[i]);
    const Picture written = load(root + "/run/" + codeImageName(sets()[i]));
    ASSERT_EQ(expected.width, w) << i;
    ASSERT_EQ(expected.height, h) << i;
    EXPECT_EQ(written.width, w) << i;
    EXPECT_EQ(written.height, h) << i;
    EXPECT_TRUE(written.pixels == expected.pixels) << codeImageName(sets()[i]);
  }
}

void expectAllBlack(const std::string &root, int set) {
  const Picture written = load(root + "/run/" + codeImageName(sets()[set]));
  ASSERT_FALSE(written.pixels.empty());
  for (unsigned char b : written.pixels) ASSERT_EQ(b, 0) << codeImageName(sets()[set]);
}

std::string noOutput() { return ""; }

void tinySet(const std::string &root, int set, int w, int h) {
  for (const scan::PhotoRole role : {scan::PhotoRole::Negativo1, scan::PhotoRole::Positivo1, scan::PhotoRole::Positivo2, scan::PhotoRole::Negativo2}) cropFile(photo(root, set, role), w, h);
}

// An old stripe-code image: a picture the decoder would never make.
Picture oldImage() {
  Picture p;
  p.width = kW;
  p.height = kH;
  p.pixels.resize(std::size_t(kW) * kH * 3);
  for (std::size_t i = 0; i < p.pixels.size(); ++i) p.pixels[i] = static_cast<unsigned char>(i * 7 + 3);
  return p;
}

const std::vector<DecoderCase> &decoderCases() {
  static const std::vector<DecoderCase> cases = {
      {"GoodScan", [](const std::string &) {}, noOutput, {},
       [](const std::string &root) {
         for (int i : {0, 13, 47}) {
           EXPECT_EQ(readFile(root + "/run/" + codeImageName(sets()[i])),
                     readFile(scan().dir + "/run/" + codeImageName(sets()[i])));
         }
       }},
      {"NoCavaloFolder",
       [](const std::string &root) {
         for (const std::string &name : listDir(root + kPhotoDir)) ::unlink((root + kPhotoDir + "/" + name).c_str());
         ::rmdir((root + kPhotoDir).c_str());
       },
       [] {
         std::string out;
         for (int i = 0; i < 48; ++i) out += cannotLoad(i, {scan::PhotoRole::Negativo1, scan::PhotoRole::Positivo1, scan::PhotoRole::Positivo2});
         return out;
       },
       [] {
         std::vector<int> all;
         for (int i = 0; i < 48; ++i) all.push_back(i);
         return all;
       }()},
      {"OnePhotographMissing", [](const std::string &root) { ::unlink(photo(root, 5, scan::PhotoRole::Positivo1).c_str()); },
       [] { return cannotLoad(5, {scan::PhotoRole::Positivo1}); }, {5}},
      {"Negativo2MissingChangesNothing",
       [](const std::string &root) { ::unlink(photo(root, 6, scan::PhotoRole::Negativo2).c_str()); }, noOutput, {},
       [](const std::string &root) {
         EXPECT_EQ(readFile(root + "/run/" + codeImageName(sets()[6])),
                   readFile(scan().dir + "/run/" + codeImageName(sets()[6])));
       }},
      {"ZeroByteFile", [](const std::string &root) { writeFile(photo(root, 0, scan::PhotoRole::Negativo1), ""); },
       [] { return cannotLoad(0, {scan::PhotoRole::Negativo1}); }, {0}},
      {"TruncatedBmp",
       [](const std::string &root) {
         const std::string path = photo(root, 9, scan::PhotoRole::Positivo2);
         const std::string bytes = readFile(path);
         writeFile(path, bytes.substr(0, bytes.size() / 2));
       },
       [] { return cannotLoad(9, {scan::PhotoRole::Positivo2}); }, {9}},
      {"BmpHeaderDeclaresHugePicture",
       [](const std::string &root) { writeFile(photo(root, 2, scan::PhotoRole::Positivo1), bmpHeaderOnly(100000, 100000)); },
       [] { return cannotLoad(2, {scan::PhotoRole::Positivo1}); }, {2}},
      {"NonsenseBytes",
       [](const std::string &root) { writeFile(photo(root, 3, scan::PhotoRole::Negativo1), std::string(5000, 'x')); },
       [] { return cannotLoad(3, {scan::PhotoRole::Negativo1}); }, {3}},
      {"PngNamedBmp",
       [](const std::string &root) {
         const std::string path = photo(root, 4, scan::PhotoRole::Positivo1);
         writeFile(path, encode(load(path), ".png", false));
       },
       noOutput, {},
       [](const std::string &root) {
         ASSERT_EQ(readFile(photo(root, 4, scan::PhotoRole::Positivo1)).substr(1, 3), "PNG");
         EXPECT_EQ(readFile(root + "/run/" + codeImageName(sets()[4])),
                   readFile(scan().dir + "/run/" + codeImageName(sets()[4])));
       }},
      {"GreyPhotographs",
       [](const std::string &root) {
         for (const scan::PhotoRole role :
              {scan::PhotoRole::Negativo1, scan::PhotoRole::Positivo1, scan::PhotoRole::Positivo2}) {
           const std::string path = photo(root, 7, role);
           writeFile(path, encode(load(path), ".bmp", true));
         }
       },
       noOutput, {},
       [](const std::string &root) {
         // 8 bits a pixel on disk, three equal bytes a pixel once loaded.
         ASSERT_EQ(readFile(photo(root, 7, scan::PhotoRole::Positivo1))[28], 8);
         const Picture grey = load(photo(root, 7, scan::PhotoRole::Positivo1));
         ASSERT_EQ(grey.pixels[300], grey.pixels[301]);
         expectDecodedHere(root, {7}, kW, kH);
       }},
      {"OneSetInTwoSizes", [](const std::string &root) { cropFile(photo(root, 10, scan::PhotoRole::Positivo2), 80, 60); },
       [] {
         return "Skipping " + setLabel(sets()[10]) +
                ": photographs differ in size (Negativo 1 160x120, Positivo 1 160x120, Positivo 2 80x60)\n";
       },
       {10}},
      {"Photographs1x1", [](const std::string &root) { tinySet(root, 11, 1, 1); }, noOutput, {},
       [](const std::string &root) {
         expectDecodedHere(root, {11}, 1, 1);
         expectAllBlack(root, 11);
       }},
      {"Photographs5x5", [](const std::string &root) { tinySet(root, 12, 5, 5), tinySet(root, 13, 5, 5); }, noOutput,
       {},
       [](const std::string &root) {
         expectDecodedHere(root, {12, 13}, 5, 5);
         expectAllBlack(root, 12);
         expectAllBlack(root, 13);
       }},
      {"Photographs20x9", [](const std::string &root) { tinySet(root, 14, 20, 9), tinySet(root, 17, 20, 9); },
       noOutput, {},
       [](const std::string &root) {
         expectDecodedHere(root, {14, 17}, 20, 9);
         expectAllBlack(root, 14);
         expectAllBlack(root, 17);
       }},
      {"ReadOnlyWorkingDirectory", [](const std::string &) {},
       [] {
         std::string out;
         for (int i = 0; i < 48; ++i) out += "Error creating BMP file. 13\n";
         return out;
       },
       [] {
         std::vector<int> all;
         for (int i = 0; i < 48; ++i) all.push_back(i);
         return all;
       }(),
       nullptr, true},
      {"PhotographIsAFifo",
       [](const std::string &root) {
         ::unlink(photo(root, 8, scan::PhotoRole::Negativo1).c_str());
         ASSERT_EQ(::mkfifo(photo(root, 8, scan::PhotoRole::Negativo1).c_str(), 0644), 0);
       },
       [] { return cannotLoad(8, {scan::PhotoRole::Negativo1}); }, {8}},
      {"PhotographIsADirectory",
       [](const std::string &root) {
         ::unlink(photo(root, 15, scan::PhotoRole::Positivo2).c_str());
         makeDirs(photo(root, 15, scan::PhotoRole::Positivo2));
       },
       [] { return cannotLoad(15, {scan::PhotoRole::Positivo2}); }, {15}},
      {"PngHeaderDeclaresHugePicture",
       [](const std::string &root) { writeFile(photo(root, 16, scan::PhotoRole::Positivo1), pngHeaderOnly(30000, 30000)); },
       [] { return cannotLoad(16, {scan::PhotoRole::Positivo1}); }, {16}},
      {"DeclaredSizesDifferNothingDecoded",
       // 81 MP declared and no pixel data: only the header can have said so.
       [](const std::string &root) { writeFile(photo(root, 18, scan::PhotoRole::Positivo2), pngHeaderOnly(9000, 9000)); },
       [] {
         return "Skipping " + setLabel(sets()[18]) +
                ": photographs differ in size (Negativo 1 160x120, Positivo 1 160x120, Positivo 2 9000x9000)\n";
       },
       {18}},
      {"GoodImageSurvivesFailedSet",
       [](const std::string &root) {
         save(root + "/run/" + codeImageName(sets()[1]), oldImage());
         const std::string path = photo(root, 1, scan::PhotoRole::Negativo1);
         const std::string bytes = readFile(path);
         writeFile(path, bytes.substr(0, 100));
       },
       [] { return cannotLoad(1, {scan::PhotoRole::Negativo1}); }, {},
       [](const std::string &root) {
         const Picture kept = load(root + "/run/" + codeImageName(sets()[1]));
         EXPECT_TRUE(kept.pixels == oldImage().pixels);
       }},
  };
  return cases;
}

void PrintTo(const DecoderCase &c, std::ostream *os) { *os << c.name; }

class DecoderBadInput : public ::testing::TestWithParam<DecoderCase> {};

TEST_P(DecoderBadInput, Run) {
  const DecoderCase &c = GetParam();
  TempDir root;
  copyFiles(scan().dir + kPhotoDir, root.path + kPhotoDir);
  makeDirs(root / "run");
  c.spoil(root.path);
  if (HasFatalFailure()) return;
  const std::vector<std::string> before = listDir(root / "run");

  const RunResult r = runIn(root.path, STRIPECODE_EXE, c.readOnly);
  ASSERT_FALSE(r.timedOut);
  // A run that wrote no image at all fails with a status of its own.
  const bool nothing = c.unwritten.size() == 48;
  EXPECT_EQ(r.exitCode, nothing ? base::kExitNothingProduced : 0) << r.err;
  EXPECT_EQ(r.err.find("stripecode: no set decoded: ") != std::string::npos, nothing) << r.err;
  EXPECT_EQ(r.out, c.out()) << r.err;

  std::vector<std::string> expected = before;
  for (int i = 0; i < 48; ++i) {
    const std::string name = codeImageName(sets()[i]);
    const bool unwritten = std::find(c.unwritten.begin(), c.unwritten.end(), i) != c.unwritten.end();
    if (!unwritten && std::find(expected.begin(), expected.end(), name) == expected.end()) expected.push_back(name);
  }
  EXPECT_EQ(listDir(root / "run"), sortedNames(expected));
  if (c.check) c.check(root.path);
}

INSTANTIATE_TEST_SUITE_P(Reliability, DecoderBadInput, ::testing::ValuesIn(decoderCases()),
                         [](const ::testing::TestParamInfo<DecoderCase> &info) { return info.param.name; });

// ---------------------------------------------------------------- stereomatch

// A "Vertical" stripe-code image as stereomatch reaches it from its folder.
std::string codeImage(int camera, int angle) {
  return scan::codeImagePath(scan::ScanLayout{}, camera, angle, scan::Direction::Vertical);
}

std::string outputName(const char *pattern, int angle) {
  char name[80];
  std::snprintf(name, sizeof name, pattern, angle);
  return name;
}

std::vector<std::string> allOutputs() {
  std::vector<std::string> names = {scan::kPairLogName};
  for (std::size_t i = 0; i < kAngles.size(); ++i) {
    names.push_back(scan::correspondenceTextName(kAngles[i]));
    names.push_back(scan::correspondencePlyName(kAngles[i]));
  }
  return sortedNames(names);
}

// A good run: its standard output cut into the calibration part, one part per
// rotation and the check line, and its output files.
struct StereoRun {
  std::string head;
  std::vector<std::string> rotation;
  std::string checkLine;
  std::vector<std::string> files;  // contents, in the order of allOutputs()
};

StereoRun parseRun(const std::string &out, const std::string &dir) {
  StereoRun run;
  std::size_t at = out.find("RW: ");
  run.head = out.substr(0, at);
  while (at != std::string::npos && out.compare(at, 4, "RW: ") == 0) {
    const std::size_t next = out.find("RW: ", at + 4);
    const std::size_t end = next == std::string::npos ? out.find(" X = ", at) : next;
    run.rotation.push_back(out.substr(at, end - at));
    at = next;
  }
  run.checkLine = out.substr(out.find(" X = "));
  for (const std::string &name : allOutputs()) run.files.push_back(readFile(dir + "/" + name));
  return run;
}

void prepareStereo(const std::string &root) {
  copyFiles(scan().dir + kCalibDir, root + kCalibDir);
  copyFiles(scan().dir + "/run", root + kCalibDir, "Vertical.bmp");
  makeDirs(root + "/run");
}

const StereoRun &goodRun() {
  static const StereoRun run = [] {
    TempDir root;
    prepareStereo(root.path);
    const RunResult r = runIn(root.path, STEREOMATCH_EXE, false);
    EXPECT_EQ(r.exitCode, 1) << r.err;
    return parseRun(r.out, root / "run");
  }();
  return run;
}

std::string rwlw(int rw, int lw) { return "RW: " + std::to_string(rw) + " \nLW: " + std::to_string(lw) + " \n"; }

// The good run's output with rotation `index`'s part replaced.
std::string goodOutWith(int index, const std::string &part) {
  const StereoRun &g = goodRun();
  std::string out = g.head;
  for (int i = 0; i < 12; ++i) out += i == index ? part : g.rotation[i];
  return out + g.checkLine;
}

void fillImage(const std::string &path, unsigned char r, unsigned char g, unsigned char b) {
  Picture p;
  p.width = kW;
  p.height = kH;
  for (int i = 0; i < kW * kH; ++i) p.pixels.insert(p.pixels.end(), {r, g, b});
  save(path, p);
}

struct StereoCase {
  const char *name;
  std::function<void(const std::string &root)> spoil;  // root holds transV0/ and run/
  int exitCode;
  std::function<std::string()> out;
  bool outputs = true;         // the output files of the written rotations present (else nothing changed at all)
  std::vector<int> changed = {};  // rotations whose correspondence files must be empty
  bool sameAsGood = true;      // the other rotations' files equal the good run's
  std::function<void(const std::string &root)> check = nullptr;
  bool readOnly = false;
  std::vector<int> unwritten = {};  // rotations that fail: their files stay as they were before the run
  bool otherUser = false;           // run as a user whom file permissions bind
};

std::string calibrationFails(const char *camera) {
  // Both files are read, camera 2 first, whatever the first one gave.
  const std::string which = std::string("Calibration file incomplete. ../transV0/cam") + camera + ".txt\n";
  return std::string(camera) == "2" ? "oi" + which + "oi2" : "oioi2" + which;
}

const std::vector<StereoCase> &stereoCases() {
  static const std::vector<StereoCase> cases = {
      {"GoodScan", [](const std::string &) {}, 1,
       [] {
         std::string out = "oioi2";
         for (int i = 0; i < 12; ++i) out += rwlw(kH, kW);
         return out + goodRun().checkLine;
       },
       true, {}, true,
       [](const std::string &root) {
         EXPECT_TRUE(std::regex_match(goodRun().checkLine,
                                      std::regex(R"( X = \S+, Y = \S+, Z = \S+, erro = [01]\n)")));
         int points = 0;
         for (int i = 0; i < 12; ++i) {
           const std::string text = readFile(root + "/run/" + scan::correspondenceTextName(kAngles[i]));
           points += int(std::count(text.begin(), text.end(), '\n'));
         }
         EXPECT_GT(points, 20);  // the scan really reconstructs
         const std::string last = readFile(root + "/run/" + scan::correspondenceTextName(330));
         const std::string pairs = readFile(root + "/run/" + scan::kPairLogName);
         EXPECT_EQ(std::count(pairs.begin(), pairs.end(), '\n'), 2 * std::count(last.begin(), last.end(), '\n'));
       }},
      {"NoTransV0Folder",
       [](const std::string &root) {
         for (const std::string &name : listDir(root + kCalibDir)) ::unlink((root + kCalibDir + "/" + name).c_str());
         ::rmdir((root + kCalibDir).c_str());
       },
       2,
       [] {
         return std::string("oiCalibration file not found. ../transV0/cam2.txt\n") +
                "oi2Calibration file not found. ../transV0/cam1.txt\n";
       },
       false},
      {"Camera1CalibrationMissing", [](const std::string &root) { ::unlink((calibFile(root, 1)).c_str()); },
       2, [] { return std::string("oioi2Calibration file not found. ../transV0/cam1.txt\n"); }, false},
      {"Camera2CalibrationShort",
       [](const std::string &root) {
         std::vector<std::string> words = splitWords(readFile(calibFile(root, 2)));
         words.resize(33);
         writeFile(calibFile(root, 2), joinWords(words));
       },
       2, [] { return calibrationFails("2"); }, false},
      {"CalibrationEmpty", [](const std::string &root) { writeFile(calibFile(root, 1), ""); }, 2,
       [] { return calibrationFails("1"); }, false},
      {"CalibrationWithWord", [](const std::string &root) { setCalibrationValue(calibFile(root, 1), 7, "abc"); },
       2, [] { return calibrationFails("1"); }, false},
      {"BadCalibrationKeepsEarlierOutputs",
       [](const std::string &root) {
         for (const std::string &name : {scan::correspondenceTextName(0), std::string(scan::kPairLogName)})
           writeFile(root + "/run/" + name, "1.000000 2.000000 3.000000 \n");
         setCalibrationValue(calibFile(root, 2), 9, "x");
       },
       2, [] { return calibrationFails("2"); }, false},
      {"CalibrationWithNan",
       [](const std::string &root) { setCalibrationValue(calibFile(root, 2), 20, "nan"); }, 2,
       [] { return calibrationFails("2"); }, false},
      {"CalibrationWithInf",
       [](const std::string &root) { setCalibrationValue(calibFile(root, 1), 16, "inf"); }, 2,
       [] { return calibrationFails("1"); }, false},
      {"CalibrationZeroFocalLength",
       [](const std::string &root) { setCalibrationValue(calibFile(root, 2), 16, "0"); }, 2,
       [] { return calibrationFails("2"); }, false},
      {"CalibrationZeroWidth",
       [](const std::string &root) { setCalibrationValue(calibFile(root, 1), 33, "0"); }, 2,
       [] { return calibrationFails("1"); }, false},
      {"CamerasOfDifferentSizes",
       [](const std::string &root) {
         // Camera 2's images lose a centred border, its calibration says so:
         // the principal point stays on the same scene point.
         for (int i = 0; i < 12; ++i) cropFile(root + "/run/" + codeImage(2, kAngles[i]), kW - 16, kH - 12);
         setCalibrationValue(calibFile(root, 2), 33, std::to_string(kW - 16));
         setCalibrationValue(calibFile(root, 2), 34, std::to_string(kH - 12));
       },
       1,
       [] {
         std::string out = "oioi2";
         for (int i = 0; i < 12; ++i) out += rwlw(kH, kW - 16);
         return out + goodRun().checkLine;
       },
       true, {}, false,
       [](const std::string &root) {
         int points = 0;
         for (int i = 0; i < 12; ++i) {
           const std::string text = readFile(root + "/run/" + scan::correspondenceTextName(kAngles[i]));
           points += int(std::count(text.begin(), text.end(), '\n'));
         }
         EXPECT_GT(points, 20);
       }},
      {"ImageWithNoCodes", [](const std::string &root) { fillImage(root + "/run/" + codeImage(1, 0), 0, 0, 0); }, 1,
       [] { return goodOutWith(0, rwlw(kH, kW)); }, true, {0}},
      {"ImageAllCyan",
       [](const std::string &root) {
         fillImage(root + "/run/" + codeImage(1, 60), 0, 255, 255);
         fillImage(root + "/run/" + codeImage(2, 90), 0, 255, 255);
       },
       1,
       [] {
         const StereoRun &g = goodRun();
         std::string out = g.head;
         for (int i = 0; i < 12; ++i) out += i == 2 || i == 3 ? rwlw(kH, kW) : g.rotation[i];
         return out + g.checkLine;
       },
       true, {2, 3}},
      {"StripeCodeImageMissing", [](const std::string &root) { ::unlink((root + "/run/" + codeImage(2, 120)).c_str()); },
       1,
       [] {
         return goodOutWith(4, "RW: 120 \nStripe-code image not found. " + codeImage(2, 120) + "\nLW: 160 \n");
       },
       true, {}, true, nullptr, false, {4}},
      {"FirstStripeCodeImageUnreadable",
       [](const std::string &root) { writeFile(root + "/run/" + codeImage(1, 0), "BM"); }, 1,
       [] { return goodOutWith(0, "Stripe-code image not found. " + codeImage(1, 0) + "\nRW: 120 \nLW: 160 \n"); },
       true, {}, true, nullptr, false, {0}},
      {"FailedRotationKeepsItsEarlierFiles",
       [](const std::string &root) {
         writeFile(root + "/run/correspondencia 090.txt", "1.000000 2.000000 3.000000 \n");
         writeFile(root + "/run/correspondencia 090.ply", "an earlier PLY");
         ::unlink((root + "/run/" + codeImage(1, 90)).c_str());
       },
       1, [] { return goodOutWith(3, "Stripe-code image not found. " + codeImage(1, 90) + "\nRW: 120 \nLW: 160 \n"); },
       true, {}, true,
       [](const std::string &root) {
         EXPECT_EQ(readFile(root + "/run/correspondencia 090.txt"), "1.000000 2.000000 3.000000 \n");
         EXPECT_EQ(readFile(root + "/run/correspondencia 090.ply"), "an earlier PLY");
       },
       false, {3}},
      {"StripeCodeImageOfOtherSize",
       [](const std::string &root) {
         writeFile(root + "/run/correspondencia 000.txt", "1.000000 2.000000 3.000000 \n");
         cropFile(root + "/run/" + codeImage(1, 150), 100, 80);
       },
       2,
       [] {
         return "oioi2Stripe-code image size differs from calibration. " + codeImage(1, 150) +
                " is 100x80, calibration 160x120\n";
       },
       false},
      {"ReadOnlyWorkingDirectory", [](const std::string &) {}, base::kExitNothingProduced,
       [] {
         std::string out = "oioi2";
         for (int i = 0; i < 12; ++i)
           out += outputName("Output file can't be created. correspondencia %03d.txt\n", 30 * i);
         return out + goodRun().checkLine;
       },
       false, {}, false, nullptr, true},
      {"CalibrationIsAFifo",
       [](const std::string &root) {
         ::unlink((root + "/transV0/cam1.txt").c_str());
         ASSERT_EQ(::mkfifo((root + "/transV0/cam1.txt").c_str(), 0644), 0);
       },
       2, [] { return std::string("oioi2Calibration file not found. ../transV0/cam1.txt\n"); }, false},
      {"CalibrationIsADirectory",
       [](const std::string &root) {
         ::unlink((root + "/transV0/cam2.txt").c_str());
         makeDirs(root + "/transV0/cam2.txt");
       },
       2, [] { return std::string("oiCalibration file not found. ../transV0/cam2.txt\noi2"); }, false},
      {"CalibrationCentreHuge",
       [](const std::string &root) { setCalibrationValue(root + "/transV0/cam2.txt", 13, "3e38"); }, 2,
       [] { return calibrationFails("2"); }, false},
      {"CalibrationMatrixHuge",
       [](const std::string &root) { setCalibrationValue(root + "/transV0/cam1.txt", 20, "1e308"); }, 2,
       [] { return calibrationFails("1"); }, false},
      {"StripeCodeImageIsAFifo",
       [](const std::string &root) {
         ::unlink((root + "/run/" + codeImage(2, 60)).c_str());
         ASSERT_EQ(::mkfifo((root + "/run/" + codeImage(2, 60)).c_str(), 0644), 0);
       },
       1, [] { return goodOutWith(2, "RW: 120 \nStripe-code image not found. " + codeImage(2, 60) + "\nLW: 160 \n"); },
       true, {}, true, nullptr, false, {2}},
      {"PairLogIsADirectory",
       [](const std::string &root) {
         makeDirs(root + "/run/pontos_correspondentes.txt");
         writeFile(root + "/run/correspondencia 000.txt", "1.000000 2.000000 3.000000 \n");
         writeFile(root + "/run/correspondencia 000.ply", "an earlier PLY");
       },
       base::kExitNothingProduced,
       [] {
         std::string out = "oioi2";
         for (int i = 0; i < 12; ++i) out += "Output file can't be created. pontos_correspondentes.txt\n";
         return out + goodRun().checkLine;
       },
       false},
      {"PairLogReadOnly",
       [](const std::string &root) {
         writeFile(root + "/run/pontos_correspondentes.txt", "old pairs\n");
         ::chmod((root + "/run/pontos_correspondentes.txt").c_str(), 0444);
         writeFile(root + "/run/correspondencia 030.txt", "1.000000 2.000000 3.000000 \n");
         ::chmod((root + "/run/correspondencia 030.txt").c_str(), 0666);
       },
       base::kExitNothingProduced,
       [] {
         std::string out = "oioi2";
         for (int i = 0; i < 12; ++i) out += "Output file can't be created. pontos_correspondentes.txt\n";
         return out + goodRun().checkLine;
       },
       false, {}, true, nullptr, false, {}, true},
      {"OneTextFileIsADirectory",
       [](const std::string &root) {
         makeDirs(root + "/run/correspondencia 000.txt");
         writeFile(root + "/run/correspondencia 000.ply", "an earlier PLY");
       },
       1, [] { return goodOutWith(0, "Output file can't be created. correspondencia 000.txt\n"); }, true, {}, true,
       nullptr, false, {0}},
      {"LinksAtTheOutputs",
       [](const std::string &root) {
         writeFile(root + "/outside.txt", "outside\n");
         writeFile(root + "/outside2.txt", "outside 2\n");
         ASSERT_EQ(::symlink((root + "/outside.txt").c_str(), (root + "/run/correspondencia 030.txt").c_str()), 0);
         ASSERT_EQ(::symlink((root + "/nowhere.txt").c_str(), (root + "/run/correspondencia 060.txt").c_str()), 0);
         ASSERT_EQ(::link((root + "/outside2.txt").c_str(), (root + "/run/pontos_correspondentes.txt").c_str()), 0);
       },
       1, [] { return goodOutWith(0, goodRun().rotation[0]); }, true, {}, true,
       [](const std::string &root) {
         EXPECT_EQ(readFile(root + "/outside.txt"), "outside\n");
         EXPECT_EQ(readFile(root + "/outside2.txt"), "outside 2\n");
         EXPECT_FALSE(fileExists(root + "/nowhere.txt"));
         for (const std::string &name : allOutputs()) {
           struct stat st;
           ASSERT_EQ(::lstat((root + "/run/" + name).c_str(), &st), 0);
           EXPECT_TRUE(S_ISREG(st.st_mode) && st.st_nlink == 1) << name;
         }
       }},
  };
  return cases;
}

void PrintTo(const StereoCase &c, std::ostream *os) { *os << c.name; }

class StereoBadInput : public ::testing::TestWithParam<StereoCase> {};

TEST_P(StereoBadInput, Run) {
  const StereoCase &c = GetParam();
  TempDir root;
  prepareStereo(root.path);
  // The images sit in transV0/; spoil() reaches them as run/../transV0/.
  c.spoil(root.path);
  if (HasFatalFailure()) return;
  const std::string expectedOut = c.out();
  std::vector<std::pair<std::string, std::string>> before;
  for (const std::string &name : listDir(root / "run")) before.emplace_back(name, readFile(root / "run" + "/" + name));

  const RunResult r = runIn(root.path, STEREOMATCH_EXE, c.readOnly, c.otherUser);
  ASSERT_FALSE(r.timedOut);
  EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
  EXPECT_EQ(r.out, expectedOut) << r.err;

  const std::vector<std::string> names = allOutputs();
  if (!c.outputs) {
    // Nothing written, nothing that was there lost.
    std::vector<std::pair<std::string, std::string>> after;
    for (const std::string &name : listDir(root / "run")) after.emplace_back(name, readFile(root / "run" + "/" + name));
    EXPECT_TRUE(after == before);
  } else {
    // The written rotations' files; a failed rotation's are what was there.
    auto unwrittenFile = [&](const std::string &name) {
      for (int i : c.unwritten)
        if (name == outputName("correspondencia %03d.txt", 30 * i) ||
            name == outputName("correspondencia %03d.ply", 30 * i))
          return true;
      return false;
    };
    std::vector<std::string> expected;
    for (const std::string &name : names)
      if (!unwrittenFile(name)) expected.push_back(name);
    for (const auto &old : before)
      if (std::find(expected.begin(), expected.end(), old.first) == expected.end()) expected.push_back(old.first);
    ASSERT_EQ(listDir(root / "run"), sortedNames(expected));
    for (const auto &old : before)
      if (unwrittenFile(old.first)) {
        EXPECT_EQ(readFile(root / "run" + "/" + old.first), old.second) << old.first;
      }
    const StereoRun &good = goodRun();
    for (std::size_t f = 0; f < names.size(); ++f) {
      if (unwrittenFile(names[f])) continue;
      const std::string text = readFile(root / "run" + "/" + names[f]);
      bool changed = std::find(c.unwritten.begin(), c.unwritten.end(), 11) != c.unwritten.end() &&
                     names[f] == "pontos_correspondentes.txt";
      for (int i : c.changed) {
        if (names[f] == scan::correspondenceTextName(kAngles[i])) {
          changed = true;
          EXPECT_EQ(text, "") << names[f];
        }
        if (names[f] == scan::correspondencePlyName(kAngles[i])) changed = true;
        if (names[f] == scan::kPairLogName && i == 11) changed = true;
      }
      if (!changed && c.sameAsGood) {
        EXPECT_EQ(text, good.files[f]) << names[f];
      }
    }
  }
  if (c.check) c.check(root.path);
}

INSTANTIATE_TEST_SUITE_P(Reliability, StereoBadInput, ::testing::ValuesIn(stereoCases()),
                         [](const ::testing::TestParamInfo<StereoCase> &info) { return info.param.name; });


// ---------------------------------------------------------------- whole runs under hostile conditions

// The good run's 25 files, by name.
std::vector<std::pair<std::string, std::string>> goodFiles() {
  std::vector<std::pair<std::string, std::string>> files;
  const std::vector<std::string> names = allOutputs();
  for (std::size_t f = 0; f < names.size(); ++f) files.emplace_back(names[f], goodRun().files[f]);
  return files;
}

std::string quoted(const std::string &s) { return "'" + s + "'"; }

std::vector<std::string> temporariesIn(const std::string &dir) {
  std::vector<std::string> found;
  for (const std::string &name : listDir(dir))
    if (name.find(".stripescan-tmp-") != std::string::npos) found.push_back(name);
  return found;
}

// Each decoder image present equals the good scan's, and how many there are.
int expectGoodImages(const std::string &run) {
  int present = 0;
  for (int i = 0; i < 48; ++i) {
    const std::string name = codeImageName(sets()[i]);
    if (!fileExists(run + "/" + name)) continue;
    ++present;
    EXPECT_EQ(readFile(run + "/" + name), readFile(scan().dir + "/run/" + name)) << name;
  }
  return present;
}

int countLines(const std::string &text) { return int(std::count(text.begin(), text.end(), '\n')); }

// Each rotation's files present equal the good run's, the pair log is the
// last written rotation's; returns how many rotations wrote their files.
int expectGoodOutputs(const std::string &run) {
  int rotations = 0;
  std::string lastText;
  for (const auto &[name, contents] : goodFiles()) {
    if (!fileExists(run + "/" + name) || name == "pontos_correspondentes.txt") continue;
    EXPECT_EQ(readFile(run + "/" + name), contents) << name;
    if (name.find(".txt") != std::string::npos) {
      ++rotations;
      lastText = contents;
    }
  }
  if (rotations == 12) {
    EXPECT_EQ(readFile(run + "/pontos_correspondentes.txt"), goodRun().files.back());
  } else if (rotations > 0) {
    EXPECT_EQ(countLines(readFile(run + "/pontos_correspondentes.txt")), 2 * countLines(lastText));
  }
  return rotations;
}

enum class Program { Decoder, Reconstruction };
struct StreamCase {
  const char *name;
  Program program;
  const char *redirection;  // shell redirections of the run
  int exitCode;
  bool allOutputs;  // every output written (else only a complete subset)
};
void PrintTo(const StreamCase &c, std::ostream *os) { *os << c.name; }

class StandardStreams : public ::testing::TestWithParam<StreamCase> {};

// Closed descriptors never become output files; a console that can't be
// written ends the run with status 4 and leaves only complete files.
TEST_P(StandardStreams, NoOutputFileTakesAStreamAndFailedWritesEndTheRun) {
  const StreamCase c = GetParam();
  TempDir root;
  if (c.program == Program::Decoder) {
    copyFiles(scan().dir + "/cavalo", root / "cavalo");
    makeDirs(root / "run");
    // One set prints a line on standard output.
    ::unlink(photo(root.path, 0, scan::PhotoRole::Negativo2).c_str());
    ::unlink(photo(root.path, 0, scan::PhotoRole::Positivo1).c_str());
  } else {
    prepareStereo(root.path);
  }
  const char *exe = c.program == Program::Decoder ? STRIPECODE_EXE : STEREOMATCH_EXE;
  // Descriptor 8 is a pipe whose only reader has closed (a FIFO opened for
  // reading and writing, then for writing, and the reading end closed): a
  // write there fails however quickly the program runs.
  const std::string command = "cd " + quoted(root / "run") +
                              " && mkfifo ../gone && exec 7<>../gone 8>../gone 7<&- && { " + quoted(exe) +
                              " --threads 2 " + c.redirection + "; echo $? > ../status; } | head -c 1 > /dev/null; " +
                              "cat ../status";
  const RunResult r = runShell(command);
  ASSERT_FALSE(r.timedOut);
  EXPECT_EQ(r.out, std::to_string(c.exitCode) + "\n") << c.redirection << r.err;
  if (c.program == Program::Decoder) {
    const int present = expectGoodImages(root / "run");
    if (c.allOutputs) {
      EXPECT_EQ(present, 47);
    } else {
      EXPECT_LT(present, 47);
    }
  } else {
    const int rotations = expectGoodOutputs(root / "run");
    if (c.allOutputs) {
      EXPECT_EQ(rotations, 12);
    } else {
      EXPECT_LT(rotations, 12);
    }
  }
  EXPECT_EQ(temporariesIn(root / "run"), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Reliability, StandardStreams,
    ::testing::Values(
        StreamCase{"DecoderStderrClosed", Program::Decoder, "2>&-", 0, true},
        StreamCase{"DecoderStdoutClosed", Program::Decoder, ">&- 2>/dev/null", 0, true},
        StreamCase{"DecoderAllClosed", Program::Decoder, "<&- >&- 2>&-", 0, true},
        StreamCase{"DecoderStdoutFull", Program::Decoder, ">/dev/full 2>/dev/null", base::kExitConsoleFailed, false},
        StreamCase{"DecoderStderrFull", Program::Decoder, "2>/dev/full", base::kExitConsoleFailed, false},
        StreamCase{"ReconstructionStdoutClosed", Program::Reconstruction, ">&- 2>/dev/null", 1, true},
        StreamCase{"ReconstructionStderrClosed", Program::Reconstruction, "2>&- >/dev/null", 1, true},
        StreamCase{"ReconstructionStdoutFull", Program::Reconstruction, ">/dev/full 2>/dev/null", base::kExitConsoleFailed, false},
        StreamCase{"ReconstructionStderrFull", Program::Reconstruction, "2>/dev/full >/dev/null", base::kExitConsoleFailed, false},
        // The pipe's reader left before the run (descriptor 8).
        StreamCase{"ReconstructionPipeClosed", Program::Reconstruction, ">&8 2>/dev/null", base::kExitConsoleFailed, false}),
    [](const ::testing::TestParamInfo<StreamCase> &info) { return info.param.name; });

// Starts `program args` in `cwd` (console to /dev/null), with `env` as its
// environment (nullptr: this process's), sends `sig` after `delay` (sig 0:
// none, the run goes to its end), and returns the exit status (128 + signal
// when it died of one).  Everything the child needs is made before the fork,
// so only async-signal-safe calls run between fork and exec.
int runArgsAndSignal(const char *program, const std::vector<std::string> &args, const std::string &cwd,
                     std::chrono::microseconds delay, int sig, char *const *env = nullptr) {
  std::vector<char *> argv = {const_cast<char *>(program)};
  for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  char *const *childEnv = env ? env : environ;
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 1);
    ::dup2(null, 2);
    if (::chdir(cwd.c_str()) != 0) ::_exit(126);
    ::execve(program, argv.data(), childEnv);
    ::_exit(127);
  }
  if (sig != 0) {
    timespec t = {static_cast<time_t>(delay.count() / 1000000), static_cast<long>(delay.count() % 1000000) * 1000};
    ::nanosleep(&t, nullptr);
    ::kill(pid, sig);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The reconstruction and the decoder as the kill tests run them.
int runAndSignal(const char *program, const std::string &cwd, std::chrono::microseconds delay, int sig) {
  return runArgsAndSignal(program, {"--threads", "2"}, cwd, delay, sig);
}

// Killed at random moments, the reconstruction leaves every file old or new
// and complete; INT and TERM also never split a rotation's files and leave no
// temporary.  A killed run's leftovers go with the next run.
TEST(Reliability, ReconstructionKilledAtRandomMomentsLeavesOldOrNewFiles) {
  TempDir root;
  prepareStereo(root.path);
  // Signals fall within the shortest of three whole runs.
  auto runTime = std::chrono::microseconds::max();
  for (int i = 0; i < 3; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_EQ(runAndSignal(STEREOMATCH_EXE, root / "run", {}, 0), 1);
    runTime = std::min(runTime, std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0));
  }
  std::mt19937 random(17);
  const int signals[] = {SIGKILL, SIGINT, SIGTERM};
  int interrupted = 0;
  // 36 trials, and more while fewer than nine were interrupted.
  for (int trial = 0; trial < 36 || (interrupted < 9 && trial < 72); ++trial) {
    // Old files: complete, and unlike anything the run writes.
    for (const auto &[name, contents] : goodFiles()) writeFile(root / "run" + "/" + name, "old " + name + "\n");
    // A signal before the program's start-up leaves an earlier kill's temporaries.
    const std::vector<std::string> leftBefore = temporariesIn(root / "run");
    const int sig = signals[trial % 3];
    const auto delay = std::chrono::microseconds(random() % (runTime.count() + 1));
    const auto t0 = std::chrono::steady_clock::now();
    const int status = runAndSignal(STEREOMATCH_EXE, root / "run", delay, sig);
    EXPECT_TRUE(status == 1 || status == 128 + sig) << status;
    interrupted += status != 1;
    // A trial that ran to its end before the signal shows the machine is
    // quicker now than when the run was timed: later signals follow it.
    if (status == 1)
      runTime = std::min(runTime, std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0));
    std::vector<bool> isNew;
    int lastNewText = -1;
    for (const auto &[name, contents] : goodFiles()) {
      const std::string now = readFile(root / "run" + "/" + name);
      if (name == "pontos_correspondentes.txt") {
        // It holds the pairs of the last rotation written; a KILL between a
        // rotation's renames may leave it one rotation behind (still whole).
        if (now != "old " + name + "\n") {
          ASSERT_GE(lastNewText, 0) << trial;
          const int last = 2 * countLines(goodRun().files[lastNewText]);
          const int before = lastNewText >= 2 ? 2 * countLines(goodRun().files[lastNewText - 2]) : -1;
          EXPECT_TRUE(countLines(now) == last || (sig == SIGKILL && countLines(now) == before)) << trial;
        }
        continue;
      }
      EXPECT_TRUE(now == contents || now == "old " + name + "\n") << name << " trial " << trial;
      isNew.push_back(now == contents);
      if (now == contents && name.find(".txt") != std::string::npos) lastNewText = int(isNew.size()) - 1;
    }
    if (sig != SIGKILL) {
      for (const std::string &t : temporariesIn(root / "run"))
        EXPECT_NE(std::find(leftBefore.begin(), leftBefore.end(), t), leftBefore.end()) << t << " trial " << trial;
      // allOutputs() is sorted: 000.ply, 000.txt, 030.ply, ..., then the pair log.
      for (int k = 0; k < 12; ++k) EXPECT_EQ(isNew[2 * k], isNew[2 * k + 1]) << "rotation " << k << " trial " << trial;
    }
  }
  EXPECT_GE(interrupted, 9);  // signals arrived while the run worked
  ASSERT_EQ(runAndSignal(STEREOMATCH_EXE, root / "run", {}, 0), 1);
  EXPECT_EQ(expectGoodOutputs(root / "run"), 12);
  EXPECT_EQ(temporariesIn(root / "run"), std::vector<std::string>{});
}

TEST(Reliability, DecoderKilledLeavesOldOrNewImagesAndTheNextRunCleansUp) {
  TempDir root;
  copyFiles(scan().dir + "/cavalo", root / "cavalo");
  makeDirs(root / "run");
  std::mt19937 random(8);
  const Picture old = oldImage();
  for (int trial = 0; trial < 12; ++trial) {
    for (int i : {0, 20, 47}) save(root / "run" + "/" + codeImageName(sets()[i]), old);
    const std::vector<std::string> leftBefore = temporariesIn(root / "run");
    const int sig = trial % 2 ? SIGKILL : SIGTERM;
    runAndSignal(STRIPECODE_EXE, root / "run", std::chrono::microseconds(random() % 400000), sig);
    for (int i = 0; i < 48; ++i) {
      const std::string name = root / "run" + "/" + codeImageName(sets()[i]);
      if (!fileExists(name)) continue;
      const Picture now = load(name);
      EXPECT_TRUE(now.pixels == old.pixels || readFile(name) == readFile(scan().dir + "/run/" + codeImageName(sets()[i])))
          << name;
    }
    if (sig == SIGTERM) {
      for (const std::string &t : temporariesIn(root / "run"))
        EXPECT_NE(std::find(leftBefore.begin(), leftBefore.end(), t), leftBefore.end()) << t << " trial " << trial;
    }
  }
  // What a killed run of the old naming or this one may leave: this one's go.
  const std::string stale = root / "run" + "/." + codeImageName(sets()[3]) + ".stripescan-tmp-0123456789abcdef";
  writeFile(stale, "half an image");
  ASSERT_EQ(runAndSignal(STRIPECODE_EXE, root / "run", {}, 0), 0);
  EXPECT_FALSE(fileExists(stale));
  EXPECT_EQ(expectGoodImages(root / "run"), 48);
  EXPECT_EQ(temporariesIn(root / "run"), std::vector<std::string>{});
}

// Two runs in one folder, each in its own PID namespace (both are process 1
// there): their temporaries never meet.
TEST(Reliability, DecoderRunsInSeparatePidNamespacesDoNotCollide) {
  if (::geteuid() != 0 || runShell("unshare --pid --fork true").exitCode != 0) GTEST_SKIP() << "no PID namespaces";
  TempDir root;
  copyFiles(scan().dir + "/cavalo", root / "cavalo");
  makeDirs(root / "run");
  const std::string one = "unshare --pid --fork " + quoted(STRIPECODE_EXE) + " --threads 3 2>/dev/null";
  const RunResult r = runShell("cd " + quoted(root / "run") + " && (" + one + " & " + one + "; wait)");
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(expectGoodImages(root / "run"), 48);
  EXPECT_EQ(temporariesIn(root / "run"), std::vector<std::string>{});
}

using tests::kSanitized;

// prlimit runs a program under a resource limit; as root, as another user
// too (a process-count limit does not bind root). That user is one no other
// process runs as, this test's own: a process-count limit counts every
// process of the user, and with one other alive, say a parallel test's, the
// kernel refuses even to start the program.
std::string limited(const std::string &limit, const char *exe, const std::string &args) {
  const std::string uid = std::to_string(200000 + ::getpid() % 100000);
  const std::string asUser =
      ::geteuid() == 0 ? "setpriv --reuid=" + uid + " --regid=" + uid + " --clear-groups " : "";
  return "prlimit " + limit + " " + asUser + quoted(exe) + " " + args;
}

// No thread can be started beyond the main one: both programs run on it and
// write what they always write.
TEST(Reliability, AThreadLimitCostsSpeedNotOutput) {
  if (kSanitized) GTEST_SKIP() << "the leak checker needs a thread";
  TempDir root;
  copyFiles(scan().dir + "/cavalo", root / "cavalo");
  prepareStereo(root.path);
  openTree(root.path);
  ::chmod((root / "run").c_str(), 0777);
  // The process itself is the one process the user may have.
  const RunResult dec = runShell("cd " + quoted(root / "run") + " && " +
                                 limited("--nproc=1", STRIPECODE_EXE, "--threads 4"));
  EXPECT_EQ(dec.exitCode, 0) << dec.err;
  EXPECT_NE(dec.err.find("only 0 of 4 worker threads could be started"), std::string::npos) << dec.err;
  EXPECT_EQ(expectGoodImages(root / "run"), 48);
  for (int i = 0; i < 48; ++i) ::unlink((root / "run" + "/" + codeImageName(sets()[i])).c_str());

  const RunResult rec = runShell("cd " + quoted(root / "run") + " && " +
                                 limited("--nproc=1", STEREOMATCH_EXE, "--threads 4"));
  EXPECT_EQ(rec.exitCode, 1) << rec.err;
  EXPECT_NE(rec.err.find("only 1 of 4 threads could be started"), std::string::npos) << rec.err;
  EXPECT_EQ(expectGoodOutputs(root / "run"), 12);
}

// Writes a w x h stripe-code image whose every pixel is (255, 50, code), or
// all black when code < 0.
void markedImage(const std::string &path, int w, int h, int code) {
  Picture p;
  p.width = w;
  p.height = h;
  p.pixels.resize(std::size_t(w) * h * 3, 0);
  if (code >= 0)
    for (std::size_t i = 0; i < p.pixels.size(); i += 3) {
      p.pixels[i] = 255;
      p.pixels[i + 1] = 50;
      p.pixels[i + 2] = static_cast<unsigned char>(code);
    }
  save(path, p);
}

// Camera 2's image 1 x 400000 with a mark on every pixel: an index of 256
// entries a row would need 400 MB, one proportional to the marks 3.2 MB.
// Under a 300 MB address-space limit the run completes; under one too small
// for the rotation it fails that rotation with a line, no abort.
TEST(Reliability, TallImageIndexUnderAMemoryLimit) {
  if (kSanitized) GTEST_SKIP() << "the sanitizer's shadow memory exceeds any address-space limit";
  TempDir root;
  prepareStereo(root.path);
  const int H = 400000;
  for (const char *cam : {"cam1.txt", "cam2.txt"}) {
    setCalibrationValue(root / "transV0" + "/" + cam, 33, "1");
    setCalibrationValue(root / "transV0" + "/" + cam, 34, std::to_string(H));
  }
  for (int i = 0; i < 12; ++i)
    for (int cam : {1, 2}) ::unlink((root / "run" + "/" + codeImage(cam, 30 * i)).c_str());
  markedImage(root / "run" + "/" + codeImage(1, 0), 1, H, -1);
  markedImage(root / "run" + "/" + codeImage(2, 0), 1, H, 7);
  writeFile(root / "run/correspondencia 030.txt", "an earlier rotation\n");
  openTree(root.path);
  ::chmod((root / "run").c_str(), 0777);
  const std::string run = "cd " + quoted(root / "run") + " && ";

  const RunResult fits = runShell(run + limited("--as=314572800", STEREOMATCH_EXE, "--threads 2"));
  EXPECT_EQ(fits.exitCode, 1) << fits.out << fits.err;
  EXPECT_EQ(readFile(root / "run/correspondencia 000.txt"), "");
  EXPECT_EQ(readFile(root / "run/correspondencia 030.txt"), "an earlier rotation\n");
  EXPECT_EQ(fits.out.find("Not enough memory"), std::string::npos) << fits.out;
}

// ---------------------------------------------------------------- scanmerge

// scanmerge on the hand-made sphere scan (rotations 000 and 090 with points,
// 180 without), spoilt one way a case, beside an earlier model whose two
// files must either both be the run's or both stay as they were.
const char kOldPoints[] = "an earlier model_points.ply\n";
const char kOldMesh[] = "an earlier model_mesh.ply\n";

struct MergeVertices {
  long count = -1;          // -1: not a PLY of the model's layout
  double farthestMm = 0;    // from the sphere's centre
};

// The vertices of a model file, read by hand: float x y z nx ny nz, uchar r g b.
MergeVertices modelVertices(const std::string &path) {
  MergeVertices v;
  const std::string data = readFile(path);
  const size_t body = data.find("end_header\n");
  long n = -1;
  if (data.compare(0, 4, "ply\n") != 0 || body == std::string::npos ||
      std::sscanf(data.c_str(), "ply\nformat binary_little_endian 1.0\nelement vertex %ld", &n) != 1)
    return v;
  if (data.size() < body + 11 + std::size_t(n) * 27) return v;
  v.count = n;
  for (long i = 0; i < n; ++i) {
    float p[3];
    std::memcpy(p, data.data() + body + 11 + std::size_t(i) * 27, 12);
    const double dx = p[0] - tests::sphere_scan::kCentre.x();
    const double d = std::sqrt(std::pow(dx, 2) + std::pow(p[1], 2) + std::pow(p[2], 2));
    v.farthestMm = std::max(v.farthestMm, d);
  }
  return v;
}

enum class Model { New, Old };

struct MergeCase {
  const char *name;
  std::function<void(const std::string &output)> spoil;  // the run's folder (beside ../transV0, ../cavalo)
  int exitCode;
  std::string outHolds;          // a piece of standard output ("": anything)
  Model model;                   // the model files afterwards
  std::function<void(const std::string &output)> check = nullptr;
  std::vector<std::string> args = {};
  int threads = 2;
  std::string limit = "";        // a command the run is started under (prlimit ...)
};

std::string pointsFile(const std::string &output, int angle) { return output + "/" + scan::correspondencePlyName(angle); }

void replaceByFifo(const std::string &path) {
  ::unlink(path.c_str());
  ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0);
}

// The model keeps to the sphere: nothing from far away reached it.
void expectModelOnTheSphere(const std::string &output) {
  const MergeVertices points = modelVertices(output + "/" + scan::kModelPointsName);
  const MergeVertices mesh = modelVertices(output + "/" + scan::kModelMeshName);
  EXPECT_GT(points.count, 5000);
  EXPECT_LT(points.farthestMm, tests::sphere_scan::kRadius + 0.01);
  EXPECT_GT(mesh.count, 1000);
  EXPECT_LT(mesh.farthestMm, tests::sphere_scan::kRadius + 15);
}

const unsigned kHardwareThreads = std::max(1u, std::thread::hardware_concurrency());

const std::vector<MergeCase> &mergeCases() {
  static const std::vector<MergeCase> cases = {
      {"GoodScan", [](const std::string &) {}, 0, "Rotation 000: 3600 points read, ", Model::New,
       expectModelOnTheSphere},
      // Open3D's Poisson solver has one allocator per hardware thread (it now runs on one).
      {"ThreadsAboveTheHardwareCount", [](const std::string &) {}, 0, "Mesh: ", Model::New, expectModelOnTheSphere,
       {}, int(kHardwareThreads) + 1},
      {"FarPointInADenseCloud",
       [](const std::string &output) {
         std::vector<Eigen::Vector3d> pts = tests::sphere_scan::visibleHalf();
         std::vector<std::uint8_t> boundary(pts.size(), 1);
         pts.emplace_back(5e9, 0, 0);
         boundary.push_back(0);
         writeFile(pointsFile(output, 0), tests::sphere_scan::pointPly(pts, &boundary));
       },
       0, "Rotation 000: 3601 points read, ", Model::New, expectModelOnTheSphere},
      {"FarClustersInTheCloud",
       [](const std::string &output) {
         std::vector<Eigen::Vector3d> pts = tests::sphere_scan::visibleHalf();
         for (double far : {3000.0, 100000.0})
           for (int i = 0; i < 40; ++i) pts.emplace_back(far + i % 4, 10.0 * (i / 4), 5.0 * (i % 3));
         writeFile(pointsFile(output, 90), tests::sphere_scan::pointPly(pts));
       },
       0, "Rotation 090: 3680 points read, ", Model::New, expectModelOnTheSphere},
      {"PointsFileIsADirectory",
       [](const std::string &output) {
         ::unlink(pointsFile(output, 0).c_str());
         makeDirs(pointsFile(output, 0));
       },
       0, "Rotation 000: correspondencia 000.ply not found\n", Model::New},
      {"PointsFileIsAFifo", [](const std::string &output) { replaceByFifo(pointsFile(output, 90)); }, 0,
       "Rotation 090: correspondencia 090.ply not found\n", Model::New},
      {"TurntableFileIsAFifo", [](const std::string &output) { replaceByFifo(output + "/../transV0/turntable.txt"); },
       2, "Turntable file ../transV0/turntable.txt: not found", Model::Old},
      // Camera 1's lens file is there but not usable: nothing merged.
      {"LensFileIsAFifo", [](const std::string &output) { replaceByFifo(output + "/../transV0/lens1.txt"); }, 2,
       "Lens not usable: ../transV0/lens1.txt: not found; nothing merged\n", Model::Old},
      {"LensFileIsAWord", [](const std::string &output) { writeFile(output + "/../transV0/lens1.txt", "barrel\n"); },
       2, "Lens not usable: ../transV0/lens1.txt: value 1 is not a number; nothing merged\n", Model::Old},
      {"LensFileForAnotherSize",
       [](const std::string &output) {
         writeFile(output + "/../transV0/lens1.txt", "-0.1 0.05 0 0 0 5 4\n10 9\n");
       },
       2, "Lens not usable: ../transV0/lens1.txt is for 10x9 photographs, ../transV0/cam1.txt for ", Model::Old},
      {"PhotographIsADirectory",
       [](const std::string &output) {
         const std::string photo = output + "/../" + scan::kPhotoFolder + "/" +
                                   scan::photographName(scan::ScanLayout{}, scan::PhotoRole::Positivo1, 1, 90,
                                                        scan::Direction::Vertical);
         ::unlink(photo.c_str());
         makeDirs(photo);
       },
       0, "Rotation 090: no colour, cannot load ", Model::New},
      {"HeaderDeclaresOneVertexOfAHugeFile",
       [](const std::string &output) {
         std::string ply = tests::sphere_scan::pointPly(tests::sphere_scan::visibleHalf());
         ply.replace(ply.find("vertex 3600"), 11, "vertex 1");
         writeFile(pointsFile(output, 0), ply);
         ASSERT_EQ(::truncate(pointsFile(output, 0).c_str(), off_t(5) << 30), 0);
       },
       0, "Rotation 000: 1 points read, ", Model::New, nullptr, {}, 2, kSanitized ? "" : "prlimit --as=2000000000"},
      {"MeshIsADirectory",
       [](const std::string &output) {
         ::unlink((output + "/" + scan::kModelMeshName).c_str());
         makeDirs(output + "/" + scan::kModelMeshName);
       },
       1, "Model file not written. model_mesh.ply: Is a directory\n", Model::Old},
      {"FileSizeLimitStopsTheMesh", [](const std::string &) {}, 1,
       "Model file not written. model_mesh.ply: File too large\n", Model::Old, nullptr, {}, 2,
       "prlimit --fsize=250000"},
      {"StaleTemporariesGo",
       [](const std::string &output) {
         writeFile(output + "/." + scan::kModelPointsName + ".stripescan-tmp-0123456789abcdef", "half a model");
       },
       0, "", Model::New},
      {"OnePointIsNoModel",
       [](const std::string &output) {
         writeFile(pointsFile(output, 0), tests::sphere_scan::pointPly({tests::sphere_scan::kCentre}));
         ::unlink(pointsFile(output, 90).c_str());
       },
       1, "Model file not written. only ", Model::Old},
      // Ten million vertices of a sparse file, 240 MB once read: more than
      // the address space left under the limit.
      {"AddressSpaceLimit",
       [](const std::string &output) {
         std::string ply = tests::sphere_scan::pointPly({});
         ply.replace(ply.find("vertex 0"), 8, "vertex 10000000");
         writeFile(pointsFile(output, 90), ply);
         ASSERT_EQ(::truncate(pointsFile(output, 90).c_str(), off_t(ply.size()) + 120000000), 0);
       },
       1, "Model file not written. not enough memory\n", Model::Old, nullptr, {}, 2,
       kSanitized ? "" : "prlimit --as=450000000"},
  };
  return cases;
}

void PrintTo(const MergeCase &c, std::ostream *os) { *os << c.name; }

class MergeBadInput : public ::testing::TestWithParam<MergeCase> {};

TEST_P(MergeBadInput, Run) {
  const MergeCase &c = GetParam();
  if (kSanitized && std::string(c.name) == "AddressSpaceLimit")
    GTEST_SKIP() << "the sanitizer's shadow memory exceeds any address-space limit";
  TempDir root;
  tests::sphere_scan::writeSphereScan(root.path);
  const std::string output = root / "output";
  writeFile(output + "/" + scan::kModelPointsName, kOldPoints);
  writeFile(output + "/" + scan::kModelMeshName, kOldMesh);
  c.spoil(output);
  if (HasFatalFailure()) return;
  std::vector<std::pair<std::string, std::string>> before;
  for (const std::string &name : {std::string(scan::kModelPointsName), std::string(scan::kModelMeshName)})
    before.emplace_back(name, fileExists(output + "/" + name) ? readFile(output + "/" + name) : "");

  std::string command = c.limit + " " + quoted(SCANMERGE_EXE) + " --rotations 4 --step 90 --depth 6 --threads " +
                        std::to_string(c.threads);
  for (const std::string &a : c.args) command += " " + quoted(a);
  const RunResult r = runShell("cd " + quoted(output) + " && OMP_WAIT_POLICY=passive exec " + command);
  ASSERT_FALSE(r.timedOut);
  EXPECT_EQ(r.exitCode, c.exitCode) << r.out << r.err;
  EXPECT_NE(r.out.find(c.outHolds), std::string::npos) << r.out << r.err;
  for (const auto &[name, old] : before) {
    if (c.model == Model::Old) {
      EXPECT_TRUE((fileExists(output + "/" + name) ? readFile(output + "/" + name) : "") == old) << name;
    } else {
      EXPECT_GT(modelVertices(output + "/" + name).count, 0) << name;
    }
  }
  EXPECT_EQ(temporariesIn(output), std::vector<std::string>{});
  if (c.check) c.check(output);
}

INSTANTIATE_TEST_SUITE_P(Reliability, MergeBadInput, ::testing::ValuesIn(mergeCases()),
                         [](const ::testing::TestParamInfo<MergeCase> &info) { return info.param.name; });

struct MergeStreamCase {
  const char *name;
  // Of the run, whose standard output goes into a pipe read for one byte;
  // descriptor 8 is a pipe whose reader left before the run.
  const char *redirection;
};
void PrintTo(const MergeStreamCase &c, std::ostream *os) { *os << c.name; }

class MergeStreams : public ::testing::TestWithParam<MergeStreamCase> {};

// A console that can't be written ends the run with status 5, never with a
// signal, and leaves the earlier model whole (or the new one, complete).
TEST_P(MergeStreams, FailedConsoleGivesStatusFive) {
  const MergeStreamCase c = GetParam();
  TempDir root;
  tests::sphere_scan::writeSphereScan(root.path);
  const std::string output = root / "output";
  writeFile(output + "/" + scan::kModelPointsName, kOldPoints);
  writeFile(output + "/" + scan::kModelMeshName, kOldMesh);
  // Descriptor 8 is a pipe with no reader (a FIFO opened for reading and
  // writing, then for writing, and the reading end closed): a write there
  // fails however quickly the run ends and however slowly a reader would
  // leave.
  const std::string command = "cd " + quoted(output) +
                              " && mkfifo ../gone && exec 7<>../gone 8>../gone 7<&- && { OMP_WAIT_POLICY=passive " +
                              quoted(SCANMERGE_EXE) +
                              " --rotations 4 --step 90 --depth 6 --threads 2 " + c.redirection +
                              "; echo $? > ../status; } | head -c 1 > /dev/null; cat ../status";
  const RunResult r = runShell(command);
  ASSERT_FALSE(r.timedOut);
  EXPECT_EQ(r.out, std::to_string(base::kExitConsoleFailed) + "\n") << c.redirection << r.err;
  const bool oldModel = readFile(output + "/" + scan::kModelPointsName) == kOldPoints;
  EXPECT_EQ(readFile(output + "/" + scan::kModelMeshName) == kOldMesh, oldModel);
  EXPECT_EQ(temporariesIn(output), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Reliability, MergeStreams,
                         ::testing::Values(MergeStreamCase{"StdoutFull", ">/dev/full 2>/dev/null"},
                                           MergeStreamCase{"StderrFull", "2>/dev/full"},
                                           MergeStreamCase{"PipeClosed", ">&8 2>&1"}),
                         [](const ::testing::TestParamInfo<MergeStreamCase> &info) { return info.param.name; });

// Killed at random moments, scanmerge leaves each model file old or new and
// whole; INT and TERM never leave one new beside the other old, nor a
// temporary.  A killed run's leftovers go with the next run.
TEST(Reliability, MergeKilledAtRandomMomentsKeepsTheModelFilesTogether) {
  TempDir root;
  tests::sphere_scan::writeSphereScan(root.path);
  const std::string output = root / "output";
  const std::string points = output + "/" + scan::kModelPointsName, mesh = output + "/" + scan::kModelMeshName;
  // The child's environment is made before the fork: between fork and exec
  // only async-signal-safe calls.
  std::vector<std::string> envText = {"OMP_WAIT_POLICY=passive"};
  for (char **e = environ; *e; ++e)
    if (std::strncmp(*e, "OMP_WAIT_POLICY=", 16) != 0) envText.push_back(*e);
  std::vector<char *> childEnv;
  for (std::string &e : envText) childEnv.push_back(e.data());
  childEnv.push_back(nullptr);
  const std::vector<std::string> args = {"--rotations", "4", "--step", "90", "--depth", "6", "--threads", "2"};
  auto runFor = [&](std::chrono::microseconds delay, int sig) {
    return runArgsAndSignal(SCANMERGE_EXE, args, output, delay, sig, childEnv.data());
  };
  auto runTime = std::chrono::microseconds::max();
  for (int i = 0; i < 2; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_EQ(runFor({}, 0), 0);
    runTime = std::min(runTime, std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0));
  }
  const std::string goodPoints = readFile(points);
  const MergeVertices goodMesh = modelVertices(mesh);
  ASSERT_GT(goodMesh.count, 0);
  std::mt19937 random(27);
  const int signals[] = {SIGKILL, SIGINT, SIGTERM};
  int interrupted = 0;
  // Twelve trials, and more while fewer than three were interrupted: on a
  // machine whose load changes, runs may end before signals timed by
  // earlier runs.
  for (int trial = 0; trial < 12 || (interrupted < 3 && trial < 36); ++trial) {
    writeFile(points, kOldPoints);
    writeFile(mesh, kOldMesh);
    const std::vector<std::string> leftBefore = temporariesIn(output);
    const int sig = signals[trial % 3];
    // Most signals in the later part of the run, where the files are written.
    const auto delay = std::chrono::microseconds(runTime.count() / 5 + random() % (runTime.count() * 4 / 5 + 1));
    const auto t0 = std::chrono::steady_clock::now();
    const int status = runFor(delay, sig);
    EXPECT_TRUE(status == 0 || status == 128 + sig) << status << " trial " << trial;
    interrupted += status != 0;
    // A trial that ran to its end before the signal shows the machine is
    // quicker now than when the run was timed: later signals follow it.
    if (status == 0)
      runTime = std::min(runTime, std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0));
    const std::string nowPoints = readFile(points);
    const bool newPoints = nowPoints != kOldPoints, newMesh = readFile(mesh) != kOldMesh;
    // The mesh differs in its last digits from run to run with two threads.
    if (newPoints) {
      EXPECT_EQ(nowPoints, goodPoints) << trial;
    }
    if (newMesh) {
      EXPECT_GT(modelVertices(mesh).count, 0) << trial;
    }
    if (sig != SIGKILL) {
      EXPECT_EQ(newPoints, newMesh) << "trial " << trial;
      for (const std::string &t : temporariesIn(output))
        EXPECT_NE(std::find(leftBefore.begin(), leftBefore.end(), t), leftBefore.end()) << t << " trial " << trial;
    }
  }
  EXPECT_GE(interrupted, 3);  // signals arrived while the run worked
  ASSERT_EQ(runFor({}, 0), 0);
  EXPECT_EQ(readFile(points), goodPoints);
  EXPECT_EQ(temporariesIn(output), std::vector<std::string>{});
}

// The pair tag in a model file's header, read by hand ("" when none).
std::string pairTagIn(const std::string &plyBytes) {
  const std::string key = "\ncomment model_pair ";
  const size_t end = plyBytes.find("\nend_header\n"), at = plyBytes.find(key);
  if (end == std::string::npos || at == std::string::npos || at > end) return "";
  const size_t from = at + key.size();
  return plyBytes.substr(from, plyBytes.find('\n', from) - from);
}

// Killed between the renames of the two model files (as kill -9 or a power
// cut may end it there), scanmerge leaves its new points beside the earlier
// mesh, each whole; their pair tags tell them apart, and the next run says
// so and replaces both with a pair that matches again.
TEST(Reliability, MergeKilledBetweenTheTwoRenamesIsToldAndMendedByTheNextRun) {
  TempDir root;
  tests::sphere_scan::writeSphereScan(root.path);
  const std::string output = root / "output";
  const std::string points = output + "/" + scan::kModelPointsName, mesh = output + "/" + scan::kModelMeshName;
  auto merge = [&](const std::string &depth, const std::string &env) {
    return runShell("cd " + quoted(output) + " && env " + env + " " + quoted(SCANMERGE_EXE) +
                    " --rotations 4 --step 90 --threads 1 --depth " + depth);
  };
  // The earlier model: the same points, a coarser mesh.
  RunResult r = merge("5", "");
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  const std::string earlierPoints = readFile(points), earlierMesh = readFile(mesh);
  ASSERT_EQ(pairTagIn(earlierPoints).size(), 16u) << earlierPoints.substr(0, 400);
  EXPECT_EQ(pairTagIn(earlierMesh), pairTagIn(earlierPoints));
  EXPECT_EQ(r.out.find("Model files of two runs"), std::string::npos) << r.out;

  // Killed as it renames the mesh, right after the points.  (The preloaded
  // library comes before the sanitizer's runtime, which is told to allow it.)
  const char *asan = std::getenv("ASAN_OPTIONS");
  const std::string asanOptions = std::string(asan && *asan ? std::string(asan) + ":" : "") + "verify_asan_link_order=0";
  r = merge("6", "LD_PRELOAD=" + quoted(KILL_AT_RENAME_LIB) + " KILL_AT_RENAME_OF=" + scan::kModelMeshName +
                     " ASAN_OPTIONS=" + quoted(asanOptions));
  EXPECT_EQ(r.exitCode, 128 + SIGKILL) << r.out << r.err;
  const std::string splitPoints = readFile(points);
  EXPECT_EQ(readFile(mesh), earlierMesh);
  EXPECT_NE(splitPoints, earlierPoints);
  EXPECT_GT(modelVertices(points).count, 0);
  EXPECT_EQ(pairTagIn(splitPoints).size(), 16u);
  EXPECT_NE(pairTagIn(splitPoints), pairTagIn(earlierMesh));
  EXPECT_EQ(temporariesIn(output).size(), 1u);  // the mesh's, named and never renamed

  // The next run tells the split pair, mends it and clears the leftover.
  r = merge("6", "");
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("Model files of two runs: model_mesh.ply is not the mesh of model_points.ply (an earlier run "
                       "was ended between their renames); this run replaces both\n"),
            std::string::npos)
      << r.out;
  const std::string mendedPoints = readFile(points), mendedMesh = readFile(mesh);
  EXPECT_EQ(mendedPoints, splitPoints);  // the same run's points, whole
  EXPECT_NE(mendedMesh, earlierMesh);
  EXPECT_GT(modelVertices(mesh).count, 0);
  EXPECT_EQ(pairTagIn(mendedMesh), pairTagIn(mendedPoints));
  EXPECT_EQ(temporariesIn(output), std::vector<std::string>{});
  // A pair that matches is not reported.
  r = merge("6", "");
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(r.out.find("Model files of two runs"), std::string::npos) << r.out;
}

// ---------------------------------------------------------------- scancalib, scanreport, mask images, flags, the demo
//
// The newer programs on bad input, in one table: each row lays out what its
// tool reads in a temporary folder ROOT (see runTool), spoils it in one way,
// runs the real program and checks its status, lines of its messages and
// what became of the earlier outputs.

enum class Tool {
  Scancalib,       // ROOT/calib: chessboard photographs; ROOT/out: earlier cam1/cam2/turntable.txt
  Scanreport,      // ROOT/truth, ROOT/transV0 (stripe-code images), ROOT/output (correspondence files)
  MaskImages,      // stripecode --mask-images --strict in ROOT/run, photographs in ROOT/cavalo
  Stereomatch,     // flags only, in an empty ROOT
  Demo,            // scripts/demo.sh ROOT/scan with the test's build tree
};
enum class Earlier { Kept, Replaced };       // the earlier outputs after the run
enum class Console { Captured, Full, ClosedPipe };  // standard output: read whole, /dev/full, a pipe closed at once

struct ToolCase {
  const char *name;
  Tool tool;
  std::function<void(const std::string &root)> spoil;
  std::vector<std::string> flags;
  int exitCode;
  std::vector<std::string> lines;  // must occur (ROOT: the case's folder) in standard output or error
  Earlier earlier = Earlier::Kept;
  std::function<void(const std::string &root, const RunResult &r)> check = nullptr;
  Console console = Console::Captured;
};
void PrintTo(const ToolCase &c, std::ostream *os) { *os << c.name; }

// Chessboard photographs of a small rig: from RELIABILITY_CALIB_DIR when a
// ctest fixture rendered them, else rendered here once per process.
const std::string &calibPhotos() {
  static std::unique_ptr<TempDir> own;
  static const std::string dir = [] {
    const std::string fixture = RELIABILITY_CALIB_DIR;
    if (fileExists(fixture + "/calib/board.txt")) return fixture + "/calib";
    own = std::make_unique<TempDir>();
    const RunResult sim = runProgram(SCANSIM_EXE, {own->path, "--width", "320", "--height", "240", "--rotations", "1",
                                                   "--calibration"}, own->path, 600.0);
    EXPECT_EQ(sim.exitCode, 0) << sim.err;
    return own->path + "/calib";
  }();
  return dir;
}

// Every regular file below `dir` with its contents, every other entry with
// its kind (a FIFO is never opened).
std::vector<std::pair<std::string, std::string>> treeOf(const std::string &dir, const std::string &prefix = "") {
  std::vector<std::pair<std::string, std::string>> tree;
  for (const std::string &name : listDir(dir)) {
    const std::string path = dir + "/" + name;
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) continue;
    if (S_ISREG(st.st_mode)) {
      tree.emplace_back(prefix + name, readFile(path));
    } else if (S_ISDIR(st.st_mode)) {
      tree.emplace_back(prefix + name + "/", "");
      for (auto &entry : treeOf(path, prefix + name + "/")) tree.push_back(std::move(entry));
    } else {
      tree.emplace_back(prefix + name, "special");
    }
  }
  return tree;
}

std::string replaceRoot(std::string line, const std::string &root) {
  for (size_t at; (at = line.find("ROOT")) != std::string::npos;) line.replace(at, 4, root);
  return line;
}

void resizePhoto(const std::string &path, int w, int h) {
  cv::Mat resized;
  cv::resize(cv::imread(path), resized, cv::Size(w, h), 0, 0, cv::INTER_AREA);
  ASSERT_TRUE(cv::imwrite(path, resized)) << path;
}

// A binary PLY of three points, as scanmerge writes its model's points.
std::string threePointPly() {
  std::string ply = "ply\nformat binary_little_endian 1.0\nelement vertex 3\nproperty float x\nproperty float y\n"
                    "property float z\nend_header\n";
  const float xyz[9] = {0, 50, 0, 10, 50, 0, 0, 60, 0};
  ply.append(reinterpret_cast<const char *>(xyz), sizeof xyz);
  return ply;
}

const std::string kLongObject(200, 'V');  // the longest object word the programs take

// The earlier outputs each tool may replace.
std::vector<std::pair<std::string, std::string>> earlierOutputs(Tool tool, const std::string &root) {
  if (tool == Tool::Scancalib) return treeOf(root + "/out");
  if (tool == Tool::Demo) return treeOf(root + "/scan");
  return {};
}

void layOut(Tool tool, const std::string &root) {
  switch (tool) {
    case Tool::Scancalib:
      copyFiles(calibPhotos(), root + "/calib");
      makeDirs(root + "/out");
      for (int c = 1; c <= 2; ++c) writeFile(root + "/out/" + scan::calibrationName(c), "earlier\n");
      writeFile(root + "/out/" + scan::kTurntableName, "earlier\n");
      break;
    case Tool::Scanreport:
      copyFiles(scan().dir + "/truth", root + "/truth");
      copyFiles(scan().dir + "/run", root + "/transV0", ".bmp");
      makeDirs(root + "/output");
      for (int angle : kAngles)
        writeFile(root + "/output/" + scan::correspondenceTextName(angle), "0.000000 50.000000 0.000000 \n");
      break;
    case Tool::MaskImages:
      copyFiles(scan().dir + kPhotoDir, root + kPhotoDir);
      makeDirs(root + "/run");
      break;
    case Tool::Stereomatch:
      break;
    case Tool::Demo:
      // What an earlier demo left: its marker and some of its outputs.
      makeDirs(root + "/scan/output");
      writeFile(root + "/scan/.stripescan-demo", "");
      writeFile(root + "/scan/report.txt", "an earlier report\n");
      writeFile(root + "/scan/output/model_points.ply", "an earlier model\n");
      break;
  }
}

RunResult runTool(const ToolCase &c, const std::string &root) {
  std::vector<std::string> args;
  const char *exe = nullptr;
  std::string cwd = root;
  std::vector<std::string> env;
  switch (c.tool) {
    case Tool::Scancalib:
      exe = SCANCALIB_EXE;
      args = {root + "/calib", root + "/out"};
      break;
    case Tool::Scanreport:
      exe = SCANREPORT_EXE;
      args = {root, root + "/output"};
      break;
    case Tool::MaskImages:
      exe = STRIPECODE_EXE;
      args = {"--mask-images", "--strict", "--threads", "2"};
      cwd = root + "/run";
      break;
    case Tool::Stereomatch:
      exe = STEREOMATCH_EXE;
      break;
    case Tool::Demo:
      exe = DEMO_SCRIPT;
      args = {root + "/scan"};
      env = {"BUILD_DIR=" BUILD_TREE};
      break;
  }
  args.insert(args.end(), c.flags.begin(), c.flags.end());
  if (c.console == Console::Captured) return runProgram(exe, args, cwd, 300.0, env);
  std::string command = quoted(exe);
  for (const std::string &a : args) command += " " + quoted(a);
  command = c.console == Console::Full ? command + " > /dev/full; echo $? > status"
                                       : "{ " + command + "; echo $? > status; } | true";
  RunResult r = runShell("cd " + quoted(root) + " && " + command + "; cat status");
  r.exitCode = r.timedOut ? -1 : std::atoi(r.out.c_str());
  return r;
}

std::string skipping(const std::string &photo, const std::string &why) {
  return "Skipping ROOT/calib/" + photo + ": " + why + "\n";
}

const std::vector<ToolCase> &toolCases() {
  static const std::vector<ToolCase> cases = {
      // ---- scancalib
      {"ScancalibCleanPhotographs", Tool::Scancalib, [](const std::string &) {}, {}, 0,
       {"wrote ROOT/out/cam1.txt, ROOT/out/cam2.txt, ROOT/out/turntable.txt, ROOT/out/lens1.txt, ROOT/out/lens2.txt\n"},
       Earlier::Replaced},
      {"ScancalibOnePhotograph1x1", Tool::Scancalib,
       [](const std::string &root) { resizePhoto(root + "/calib/" + scan::boardPhotoName(1, 3), 1, 1); }, {}, 0,
       {skipping(scan::boardPhotoName(1, 3), "1x1, most of camera 1's photographs are 320x240")}, Earlier::Replaced},
      {"ScancalibEveryPhotographOfACamera16x12", Tool::Scancalib,
       [](const std::string &root) {
         for (const std::string &name : listDir(root + "/calib"))
           if (name.find("Camera 2") != std::string::npos) resizePhoto(root + "/calib/" + name, 16, 12);
       },
       {}, 2,
       {skipping(scan::boardPhotoName(2, 1), "16x12 is too small for the board (at least 21 pixels a side)"),
        "Calibration failed: camera 2: the board was found in 0 pose photographs"}},
      {"ScancalibFirstPhotographOfAnotherSize", Tool::Scancalib,
       [](const std::string &root) { resizePhoto(root + "/calib/" + scan::boardPhotoName(1, 1), 800, 600); }, {}, 0,
       {skipping(scan::boardPhotoName(1, 1), "800x600, most of camera 1's photographs are 320x240"),
        "camera 1: 13 board poses"},
       Earlier::Replaced,
       [](const std::string &root, const RunResult &r) {
         EXPECT_EQ(r.out.find("Skipping " + root + "/calib/" + scan::boardPhotoName(1, 2)), std::string::npos);
       }},
      {"ScancalibBoardAcrossAndDownSwapped", Tool::Scancalib,
       [](const std::string &root) { writeFile(root + "/calib/board.txt", "6 9 60 90\n"); }, {}, 2,
       {"Calibration failed: the standing board's up lies 9", "board.txt gives 6 inner corners across and 9 down",
        "; nothing written\n"},
       Earlier::Kept,
       [](const std::string &, const RunResult &r) { EXPECT_EQ(r.out.find("turns clockwise"), std::string::npos); }},
      {"ScancalibStaleTemporaryRemoved", Tool::Scancalib,
       [](const std::string &root) { writeFile(root + "/out/.cam1.txt.stripescan-tmp-0123456789abcdef", "half"); },
       {}, 0, {}, Earlier::Replaced},
      {"ScancalibStdoutFull", Tool::Scancalib, [](const std::string &) {}, {}, base::kExitConsoleFailed, {},
       Earlier::Kept, nullptr, Console::Full},
      {"ScancalibStdoutPipeClosed", Tool::Scancalib, [](const std::string &) {}, {}, base::kExitConsoleFailed, {},
       Earlier::Kept, nullptr, Console::ClosedPipe},
      {"ScancalibMaxRmsNan", Tool::Scancalib, [](const std::string &) {}, {"--max-rms", "nan"}, 2,
       {"scancalib: --max-rms: expected a distance in pixels at least 1e-6 and at most 1e6, got nan\n"}, Earlier::Kept,
       [](const std::string &root, const RunResult &r) {
         EXPECT_EQ(r.out, "");
         EXPECT_EQ(r.err.find("scancalib: " + root + "/calib/"), std::string::npos) << "photographs read first";
       }},
      // ---- scanreport
      {"ScanreportModelPointsIsADirectory", Tool::Scanreport,
       [](const std::string &root) { makeDirs(root + "/output/" + scan::kModelPointsName); }, {}, 0,
       {"unreadable model file ROOT/output/model_points.ply: not found\n"}},
      {"ScanreportModelMeshIsAFifo", Tool::Scanreport,
       [](const std::string &root) {
         writeFile(root + "/output/" + scan::kModelPointsName, threePointPly());
         ASSERT_EQ(::mkfifo((root + "/output/" + scan::kModelMeshName).c_str(), 0644), 0);
       },
       {}, 0, {"unreadable model file ROOT/output/model_mesh.ply: not found\n", "model points        3"}},
      {"ScanreportTruthMeshIsAFifo", Tool::Scanreport,
       [](const std::string &root) {
         writeFile(root + "/output/" + scan::kModelPointsName, threePointPly());
         writeFile(root + "/output/" + scan::kModelMeshName, threePointPly());
         const std::string scene = root + "/truth/scene.txt";
         std::string text = readFile(scene);
         const size_t at = text.find("object builtin-horse\n");
         ASSERT_NE(at, std::string::npos);
         text.replace(at, std::strlen("object builtin-horse\n"), "object mesh\n");
         writeFile(scene, text);
         ASSERT_EQ(::mkfifo((root + "/truth/object.ply").c_str(), 0644), 0);
       },
       {}, 2, {"truth//object.ply: not found\n"}},
      {"ScanreportTruthCrossingsIsADirectory", Tool::Scanreport,
       [](const std::string &root) {
         const std::string path = root + "/truth/cam1_rot000_vertical.crs";
         ::unlink(path.c_str());
         makeDirs(path);
       },
       {}, 0, {"missing or unreadable truth file ROOT/truth/cam1_rot000_vertical.crs\n"}},
      {"ScanreportCorrespondenceFileIsAFifo", Tool::Scanreport,
       [](const std::string &root) {
         const std::string path = root + "/output/" + scan::correspondenceTextName(0);
         ::unlink(path.c_str());
         ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0);
       },
       {}, 0, {"correspondence file ROOT/output/correspondencia 000.txt not found\n"}},
      {"ScanreportNanAndInfPointsNotCounted", Tool::Scanreport,
       [](const std::string &root) {
         writeFile(root + "/output/" + scan::correspondenceTextName(30),
                   "nan nan nan\n0.000000 50.000000 0.000000 \ninf 0 0\n-inf 1 2\n");
       },
       {}, 0, {"3 lines of ROOT/output/correspondencia 030.txt have nan or inf coordinates: not counted as points\n"},
       Earlier::Kept,
       [](const std::string &, const RunResult &r) {
         EXPECT_NE(r.out.find("\n     030       1 "), std::string::npos) << r.out;
         EXPECT_EQ(r.out.find("nan"), std::string::npos) << r.out;
         EXPECT_EQ(r.out.find("inf"), std::string::npos) << r.out;
       }},
      {"ScanreportStepOfTheSceneNonsense", Tool::Scanreport,
       [](const std::string &root) {
         std::string scene = readFile(root + "/truth/scene.txt");
         scene.replace(scene.find("step_deg 30"), 11, "step_deg 1e308");
         writeFile(root + "/truth/scene.txt", scene);
       },
       {}, 2,
       {"unusable scene file ROOT/truth/scene.txt: --step must be a whole number of degrees from 1 to 360\n"},
       Earlier::Kept,
       [](const std::string &, const RunResult &r) { EXPECT_EQ(r.out, ""); }},
      // ---- stripecode's mask images
      {"MaskImageIsADirectory", Tool::MaskImages,
       [](const std::string &root) {
         makeDirs(root + "/run/" + scan::maskImageName({}, 1, 0, scan::Direction::Vertical));
       },
       {}, base::kExitIncomplete,
       {"Mask image not written. Cavalo Camera 1 Rotacao 000 Vertical Mask.bmp: Is a directory\n",
        "stripecode: 48 of 48 sets decoded, ", ", 1 mask images not written\n"}},
      {"LongestObjectNameWritesEveryImage", Tool::MaskImages,
       [](const std::string &root) {
         // The photographs renamed for an object word of 200 characters.
         for (const std::string &name : listDir(root + kPhotoDir)) {
           const std::string from = root + kPhotoDir + "/" + name;
           ASSERT_EQ(::rename(from.c_str(), (root + kPhotoDir + "/" + kLongObject + name.substr(6)).c_str()), 0);
         }
       },
       {"--object", kLongObject}, 0, {"stripecode: 48 of 48 sets decoded, "}, Earlier::Kept,
       [](const std::string &root, const RunResult &r) {
         EXPECT_EQ(r.out, "");
         EXPECT_EQ(r.err.find("mask images not written"), std::string::npos);
         const std::vector<std::string> written = listDir(root + "/run");
         EXPECT_EQ(written.size(), 96u);  // 48 stripe-code images and their masks, no temporary
         for (const std::string &name : written) EXPECT_EQ(name.compare(0, kLongObject.size(), kLongObject), 0);
       }},
      // ---- flag messages
      {"StereomatchMaxGapHuge", Tool::Stereomatch, [](const std::string &) {}, {"--dense", "--max-gap", "1e9"}, 2,
       {"stereomatch: --max-gap: expected a width in pixels above 0 and below 1e9, got 1e9\n"}},
      {"StereomatchRoundFitHuge", Tool::Stereomatch, [](const std::string &) {}, {"--dense", "--round-fit", "5e9"}, 2,
       {"stereomatch: --round-fit: expected 0 or a distance in mm above 0 and below 1e9, got 5e9\n"}},
      {"StereomatchOutlineReachNan", Tool::Stereomatch, [](const std::string &) {},
       {"--dense", "--outline-reach", "nan"}, 2,
       {"stereomatch: --outline-reach: expected a number of stripe widths above 0 and below 1e9, got nan\n"}},
      // ---- the demo
      {"DemoHelpDeletesNothing", Tool::Demo, [](const std::string &) {}, {"--help"}, 0,
       {"scripts/demo.sh [SCAN_DIR] [--force] [--no-build] [--dense] [scansim options...]\n"}},
      {"DemoHelpAmongScansimFlagsDeletesNothing", Tool::Demo, [](const std::string &) {},
       {"--noise", "2", "--help"}, 0, {"scripts/demo.sh --help\n"}},
      {"DemoRefusesAFolderItDidNotMake", Tool::Demo,
       [](const std::string &root) {
         ::unlink((root + "/scan/.stripescan-demo").c_str());
         makeDirs(root + "/scan/cavalo");
         writeFile(root + "/scan/cavalo/Cavalo Positivo 1 Camera 1 Rotacao 000 Vertical.bmp", "a photograph");
       },
       {"--no-build"}, 2, {"demo: ROOT/scan holds files the demo did not make (no .stripescan-demo file there)"}},
      {"DemoRefusesItsFolderWithAStrangerInIt", Tool::Demo,
       [](const std::string &root) { writeFile(root + "/scan/notes.txt", "mine\n"); }, {"--no-build"}, 2,
       {"demo: ROOT/scan holds files the demo did not make: notes.txt;"}},
      {"DemoBadScansimFlagChangesNothing", Tool::Demo, [](const std::string &) {}, {"--no-build", "--noise", "abc"}, 1,
       {"demo: scansim failed: nothing in ROOT/scan was changed\n"}},
      {"DemoForcedRunReplacesOnlyItsOwnOutputs", Tool::Demo,
       [](const std::string &root) {
         writeFile(root + "/scan/notes.txt", "mine\n");
         makeDirs(root + "/scan/.demo-new.Ab12Cd");  // a killed run's staging folder
       },
       {"--force", "--no-build", "--width", "320", "--height", "240", "--rotations", "2", "--step", "30"}, 0,
       {"accuracy table           ROOT/scan/report.txt\n"}, Earlier::Replaced,
       [](const std::string &root, const RunResult &) {
         EXPECT_EQ(readFile(root + "/scan/notes.txt"), "mine\n");
         EXPECT_NE(readFile(root + "/scan/report.txt").find("\n     all "), std::string::npos);
         EXPECT_TRUE(fileExists(root + "/scan/.stripescan-demo"));
         EXPECT_TRUE(fileExists(root + "/scan/output/" + scan::correspondenceTextName(30)));
         // The boundary run decodes no mask images.
         EXPECT_FALSE(fileExists(root + "/scan/transV0/" + scan::maskImageName({}, 1, 30, scan::Direction::Vertical)));
         for (const std::string &name : listDir(root + "/scan")) EXPECT_EQ(name.find(".demo-new."), std::string::npos);
       }},
      // --dense: the masks decoded beside the codes, and a point at (nearly)
      // every coded pixel instead of one at each boundary mark, so camera
      // 1's rotation has many more points than boundary marks.
      {"DemoDenseMakesItsModelOfDensePoints", Tool::Demo, [](const std::string &) {},
       {"--no-build", "--dense", "--width", "320", "--height", "240", "--rotations", "2", "--step", "30"}, 0,
       {"accuracy table           ROOT/scan/report.txt\n"}, Earlier::Replaced,
       [](const std::string &root, const RunResult &) {
         scan::ScanLayout layout;
         layout.rotations = 2;
         const std::string codes = root + "/scan/transV0/";
         EXPECT_TRUE(fileExists(codes + scan::maskImageName(layout, 1, 30, scan::Direction::Vertical)));
         const cv::Mat code = cv::imread(codes + scan::codeImageName(layout, 1, 30, scan::Direction::Vertical));
         ASSERT_FALSE(code.empty());
         std::vector<cv::Mat> channels;
         cv::split(code, channels);
         const int marks = cv::countNonZero(channels[2] == 255);
         ASSERT_GT(marks, 0);
         const std::string points = readFile(root + "/scan/output/" + scan::correspondenceTextName(30));
         const auto lines = std::count(points.begin(), points.end(), '\n');
         EXPECT_GT(lines, 3 * marks) << marks << " marks";
         EXPECT_NE(readFile(root + "/scan/report.txt").find("\nmodel mesh "), std::string::npos);
       }},
  };
  return cases;
}

class ToolBadInput : public ::testing::TestWithParam<ToolCase> {};

TEST_P(ToolBadInput, Run) {
  const ToolCase &c = GetParam();
  TempDir root;
  layOut(c.tool, root.path);
  c.spoil(root.path);
  if (HasFatalFailure()) return;
  const auto before = earlierOutputs(c.tool, root.path);

  const RunResult r = runTool(c, root.path);
  ASSERT_FALSE(r.timedOut) << "hung";
  EXPECT_EQ(r.exitCode, c.exitCode) << r.out << r.err;
  for (const std::string &line : c.lines) {
    const std::string expected = replaceRoot(line, root.path);
    EXPECT_TRUE(r.out.find(expected) != std::string::npos || r.err.find(expected) != std::string::npos)
        << expected << "\nstandard output:\n" << r.out << "\nstandard error:\n" << r.err;
  }
  const auto after = earlierOutputs(c.tool, root.path);
  if (c.earlier == Earlier::Kept) {
    EXPECT_TRUE(after == before) << "the earlier outputs changed";
  } else if (c.tool == Tool::Scancalib) {
    // All five replaced (the lens files with the other three), as one rig.
    EXPECT_EQ(after.size(), 5u);
    for (const auto &[name, text] : after) EXPECT_NE(text, "earlier\n") << name;
    EXPECT_EQ(readFile(root / "out/turntable.txt"), "0 0 0 0 1 0\n");
  } else {
    EXPECT_FALSE(after == before);
  }
  if (c.tool == Tool::Scancalib) {
    EXPECT_EQ(temporariesIn(root / "out"), std::vector<std::string>{});
  }
  if (c.check) c.check(root.path, r);
}

INSTANTIATE_TEST_SUITE_P(Reliability, ToolBadInput, ::testing::ValuesIn(toolCases()),
                         [](const ::testing::TestParamInfo<ToolCase> &info) { return info.param.name; });

// SIGTERM and SIGINT at random moments of scancalib's run leave the three
// files of the rig all earlier or all new, and no temporary.
TEST(Reliability, ScancalibInterruptedLeavesOneRig) {
  TempDir root;
  layOut(Tool::Scancalib, root.path);
  const std::vector<std::string> args = {root / "calib", root / "out"};
  // Signals fall within the shorter of two whole runs.
  auto runTime = std::chrono::microseconds::max();
  for (int i = 0; i < 2; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_EQ(runArgsAndSignal(SCANCALIB_EXE, args, root.path, {}, 0), 0);
    runTime = std::min(runTime, std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0));
  }
  const auto good = treeOf(root / "out");
  std::mt19937 random(27);
  int interrupted = 0;
  for (int trial = 0; trial < 10; ++trial) {
    for (const auto &[name, text] : good) writeFile(root / "out/" + name, "earlier\n");
    const int sig = trial % 2 ? SIGINT : SIGTERM;
    const auto delay = std::chrono::microseconds(random() % (runTime.count() + 1));
    const int status = runArgsAndSignal(SCANCALIB_EXE, args, root.path, delay, sig);
    EXPECT_TRUE(status == 0 || status == 128 + sig) << status;
    interrupted += status != 0;
    const auto now = treeOf(root / "out");
    bool allEarlier = true;
    for (const auto &[name, text] : now) allEarlier = allEarlier && text == "earlier\n";
    EXPECT_TRUE(allEarlier || now == good) << "trial " << trial;
    EXPECT_EQ(temporariesIn(root / "out"), std::vector<std::string>{}) << "trial " << trial;
  }
  EXPECT_GE(interrupted, 3);
}

}  // namespace
