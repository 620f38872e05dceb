// Whole-program runs of stripecode on small simulated scans in temporary
// directories: photographs in <tmp>/cavalo, the program run in <tmp>/run.
#include "stripecode/decoder_driver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include <unistd.h>

#include "stripecode/boundaries.h"
#include "image/image.h"
#include "scan/calibration_file.h"
#include "scan/layout.h"
#include "scan/lens_file.h"
#include "stripecode/preprocess.h"
#include "stripecode/sequences.h"
#include "stripecode/undistort.h"
#include "scan/stripe_mark.h"
#include "tests/support.h"

using tests::listDir;
using tests::makeDirs;
using tests::readFile;
using tests::runProgram;
using tests::RunResult;
using tests::TempDir;
using tests::writeFile;

namespace stripecode {

namespace {

const int kW = 64, kH = 48, kStripe = 12;

using Image = std::vector<unsigned char>;

// The four photographs of a set: stripes of the three-colour sequence, 12
// pixels wide, across x for vertical stripes and across y for horizontal
// ones, shifted by the set's index so that every set differs; shaded, with
// the negatives the complements of the patterns and a black border where
// nothing was lit.
std::map<scan::PhotoRole, Image> photographs(int index, const PhotoSet &set) {
  const std::vector<BcslStripe> &seq = bcslSequence(3);
  const std::vector<BcslColor> &palette = bcslPalette(3);
  std::map<scan::PhotoRole, Image> out;
  for (const scan::PhotoRole role : scan::kPhotoRoles) out[role].assign(std::size_t(kW) * kH * 3, 0);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      if (x < 3 || y >= kH - 5) continue;
      const int position = (set.horizontal ? y : x) + 5 * index;
      const BcslStripe &s = seq[(position / kStripe) % (seq.size() - 1)];
      const double shade = 0.6 + 0.4 * (x + y) / double(kW + kH);
      const BcslColor c[2] = {palette[s.color1 - 1], palette[s.color2 - 1]};
      for (int pattern = 0; pattern < 2; ++pattern) {
        const unsigned char rgb[3] = {c[pattern].r, c[pattern].g, c[pattern].b};
        unsigned char *pos = &out[scan::kPhotoRoles[2 * pattern]][(std::size_t(y) * kW + x) * 3];
        unsigned char *neg = &out[scan::kPhotoRoles[2 * pattern + 1]][(std::size_t(y) * kW + x) * 3];
        for (int ch = 0; ch < 3; ++ch) {
          pos[ch] = static_cast<unsigned char>(shade * rgb[ch]);
          neg[ch] = static_cast<unsigned char>(shade * (255 - rgb[ch]));
        }
      }
    }
  return out;
}

// The code image of a set computed straight from its photographs.
Image expectedCode(int index, const PhotoSet &set) {
  std::map<scan::PhotoRole, Image> p = photographs(index, set);
  BitMatrix *mask = bitMatrixCreate(kW, kH);
  buildMask(kW, kH, p[scan::PhotoRole::Negativo1].data(), 1, 1, mask);
  Image code(std::size_t(kW) * kH * 3);
  decodeBoundaries(p[scan::PhotoRole::Positivo1].data(), p[scan::PhotoRole::Negativo1].data(), p[scan::PhotoRole::Positivo2].data(), kW, kH, mask, code.data(),
                   3, set.horizontal);
  bitMatrixFree(mask);
  return code;
}

struct Scan {
  TempDir root;
  std::string run;
  Scan() {
    run = root / "run";
    makeDirs(run);
    makeDirs(root / scan::kPhotoFolder);
    const std::vector<PhotoSet> sets = photoSets();
    for (int i = 0; i < int(sets.size()); ++i)
      for (auto &[role, image] : photographs(i, sets[i]))
        EXPECT_TRUE(saveImage(photo(sets[i], role).c_str(), image.data(), kH, kW));
  }
  // Where the program (run in `run`) finds the photograph.
  std::string photo(const PhotoSet &set, scan::PhotoRole role) const {
    return run + "/" + photographPath(set, role);
  }
  RunResult start(const std::vector<std::string> &args = {}, const std::vector<std::string> &env = {}) const {
    return runProgram(STRIPECODE_EXE, args, run, 120.0, env);
  }
};

Image loadCode(const std::string &path) {
  unsigned char *pixels = nullptr;
  int h = 0, w = 0;
  Image image;
  if (loadImage(path.c_str(), pixels, h, w) && w == kW && h == kH) image.assign(pixels, pixels + std::size_t(w) * h * 3);
  std::free(pixels);
  return image;
}

std::vector<std::string> allNames() {
  std::vector<std::string> names;
  for (const PhotoSet &s : photoSets()) names.push_back(codeImageName(s));
  return names;
}

std::map<std::string, std::string> filesOf(const std::string &dir) {
  std::map<std::string, std::string> files;
  for (const std::string &name : listDir(dir)) files[name] = readFile(dir + "/" + name);
  return files;
}

TEST(StripecodeDriver, SetOrderAndNames) {
  const std::vector<PhotoSet> sets = photoSets();
  ASSERT_EQ(sets.size(), 48u);
  // The names themselves are scan/'s (tested there); here the order of the sets.
  const scan::ScanLayout L;
  const scan::Direction H = scan::Direction::Horizontal, V = scan::Direction::Vertical;
  EXPECT_EQ(codeImageName(sets[0]), scan::codeImageName(L, 1, 0, H));
  EXPECT_EQ(codeImageName(sets[1]), scan::codeImageName(L, 2, 0, H));
  EXPECT_EQ(codeImageName(sets[2]), scan::codeImageName(L, 1, 0, V));
  EXPECT_EQ(codeImageName(sets[3]), scan::codeImageName(L, 2, 0, V));
  EXPECT_EQ(codeImageName(sets[47]), scan::codeImageName(L, 2, 330, V));
  EXPECT_EQ(photographPath(sets[4], scan::PhotoRole::Negativo1), scan::photographPath(L, scan::PhotoRole::Negativo1, 1, 30, H));
  EXPECT_EQ(setLabel(sets[14]), scan::setLabel(1, 90, V));
  for (int i = 0; i < 48; ++i) {
    EXPECT_EQ(sets[i].angleDeg, 30 * (i / 4));
    EXPECT_EQ(sets[i].camera, 1 + i % 2);
    EXPECT_EQ(sets[i].horizontal, i % 4 < 2 ? 1 : 0);
  }
}

TEST(StripecodeProgram, FullRunWritesTheFortyEightImages) {
  Scan scan;
  const RunResult r = scan.start();
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "");
  std::vector<std::string> names = allNames();
  std::sort(names.begin(), names.end());
  EXPECT_EQ(listDir(scan.run), names);
  EXPECT_NE(r.err.find("[1/48] Camera 1 Rotacao 000 Horizontal\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("[48/48] Camera 2 Rotacao 330 Vertical\n"), std::string::npos) << r.err;
  const std::vector<PhotoSet> sets = photoSets();
  for (int i = 0; i < 48; ++i) {
    const Image code = loadCode(scan.run + "/" + codeImageName(sets[i]));
    const Image expected = expectedCode(i, sets[i]);
    EXPECT_TRUE(code == expected) << codeImageName(sets[i]);
    int marks = 0;
    for (std::size_t p = 0; p < code.size(); p += 3) marks += scan::isBoundaryMark(&code[p]);
    EXPECT_GT(marks, 20) << codeImageName(sets[i]);  // the fixture really has boundaries
  }
}

// --mask-images: the same code images, and beside each the set's mask of
// usable pixels (Negativo 1 not black), white where usable.
TEST(StripecodeProgram, MaskImagesBesideTheCodeImages) {
  Scan scan;
  const RunResult plain = scan.start();
  ASSERT_EQ(plain.exitCode, 0) << plain.err;
  const std::map<std::string, std::string> before = filesOf(scan.run);
  const RunResult r = scan.start({"--mask-images"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, plain.out);
  const std::map<std::string, std::string> after = filesOf(scan.run);
  EXPECT_EQ(after.size(), 96u);
  const std::vector<PhotoSet> sets = photoSets();
  for (int i = 0; i < int(sets.size()); ++i) {
    const PhotoSet &set = sets[i];
    EXPECT_TRUE(after.at(codeImageName(set)) == before.at(codeImageName(set))) << codeImageName(set);
    const std::string name = scan::maskImageName(scan::ScanLayout{}, set.camera, set.angleDeg,
                                                 set.horizontal ? scan::Direction::Horizontal : scan::Direction::Vertical);
    const Image mask = loadCode(scan.run + "/" + name);
    ASSERT_EQ(mask.size(), std::size_t(kW) * kH * 3) << name;
    std::map<scan::PhotoRole, Image> p = photographs(i, set);
    BitMatrix *expected = bitMatrixCreate(kW, kH);
    buildMask(kW, kH, p[scan::PhotoRole::Negativo1].data(), 1, 1, expected);
    int usable = 0, wrong = 0;
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) {
        const unsigned char *px = &mask[(std::size_t(y) * kW + x) * 3];
        const bool white = px[0] == 255 && px[1] == 255 && px[2] == 255, black = px[0] == 0 && px[1] == 0 && px[2] == 0;
        wrong += !(bitMatrixGet(expected, x, y) ? white : black);
        usable += white;
      }
    bitMatrixFree(expected);
    EXPECT_EQ(wrong, 0) << name;
    EXPECT_GT(usable, 0) << name;             // the fixture has usable pixels ...
    EXPECT_LT(usable, kW * kH) << name;       // ... and unusable ones
  }
}

TEST(StripecodeProgram, BlackNegativeGivesBlackImageAndNegativo2IsNotRead) {
  Scan scan;
  const RunResult full = scan.start();
  ASSERT_EQ(full.exitCode, 0);
  const std::map<std::string, std::string> before = filesOf(scan.run);

  const PhotoSet set = photoSets()[5];
  const Image black(std::size_t(kW) * kH * 3, 0);
  ASSERT_TRUE(saveImage(scan.photo(set, scan::PhotoRole::Negativo1).c_str(), black.data(), kH, kW));
  for (const PhotoSet &s : photoSets()) std::remove(scan.photo(s, scan::PhotoRole::Negativo2).c_str());
  const RunResult r = scan.start();
  ASSERT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, "");
  const std::map<std::string, std::string> after = filesOf(scan.run);
  ASSERT_EQ(after.size(), 48u);
  for (const auto &[name, bytes] : after) {
    if (name != codeImageName(set)) {
      EXPECT_TRUE(bytes == before.at(name)) << name;
    }
  }
  EXPECT_NE(before.at(codeImageName(set)), after.at(codeImageName(set)));
  EXPECT_TRUE(loadCode(scan.run + "/" + codeImageName(set)) == black);
}

// --subpixel precise writes the images decodeBoundariesPrecise makes from
// all four photographs, and skips (with its line) a set whose Negativo 2 is
// missing or of another size; the plain run never reads Negativo 2.
TEST(StripecodeProgram, PreciseCrossingReadsNegativo2) {
  Scan scan;
  const std::vector<PhotoSet> sets = photoSets();
  ASSERT_EQ(scan.start({"--subpixel", "precise"}).exitCode, 0);
  const std::map<std::string, std::string> precise = filesOf(scan.run);
  ASSERT_EQ(precise.size(), 48u);
  int moved = 0;
  for (int i = 0; i < int(sets.size()); ++i) {
    std::map<scan::PhotoRole, Image> p = photographs(i, sets[i]);
    BitMatrix *mask = bitMatrixCreate(kW, kH);
    buildMask(kW, kH, p[scan::PhotoRole::Negativo1].data(), 1, 1, mask);
    Image code(std::size_t(kW) * kH * 3);
    decodeBoundariesPrecise(p[scan::PhotoRole::Positivo1].data(), p[scan::PhotoRole::Negativo1].data(), p[scan::PhotoRole::Positivo2].data(),
                            p[scan::PhotoRole::Negativo2].data(), kW, kH, mask, code.data(), 3, sets[i].horizontal);
    bitMatrixFree(mask);
    const Image written = loadCode(scan.run + "/" + codeImageName(sets[i]));
    EXPECT_TRUE(written == code) << codeImageName(sets[i]);
    moved += written != expectedCode(i, sets[i]);
  }
  EXPECT_GT(moved, 0);  // the crossings are placed otherwise than by the plain rule

  const std::string path = scan.photo(sets[9], scan::PhotoRole::Negativo2);
  const Image narrow(std::size_t(32) * kH * 3, 200);
  ASSERT_TRUE(saveImage(path.c_str(), narrow.data(), kH, 32));
  std::remove(scan.photo(sets[3], scan::PhotoRole::Negativo2).c_str());
  for (const std::string &name : listDir(scan.run)) std::remove((scan.run + "/" + name).c_str());
  const RunResult r = scan.start({"--subpixel", "precise"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out,
            "Skipping Camera 2 Rotacao 000 Vertical: cannot load ../cavalo/Cavalo Negativo 2 Camera 2 Rotacao 000 "
            "Vertical.bmp\n"
            "Skipping Camera 2 Rotacao 060 Horizontal: photographs differ in size (Negativo 1 64x48, Positivo 1 "
            "64x48, Positivo 2 64x48, Negativo 2 32x48)\n");
  EXPECT_EQ(filesOf(scan.run).size(), 46u);
  // Without the flag nothing of Negativo 2 matters.
  const RunResult plain = scan.start();
  EXPECT_EQ(plain.exitCode, 0);
  EXPECT_EQ(plain.out, "");
  EXPECT_EQ(scan.start({"--subpixel", "exact"}).exitCode, 2);
}

// A photograph that can't be loaded or has another size skips its set: one
// line on standard output, no image, and the following sets as before.
TEST(StripecodeProgram, BadPhotographSkipsOnlyItsSet) {
  Scan scan;
  const RunResult full = scan.start();
  ASSERT_EQ(full.exitCode, 0);
  const std::map<std::string, std::string> reference = filesOf(scan.run);
  const std::vector<PhotoSet> sets = photoSets();

  struct Case {
    int set;
    scan::PhotoRole role;
    const char *damage;  // "missing", "garbage" or "small"
    std::string message;
  };
  const std::vector<Case> cases{
      {14, scan::PhotoRole::Positivo1, "missing",
       "Skipping Camera 1 Rotacao 090 Vertical: cannot load ../cavalo/Cavalo Positivo 1 Camera 1 Rotacao 090 "
       "Vertical.bmp\n"},
      {0, scan::PhotoRole::Negativo1, "missing",
       "Skipping Camera 1 Rotacao 000 Horizontal: cannot load ../cavalo/Cavalo Negativo 1 Camera 1 Rotacao 000 "
       "Horizontal.bmp\n"},
      {47, scan::PhotoRole::Positivo2, "garbage",
       "Skipping Camera 2 Rotacao 330 Vertical: cannot load ../cavalo/Cavalo Positivo 2 Camera 2 Rotacao 330 "
       "Vertical.bmp\n"},
      {21, scan::PhotoRole::Positivo2, "small",
       "Skipping Camera 2 Rotacao 150 Horizontal: photographs differ in size (Negativo 1 64x48, Positivo 1 64x48, "
       "Positivo 2 32x48)\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.message);
    for (const std::string &name : listDir(scan.run)) std::remove((scan.run + "/" + name).c_str());
    const std::string path = scan.photo(sets[c.set], c.role);
    const std::string original = readFile(path);
    if (std::string(c.damage) == "missing") std::remove(path.c_str());
    if (std::string(c.damage) == "garbage") writeFile(path, "BM this is no picture");
    if (std::string(c.damage) == "small") {
      const Image narrow(std::size_t(32) * kH * 3, 200);
      ASSERT_TRUE(saveImage(path.c_str(), narrow.data(), kH, 32));
    }
    const RunResult r = scan.start();
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, c.message);
    const std::map<std::string, std::string> files = filesOf(scan.run);
    EXPECT_EQ(files.size(), 47u);
    EXPECT_EQ(files.count(codeImageName(sets[c.set])), 0u);
    for (const auto &[name, bytes] : files) EXPECT_TRUE(bytes == reference.at(name)) << name;
    writeFile(path, original);
  }
}

// The thread count changes neither a byte of the images nor the messages or
// their order, including the image layer's messages.
TEST(StripecodeProgram, SerialAndParallelRunsAgree) {
  Scan scan;
  const std::vector<PhotoSet> sets = photoSets();
  std::remove(scan.photo(sets[3], scan::PhotoRole::Positivo1).c_str());
  std::remove(scan.photo(sets[30], scan::PhotoRole::Negativo1).c_str());
  std::remove(scan.photo(sets[31], scan::PhotoRole::Positivo2).c_str());
  // A directory where an image should go: the save fails with a message.
  makeDirs(scan.run + "/" + codeImageName(sets[17]));

  struct Run {
    std::vector<std::string> args, env;
  };
  const std::vector<Run> runs{{{"--threads", "1"}, {}}, {{"--threads", "4"}, {}}, {{}, {"STRIPECODE_THREADS=3"}},
                              {{"--threads", "48"}, {"STRIPECODE_THREADS=1"}}, {{}, {}}};
  std::string serialOut;
  std::map<std::string, std::string> serialFiles;
  for (std::size_t i = 0; i < runs.size(); ++i) {
    for (const std::string &name : listDir(scan.run)) {
      if (name != codeImageName(sets[17])) std::remove((scan.run + "/" + name).c_str());
    }
    const RunResult r = scan.start(runs[i].args, runs[i].env);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::map<std::string, std::string> files = filesOf(scan.run);
    if (i == 0) {
      serialOut = r.out;
      serialFiles = files;
      EXPECT_EQ(files.size(), 48u - 4u + 1u);  // 44 images and the directory
      const std::string skip = "Skipping Camera 2 Rotacao 000 Vertical: cannot load ";
      ASSERT_EQ(r.out.compare(0, skip.size(), skip), 0) << r.out;
      EXPECT_NE(r.out.find("\nError writing BMP file. Cavalo Camera 2 Rotacao 120 Horizontal.bmp\nSkipping "
                           "Camera 1 Rotacao 210 Vertical: cannot load"),
                std::string::npos)
          << r.out;
      EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 4);
    } else {
      EXPECT_EQ(r.out, serialOut) << i;
      EXPECT_TRUE(files == serialFiles) << i;
    }
  }
}

// Runs f with the working directory set to dir, then goes back.
template <typename F>
void inDirectory(const std::string &dir, F f) {
  char here[4096];
  ASSERT_NE(::getcwd(here, sizeof here), nullptr);
  ASSERT_EQ(::chdir(dir.c_str()), 0);
  f();
  ASSERT_EQ(::chdir(here), 0);
}

// One worker's workspace carried from set to set -- through sets whose
// photographs grow and shrink, every mask rule and crossing method -- with
// helper threads splitting the loads, the mask and the boundary lines: each
// set gives exactly what a fresh, single-threaded decodeSet gives (files,
// messages, counts).
TEST(StripecodeDriver, AReusedWorkspaceAndHelpersDecodeAsAFreshSerialSet) {
  Scan scan;
  const std::vector<PhotoSet> sets = photoSets();
  // Set 1 larger (97 x 53: its photographs tiled, black borders and all, so
  // that mask bands don't start on byte boundaries), set 2 missing a photograph.
  std::map<scan::PhotoRole, Image> small = photographs(1, sets[1]);
  for (const scan::PhotoRole role : scan::kPhotoRoles) {
    Image large(97 * 53 * 3);
    for (int y = 0; y < 53; ++y)
      for (int x = 0; x < 97; ++x)
        std::memcpy(&large[(std::size_t(y) * 97 + x) * 3], &small[role][(std::size_t(y % kH) * kW + x % kW) * 3], 3);
    ASSERT_TRUE(saveImage(scan.photo(sets[1], role).c_str(), large.data(), 53, 97));
  }
  std::remove(scan.photo(sets[2], scan::PhotoRole::Positivo2).c_str());
  struct Case {
    const char *what;
    DecoderOptions options;
  };
  std::vector<Case> cases(4);
  cases[0].what = "default";
  cases[1].what = "contrast mask, mask images";
  cases[1].options.mask = MaskRule::Contrast;
  cases[1].options.maskImages = true;
  cases[2].what = "precise crossing";
  cases[2].options.subpixel = DecoderOptions::Subpixel::Precise;
  cases[3].what = "fixed contrast";
  cases[3].options.mask = MaskRule::Contrast;
  cases[3].options.minContrast = 40;
  inDirectory(scan.run, [&] {
    for (const int helpers : {1, 2, 3, 7}) {
      SetWorkspace workspace;
      for (const Case &c : cases)
        for (int i : {0, 1, 2, 3, 0, 6}) {
          SCOPED_TRACE(testing::Message() << c.what << ", set " << i << ", " << helpers << " helpers");
          const SetResult fresh = decodeSet(sets[i], c.options);
          const std::map<std::string, std::string> freshFiles = filesOf(".");
          for (const std::string &name : listDir(".")) std::remove(name.c_str());
          const SetResult reused = decodeSet(sets[i], c.options, workspace, helpers);
          EXPECT_EQ(reused.messages, fresh.messages);
          EXPECT_EQ(reused.written, fresh.written);
          EXPECT_EQ(reused.marks, fresh.marks);
          EXPECT_EQ(reused.contrast, fresh.contrast);
          EXPECT_TRUE(filesOf(".") == freshFiles);
          EXPECT_EQ(fresh.written, i != 2);
          if (i != 2) {
            EXPECT_GT(fresh.marks, 50);
          }
          for (const std::string &name : listDir(".")) std::remove(name.c_str());
        }
    }
  });
}

// A set whose photographs mix formats -- one of them a PNG (read red first
// through the codec library), the others 24-bit BMP files (kept blue first,
// the patterns only in their lit rows) -- decodes to the code image of its
// pictures, by both mask rules, in a workspace that decoded other sets before.
TEST(StripecodeDriver, ASetThatMixesFormatsDecodesAsItsPictures) {
  Scan scan;
  const std::vector<PhotoSet> sets = photoSets();
  DecoderOptions contrast;
  contrast.mask = MaskRule::Contrast;
  contrast.minContrast = 40;
  for (const scan::PhotoRole odd : {scan::PhotoRole::Negativo1, scan::PhotoRole::Positivo1, scan::PhotoRole::Positivo2})
    for (const int set : {0, 2}) {
      std::map<scan::PhotoRole, Image> photos = photographs(set, sets[set]);
      std::string why;
      ASSERT_TRUE(savePng(scan.photo(sets[set], odd).c_str(), photos[odd].data(), kH, kW, &why)) << why;
      for (const DecoderOptions &options : {DecoderOptions(), contrast}) {
        SCOPED_TRACE(testing::Message() << scan::roleName(odd) << " a PNG, set " << set << ", mask rule "
                                        << int(options.mask));
        // The expected code image, from the pictures in memory.
        BitMatrix *mask = bitMatrixCreate(kW, kH);
        std::vector<unsigned char> scratch(std::size_t(kW) * kH * 2);
        if (options.mask == MaskRule::Contrast)
          buildContrastMaskInOnePass(kW, kH, photos[scan::PhotoRole::Positivo1].data(),
                                     photos[scan::PhotoRole::Negativo1].data(), options.minContrast, scratch.data(),
                                     mask);
        else
          buildMask(kW, kH, photos[scan::PhotoRole::Negativo1].data(), 1, 1, mask);
        Image expected(std::size_t(kW) * kH * 3);
        decodeBoundaries(photos[scan::PhotoRole::Positivo1].data(), photos[scan::PhotoRole::Negativo1].data(),
                         photos[scan::PhotoRole::Positivo2].data(), kW, kH, mask, expected.data(), 3,
                         sets[set].horizontal);
        bitMatrixFree(mask);
        inDirectory(scan.run, [&] {
          SetWorkspace workspace;
          ASSERT_TRUE(decodeSet(sets[4], options, workspace, 1).written);
          const SetResult result = decodeSet(sets[set], options, workspace, 1);
          ASSERT_TRUE(result.written) << result.messages;
          EXPECT_GT(result.marks, 20);
          EXPECT_TRUE(loadCode(codeImageName(sets[set])) == expected);
          for (const std::string &name : listDir(".")) std::remove(name.c_str());
        });
      }
      ASSERT_TRUE(saveImage(scan.photo(sets[set], odd).c_str(), photos[odd].data(), kH, kW));
    }
}

// Of Positivo 1 and 2 the default decoding reads only the rows where
// Negativo 1 lights a pixel.  Negativo 1 lit in one band of rows (at the
// bottom, at the top, one row, none; rows of 61 pixels, padded in the file
// and not on mask byte boundaries), decoded by a workspace whose blocks hold
// the photographs of a larger set: the code image is the one decoded from
// the whole photographs in memory, so every row the decoding reads was read
// from the files, at every helper count.
TEST(StripecodeDriver, OnlyTheLitRowsOfThePatternsAreReadAndTheyAreEnough) {
  Scan scan;
  const std::vector<PhotoSet> sets = photoSets();
  const int w = 61, h = 37;
  struct Band {
    int first, end;
  };
  for (const int set : {0, 2})  // horizontal stripes, scanned along columns; vertical, along rows
  for (const Band band : {Band{0, h}, Band{0, 1}, Band{h - 1, h}, Band{0, 9}, Band{7, 8}, Band{10, 29}, Band{h - 9, h},
                          Band{0, 0}}) {
    std::map<scan::PhotoRole, Image> photos = photographs(set, sets[set]), cut;
    for (const scan::PhotoRole role : scan::kPhotoRoles) {
      cut[role].resize(std::size_t(w) * h * 3);
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
          std::memcpy(&cut[role][(std::size_t(y) * w + x) * 3], &photos[role][(std::size_t(y) * kW + x) * 3], 3);
    }
    // Every pixel of Negativo 1 lit (at least 40) inside the band, black outside.
    Image &negative = cut[scan::PhotoRole::Negativo1];
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        for (int c = 0; c < 3; ++c) {
          unsigned char &v = negative[(std::size_t(y) * w + x) * 3 + std::size_t(c)];
          v = y >= band.first && y < band.end ? static_cast<unsigned char>(std::max<int>(v, 40)) : 0;
        }
    for (const scan::PhotoRole role : scan::kPhotoRoles)
      ASSERT_TRUE(saveImage(scan.photo(sets[set], role).c_str(), cut[role].data(), h, w));
    BitMatrix *mask = bitMatrixCreate(w, h);
    buildMask(w, h, negative.data(), 1, 1, mask);
    Image expected(std::size_t(w) * h * 3);
    decodeBoundaries(cut[scan::PhotoRole::Positivo1].data(), negative.data(), cut[scan::PhotoRole::Positivo2].data(),
                     w, h, mask, expected.data(), 3, sets[set].horizontal);
    bitMatrixFree(mask);
    long expectedMarks = 0;
    for (std::size_t p = 0; p < expected.size(); p += 3) expectedMarks += scan::isBoundaryMark(&expected[p]);
    // The fixture has boundaries: along every lit row, across the whole height.
    if (!sets[set].horizontal || band.end - band.first == h) {
      EXPECT_EQ(expectedMarks > 0, band.end > band.first);
    }
    inDirectory(scan.run, [&] {
      for (const int helpers : {1, 3}) {
        SCOPED_TRACE(testing::Message() << "set " << set << ", rows " << band.first << ".." << band.end << ", "
                                        << helpers << " helpers");
        SetWorkspace workspace;
        ASSERT_TRUE(decodeSet(sets[4], DecoderOptions(), workspace, helpers).written);  // 64 x 48, stripes across
        const SetResult result = decodeSet(sets[set], DecoderOptions(), workspace, helpers);
        ASSERT_TRUE(result.written) << result.messages;
        EXPECT_EQ(result.messages, "");
        EXPECT_EQ(result.marks, expectedMarks);
        unsigned char *pixels = nullptr;
        int ch = 0, cw = 0;
        ASSERT_TRUE(loadImage(codeImageName(sets[set]).c_str(), pixels, ch, cw));
        ASSERT_EQ(cw, w);
        ASSERT_EQ(ch, h);
        EXPECT_TRUE(Image(pixels, pixels + expected.size()) == expected);
        std::free(pixels);
        for (const std::string &name : listDir(".")) std::remove(name.c_str());
      }
    });
  }
}

// Through a lens on each camera (barrel on camera 1, pincushion on camera
// 2), a set decodes to the code image of the same photographs undistorted
// whole beforehand and decoded without lens files: undoing Negativo 1 only in
// its lit tiles and Positivo 1 and 2 only at the usable pixels changes
// nothing the decoder reads, with the mask images too.
TEST(StripecodeDriver, ALensIsUndoneAsIfThePhotographsWereUndistortedFirst) {
  Scan bent, undone;
  const std::vector<PhotoSet> sets = photoSets();
  const double k1[2] = {-0.25, 0.3}, k2[2] = {0.1, 0.05};
  LensSetup lenses;
  for (int c = 0; c < 2; ++c) {
    geometry::Camera cam;
    cam.pinhole = geometry::centredPinhole(50, kW, kH);
    ASSERT_TRUE(scan::writeCalibrationFile(bent.run + "/" + scan::calibrationName(c + 1), cam).ok);
    geometry::Lens lens = geometry::idealLens(cam.pinhole);
    lens.k1 = k1[c];
    lens.k2 = k2[c];
    ASSERT_TRUE(scan::writeLensFile(bent.run + "/" + scan::lensName(c + 1), lens).ok);
  }
  inDirectory(bent.run, [&] { ASSERT_TRUE(loadLenses(&lenses, 2)); });
  ASSERT_TRUE(lenses.camera[0].active && lenses.camera[1].active);
  // The undistorted photographs, undone whole, in the second scan.
  for (int i = 0; i < 4; ++i)
    for (const scan::PhotoRole role : scan::kPhotoRoles) {
      unsigned char *pixels = nullptr;
      int h = 0, w = 0;
      ASSERT_TRUE(loadImage(bent.photo(sets[i], role).c_str(), pixels, h, w));
      Image whole(std::size_t(w) * h * 3);
      ASSERT_TRUE(undistortRows(lenses.camera[sets[i].camera - 1], pixels, whole.data(), w, h, 0, h));
      std::free(pixels);
      ASSERT_TRUE(saveImage(undone.photo(sets[i], role).c_str(), whole.data(), h, w));
    }
  for (const bool maskImages : {false, true}) {
    DecoderOptions withLens, without;
    withLens.lenses = &lenses;
    withLens.maskImages = without.maskImages = maskImages;
    for (int i = 0; i < 4; ++i) {
      SCOPED_TRACE(testing::Message() << "set " << i << (maskImages ? ", mask images" : ""));
      SetResult a, b;
      inDirectory(bent.run, [&] { a = decodeSet(sets[i], withLens); });
      inDirectory(undone.run, [&] { b = decodeSet(sets[i], without); });
      ASSERT_TRUE(a.written && b.written) << a.messages << b.messages;
      EXPECT_EQ(a.marks, b.marks);
      EXPECT_GT(a.marks, 20);
      EXPECT_EQ(readFile(bent.run + "/" + codeImageName(sets[i])), readFile(undone.run + "/" + codeImageName(sets[i])));
      if (maskImages) {
        const std::string mask = scan::maskImageName({}, sets[i].camera, sets[i].angleDeg,
                                                     sets[i].horizontal ? scan::Direction::Horizontal
                                                                        : scan::Direction::Vertical);
        EXPECT_EQ(readFile(bent.run + "/" + mask).size(), std::size_t(kW) * kH * 3 + 54);
        EXPECT_EQ(readFile(bent.run + "/" + mask), readFile(undone.run + "/" + mask));
      }
    }
  }
}

TEST(StripecodeProgram, BadThreadSettings) {
  Scan scan;
  for (const char *bad : {"0", "-2", "many"}) {
    const RunResult r = scan.start({"--threads", bad});
    EXPECT_NE(r.exitCode, 0) << bad;
    EXPECT_EQ(r.out.find("Skipping"), std::string::npos);
    EXPECT_TRUE(listDir(scan.run).empty()) << bad;
  }
  const RunResult r = scan.start({}, {"STRIPECODE_THREADS=lots"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("ignoring STRIPECODE_THREADS=\"lots\""), std::string::npos) << r.err;
  EXPECT_EQ(listDir(scan.run).size(), 48u);
}

// A hand-made set photographed by a noisy camera: stripes of the sequence in
// a rectangle, dim in its lower rows and bright in its upper ones, on a black
// background; every photograph carries its own Gaussian noise of 3 grey
// levels.  Only camera 1's vertical set of rotation 000 exists.
struct NoisySet {
  static constexpr int kW = 240, kH = 60, kStripe = 12;
  static constexpr int kX0 = 24, kX1 = kX0 + 17 * kStripe, kY0 = 8, kY1 = 52, kDimRows = 30;
  TempDir root;
  std::string run;
  NoisySet() {
    run = root / "run";
    makeDirs(run);
    makeDirs(root / "cavalo");
    const std::vector<BcslStripe> &seq = bcslSequence(3);
    const std::vector<BcslColor> &palette = bcslPalette(3);
    std::mt19937 rng(7);
    std::normal_distribution<double> noise(0.0, 3.0);
    const PhotoSet set = photoSets()[2];  // camera 1, rotation 000, vertical
    for (int role = 0; role < 4; ++role) {
      Image image(std::size_t(kW) * kH * 3);
      for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
          double rgb[3] = {0, 0, 0};
          if (x >= kX0 && x < kX1 && y >= kY0 && y < kY1) {
            const BcslStripe &stripe = seq[(x - kX0) / kStripe];
            const BcslColor c = palette[(role < 2 ? stripe.color1 : stripe.color2) - 1];
            const double shade = y < kDimRows ? 0.2 : 0.85;
            const bool negative = role % 2 == 1;
            const unsigned char v[3] = {c.r, c.g, c.b};
            for (int ch = 0; ch < 3; ++ch) rgb[ch] = shade * (negative ? 255 - v[ch] : v[ch]);
          }
          for (int ch = 0; ch < 3; ++ch)
            image[(std::size_t(y) * kW + x) * 3 + ch] =
                static_cast<unsigned char>(std::clamp(std::lround(rgb[ch] + noise(rng)), 0L, 255L));
        }
      EXPECT_TRUE(saveImage((run + "/" + photographPath(set, scan::kPhotoRoles[role])).c_str(), image.data(), kH, kW));
    }
  }
  // Runs stripecode on the one rotation and returns the set's code image.
  Image decode(std::vector<std::string> args, RunResult &r) const {
    args.insert(args.end(), {"--rotations", "1"});
    r = runProgram(STRIPECODE_EXE, args, run, 120.0);
    unsigned char *pixels = nullptr;
    int h = 0, w = 0;
    Image image;
    if (loadImage((run + "/" + codeImageName(photoSets()[2])).c_str(), pixels, h, w) && w == kW && h == kH)
      image.assign(pixels, pixels + std::size_t(w) * h * 3);
    std::free(pixels);
    return image;
  }
  // Boundary k lies between the last pixel of stripe k and the first of
  // stripe k + 1; it is marked on that last pixel with code k when both its
  // colour samples (10 pixels before and after) lie in the rectangle.
  static int expectedCode(int x, int y) {
    if (y < kY0 || y >= kY1) return -1;
    const int k = (x + 1 - kX0) / kStripe - 1;
    if ((x + 1 - kX0) % kStripe != 0 || k < 0 || x - kSampleOffset < kX0 || x + kSampleOffset >= kX1) return -1;
    return k;
  }
};

TEST(StripecodeContrastMask, NoisyBackgroundStaysOutDimStripesStayIn) {
  NoisySet set;
  RunResult r;
  const Image code = set.decode({"--mask", "contrast"}, r);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  ASSERT_FALSE(code.empty()) << r.out << r.err;
  // The threshold found lies between the background noise and the dim
  // stripes (51): past twice the σ of the noise of a difference of two
  // photographs (4.2 grey levels); the few noise pixels above it make no
  // mark (none wrong, below).
  int threshold = 0;
  const std::size_t at = r.err.find("[3/4] Camera 1 Rotacao 000 Vertical (contrast >= ");
  ASSERT_NE(at, std::string::npos) << r.err;
  threshold = std::atoi(r.err.c_str() + at + std::strlen("[3/4] Camera 1 Rotacao 000 Vertical (contrast >= "));
  EXPECT_GT(threshold, 8);
  EXPECT_LT(threshold, 45);
  long wrong = 0, dimMarks = 0;
  for (int y = 0; y < NoisySet::kH; ++y)
    for (int x = 0; x < NoisySet::kW; ++x) {
      const unsigned char *p = &code[(std::size_t(y) * NoisySet::kW + x) * 3];
      const int k = NoisySet::expectedCode(x, y);
      const bool right = k >= 0 ? scan::isBoundaryMark(p) && scan::markCode(p) == k && scan::markHundredths(p) <= 100
                                : scan::isEmptyMark(p);
      wrong += !right;
      dimMarks += k >= 0 && y < NoisySet::kDimRows && right;
    }
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(dimMarks, 16L * (NoisySet::kDimRows - NoisySet::kY0));  // 16 boundaries in every dim row
}

TEST(StripecodeContrastMask, TheDefaultMaskAndAThresholdByHand) {
  NoisySet set;
  // Today's mask takes the noisy background in and marks it.
  RunResult r;
  const Image byNegative = set.decode({}, r);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  ASSERT_FALSE(byNegative.empty());
  long outside = 0;
  for (int y = 0; y < NoisySet::kH; ++y)
    for (int x = 0; x < NoisySet::kW; ++x)
      if (NoisySet::expectedCode(x, y) < 0) outside += byNegative[(std::size_t(y) * NoisySet::kW + x) * 3 + 2] != 0;
  EXPECT_GT(outside, 100);

  // A threshold above the dim stripes' contrast leaves only the bright rows.
  const Image byHand = set.decode({"--mask", "contrast", "--min-contrast", "80"}, r);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  ASSERT_FALSE(byHand.empty());
  EXPECT_NE(r.err.find("[3/4] Camera 1 Rotacao 000 Vertical (contrast >= 80)"), std::string::npos) << r.err;
  long dim = 0, bright = 0;
  for (int y = 0; y < NoisySet::kH; ++y)
    for (int x = 0; x < NoisySet::kW; ++x)
      if (byHand[(std::size_t(y) * NoisySet::kW + x) * 3] == 255) (y < NoisySet::kDimRows ? dim : bright)++;
  EXPECT_EQ(dim, 0);
  EXPECT_EQ(bright, 16L * (NoisySet::kY1 - NoisySet::kDimRows));

  // --min-contrast needs the contrast rule, and a value in 1..255.
  for (const std::vector<std::string> &bad : std::vector<std::vector<std::string>>{
           {"--min-contrast", "20"}, {"--mask", "negative", "--min-contrast", "20"}, {"--mask", "contrast", "--min-contrast", "0"},
           {"--mask", "contrast", "--min-contrast", "256"}, {"--mask", "luminance"}}) {
    const RunResult b = runProgram(STRIPECODE_EXE, bad, set.run, 60.0);
    EXPECT_EQ(b.exitCode, 2) << bad.back();
    EXPECT_NE(b.err.find("Try 'stripecode --help' for more.\n"), std::string::npos) << b.err;
  }
}

// The options' own check holds settings made any way to the flags' rules,
// naming the setting; the defaults pass, and the program refuses a
// --min-contrast without the contrast rule in the check's words.
TEST(StripecodeOptions, CheckNamesTheSettingThatDoesNotHold) {
  EXPECT_TRUE(DecoderOptions{}.check());
  const struct {
    int colors;
    MaskRule mask;
    int minContrast;
    const char *reason;  // empty: accepted
  } rows[] = {
      {4, MaskRule::Contrast, 1, ""},
      {6, MaskRule::Contrast, 255, ""},
      {3, MaskRule::Negative, 0, ""},
      {5, MaskRule::Negative, 0, "colors: expected 3, 4 or 6 projected colours, got 5"},
      {3, MaskRule::Contrast, 256, "--min-contrast: expected 1..255 (or 0: found per set), got 256"},
      {3, MaskRule::Contrast, -1, "--min-contrast: expected 1..255 (or 0: found per set), got -1"},
      {3, MaskRule::Negative, 20, "--min-contrast: needs --mask contrast"},
  };
  for (const auto &row : rows) {
    DecoderOptions o;
    o.colors = row.colors;
    o.mask = row.mask;
    o.minContrast = row.minContrast;
    const base::Status s = o.check();
    EXPECT_EQ(s.ok, std::string(row.reason).empty()) << row.reason;
    EXPECT_EQ(s.reason, row.reason);
  }
  TempDir dir;
  const RunResult r = runProgram(STRIPECODE_EXE, {"--min-contrast", "20"}, dir.path, 60.0);
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_EQ(r.err, "stripecode: --min-contrast: needs --mask contrast\nTry 'stripecode --help' for more.\n");
}

}  // namespace

}  // namespace stripecode
