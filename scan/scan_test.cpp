// The scan's formats: names, the stripe-code mark, the calibration and
// turntable files (written, read back, refused when spoilt).
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include <sstream>
#include <sys/stat.h>

#include "scan/board_file.h"
#include "scan/calibration_file.h"
#include "scan/layout.h"
#include "scan/lens_file.h"
#include "scan/number_file.h"
#include "scan/stripe_mark.h"
#include "tests/support.h"
#include "scan/turntable.h"

namespace {

// A spoilt file, and the reason its reader must give.
struct RefusedFile {
  // Serves as the file name and as the label of a failed check, so names must differ within one
  // folder.
  const char *name;
  const char *text;  // null: no file
  const char *reason;
};

// Writes each case into `dir` and checks that `read` refuses it with its reason.
template <size_t N, typename Reader>
void expectRefusals(const tests::TempDir &dir, const RefusedFile (&cases)[N], Reader read) {
  for (const RefusedFile &k : cases) {
    const std::string path = dir / (std::string(k.name) + ".txt");
    if (k.text) tests::writeFile(path, k.text);
    const auto bad = read(path);
    EXPECT_FALSE(bad) << k.name;
    EXPECT_EQ(bad.reason(), k.reason) << k.name;
  }
}

// The expected names are written out in full, so a change to a folder constant or a format string
// fails here, even if the writing and the reading side change together.
TEST(ScanLayout, NamesOfTheDefaultAndOfAnotherScan) {
  const scan::ScanLayout def;
  EXPECT_EQ(scan::photographPath(def, scan::PhotoRole::Negativo1, 2, 30, scan::Direction::Horizontal),
            "../cavalo/Cavalo Negativo 1 Camera 2 Rotacao 030 Horizontal.bmp");
  EXPECT_EQ(scan::codeImagePath(def, 1, 330, scan::Direction::Vertical),
            "../transV0/Cavalo Camera 1 Rotacao 330 Vertical.bmp");
  EXPECT_EQ(scan::correspondenceTextName(0), "correspondencia 000.txt");
  EXPECT_EQ(scan::calibrationPath(2), "../transV0/cam2.txt");
  EXPECT_EQ(scan::turntablePath(), "../transV0/turntable.txt");
  EXPECT_EQ(scan::lensName(1), "lens1.txt");
  EXPECT_EQ(scan::lensPath(2), "../transV0/lens2.txt");
  EXPECT_EQ(def.anglesDeg().size(), 12u);
  // Twelve angles starting at 0 end at 11 x 30 = 330.
  EXPECT_EQ(def.anglesDeg().back(), 330);

  // The members are filled in declaration order: object word, rotations, step.
  const scan::ScanLayout other{"Vaso", 4, 90};
  EXPECT_EQ(other.anglesDeg(), (std::vector<int>{0, 90, 180, 270}));
  EXPECT_EQ(scan::codeImageName(other, 2, 270, scan::Direction::Horizontal), "Vaso Camera 2 Rotacao 270 Horizontal.bmp");
  EXPECT_EQ(scan::maskImageName(other, 1, 90, scan::Direction::Vertical), "Vaso Camera 1 Rotacao 090 Vertical Mask.bmp");
  EXPECT_EQ(scan::maskImagePath(def, 2, 0, scan::Direction::Vertical),
            "../transV0/Cavalo Camera 2 Rotacao 000 Vertical Mask.bmp");
}

// A step read as a number keeps its value only when it is whole and within a
// turn either way; anything else becomes the 0 that checkLayout refuses.
TEST(ScanLayout, StepReadAsANumber) {
  const struct {
    double given;
    int held;
  } rows[] = {{30, 30},   {360, 360}, {-90, -90}, {0, 0},        {30.5, 0},         {361, 0},
              {-361, 0},  {1e308, 0}, {1e-9, 0},  {INFINITY, 0}, {std::nan(""), 0}};
  for (const auto &row : rows) EXPECT_EQ(scan::wholeStepDeg(row.given), row.held) << row.given;
  EXPECT_TRUE(scan::checkLayout(scan::ScanLayout{"Cavalo", 12, scan::wholeStepDeg(30)}));
  EXPECT_EQ(scan::checkLayout(scan::ScanLayout{"Cavalo", 12, scan::wholeStepDeg(30.5)}).reason,
            "--step must be a whole number of degrees from 1 to 360");
  EXPECT_EQ(scan::ScanLayout{}.angleDeg(11), 330);
  EXPECT_EQ((scan::ScanLayout{"Vaso", 4, 90}.angleDeg(3)), 270);
}

// Poses are padded to two digits and angles to three: 15 is "15" as a pose but "015" as an angle.
TEST(ScanLayout, CalibrationPhotographNames) {
  EXPECT_EQ(scan::boardPhotoName(2, 7), "Board Camera 2 Pose 07.bmp");
  EXPECT_EQ(scan::boardPhotoName(1, 15), "Board Camera 1 Pose 15.bmp");
  EXPECT_EQ(scan::turntablePhotoName(1, 15), "Turntable Camera 1 Rotacao 015.bmp");
  EXPECT_EQ(scan::turntablePhotoName(2, 345), "Turntable Camera 2 Rotacao 345.bmp");
  EXPECT_STREQ(scan::kBoardDescriptionName, "board.txt");
  EXPECT_STREQ(scan::kCalibPhotoFolder, "calib");
}

TEST(ScanBoardFile, RoundTripAndSpoiltFiles) {
  tests::TempDir dir;
  scan::BoardDescription b;
  b.cornersAcross = 7;
  b.cornersDown = 4;
  b.squareMm = 25.4;
  b.bottomToFirstRowMm = 0.1;
  ASSERT_TRUE(scan::writeBoardFile(dir / "board.txt", b).ok);
  const base::Result<scan::BoardDescription> r = scan::readBoardFile(dir / "board.txt");
  ASSERT_TRUE(r) << r.reason();
  EXPECT_EQ(r.value.cornersAcross, 7);
  EXPECT_EQ(r.value.cornersDown, 4);
  EXPECT_EQ(r.value.squareMm, 25.4);
  EXPECT_EQ(r.value.bottomToFirstRowMm, 0.1);

  const RefusedFile cases[] = {
      {"missing", nullptr, "not found"},
      {"three numbers", "9 6 60", "fewer than 4 numbers"},
      {"a word", "9 six 60 90", "value 2 is not a number"},
      {"nan", "9 6 nan 90", "value 3 is not a number"},
      {"fractional count", "9.5 6 60 90", "the corner counts must be whole numbers from 3 to 50"},
      {"too few corners", "2 5 60 90", "the corner counts must be whole numbers from 3 to 50"},
      {"symmetric board", "9 7 60 90", "across + down must be odd"},
      {"zero square", "9 6 0 90", "the square size must be 1 to 1000 mm"},
      {"negative bottom", "9 6 60 -1", "the bottom distance must be 0 to 10000 mm"},
  };
  expectRefusals(dir, cases, scan::readBoardFile);
}

// One three-byte pixel goes through the kinds in turn: all zeros is None, then it becomes
// Boundary, then Invalid.
TEST(ScanStripeMark, EncodeDecodeAndTheThreeKinds) {
  std::uint8_t p[3] = {0, 0, 0};
  EXPECT_EQ(scan::decodeMark(p).kind, scan::MarkKind::None);
  scan::encodeBoundary(p, 37, 35);
  const scan::StripeMark m = scan::decodeMark(p);
  EXPECT_EQ(m.kind, scan::MarkKind::Boundary);
  EXPECT_EQ(m.subpixelHundredths, 37);
  EXPECT_EQ(m.code, 35);
  // The mark adds its hundredths to the pixel index: 10 + 37 / 100 = 10.37.
  EXPECT_DOUBLE_EQ(scan::markPosition(10, p), 10.37);
  // Written over the boundary mark and not into a cleared pixel, so leftovers of the old mark
  // would show.
  scan::encodeInvalid(p);
  EXPECT_EQ(scan::decodeMark(p).kind, scan::MarkKind::Invalid);
  EXPECT_FALSE(scan::isBoundaryMark(p));
}

// Only a pixel's first byte of 255 is a boundary: the 255s of an invalid mark
// and of a boundary's own g or code are not marks; the first and last pixels
// count, and nothing past `pixels` is read.
TEST(ScanStripeMark, EveryBoundaryMarkIsVisitedOnceInMemoryOrder) {
  std::vector<std::uint8_t> code(3 * 9 + 3, 0);
  scan::encodeBoundary(&code[0], 12, 7);
  scan::encodeInvalid(&code[3 * 2]);
  scan::encodeBoundary(&code[3 * 4], 255, 255);
  code[3 * 5 + 1] = 255;
  scan::encodeBoundary(&code[3 * 8], 0, 40);
  scan::encodeBoundary(&code[3 * 9], 0, 41);  // past the pixels given
  std::vector<std::pair<std::size_t, int>> seen;
  scan::forEachBoundaryMark(code.data(), 9, [&](std::size_t k, const std::uint8_t *at) {
    seen.push_back({k, scan::markCode(at)});
  });
  const std::vector<std::pair<std::size_t, int>> expected = {{0, 7}, {4, 255}, {8, 40}};
  EXPECT_EQ(seen, expected);

  // The same code image blue first (each pixel's bytes reversed, as the
  // blue-first encoders write them): the same marks, each handed over at its
  // pixel's first byte, and the 255s of the other bytes still no marks.
  std::vector<std::uint8_t> reversed(code.size(), 0);
  for (std::size_t k = 0; k < code.size(); k += 3)
    for (int c = 0; c < 3; ++c) reversed[k + std::size_t(c)] = code[k + 2 - std::size_t(c)];
  std::vector<std::pair<std::size_t, int>> seenBlueFirst;
  scan::forEachBoundaryMark(
      reversed.data(), 9,
      [&](std::size_t k, const std::uint8_t *at) {
        EXPECT_EQ(at, reversed.data() + 3 * k);
        seenBlueFirst.push_back({k, at[0]});  // the code, blue first
      },
      2);
  EXPECT_EQ(seenBlueFirst, expected);
}

// The blue-first encoders write the red-first marks' bytes in reverse.
TEST(ScanStripeMark, BlueFirstMarksAreTheMarksReversed) {
  struct Case {
    int g, code;
  };
  for (const Case c : {Case{0, 0}, Case{37, 35}, Case{100, 255}, Case{255, 256 + 7}}) {
    std::uint8_t red[3] = {1, 2, 3}, blue[3] = {4, 5, 6};
    scan::encodeBoundary(red, c.g, c.code);
    scan::encodeBoundaryBlueFirst(blue, c.g, c.code);
    EXPECT_EQ(blue[0], red[2]) << c.g << " " << c.code;
    EXPECT_EQ(blue[1], red[1]);
    EXPECT_EQ(blue[2], red[0]);
  }
  std::uint8_t red[3] = {9, 9, 9}, blue[3] = {9, 9, 9};
  scan::encodeInvalid(red);
  scan::encodeInvalidBlueFirst(blue);
  EXPECT_EQ((std::vector<std::uint8_t>{blue[2], blue[1], blue[0]}), (std::vector<std::uint8_t>{red[0], red[1], red[2]}));
  EXPECT_TRUE(scan::isInvalidMark(red));
}

TEST(ScanCalibrationFile, WrittenFileReadsBackAsTheCamera) {
  tests::TempDir dir;
  geometry::Camera cam;
  const double c = std::cos(0.3), s = std::sin(0.3);
  const double R[3][3] = {{c, 0, -s}, {0, 1, 0}, {s, 0, c}};
  const double eye[3] = {-120.5, 30.25, 1500};
  cam.pose = geometry::poseFromRows(R, eye);
  cam.pinhole = geometry::centredPinhole(927.05801, 1024, 768);
  ASSERT_TRUE(scan::writeCalibrationFile(dir / "cam1.txt", cam).ok);

  scan::CalibrationValues v;
  ASSERT_EQ(scan::readCalibrationFile(dir / "cam1.txt", &v), scan::CalibrationRead::Ok);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      EXPECT_FLOAT_EQ(v.camFromWorldRows[3 * i + j], float(R[i][j]));
      EXPECT_DOUBLE_EQ(v.matrixRows[4 * i + j], R[i][j]);
    }
  EXPECT_DOUBLE_EQ(v.matrixRows[15], 1.0);
  EXPECT_FLOAT_EQ(v.eyeWorld[0], -120.5f);
  EXPECT_FLOAT_EQ(v.focalPx, 927.05801f);
  EXPECT_EQ(v.width, 1024);
  EXPECT_EQ(v.height, 768);

  EXPECT_EQ(scan::readCalibrationFile(dir / "missing.txt", &v), scan::CalibrationRead::NotFound);
  tests::writeFile(dir / "short.txt", scan::calibrationText(cam).substr(0, 40));
  EXPECT_EQ(scan::readCalibrationFile(dir / "short.txt", &v), scan::CalibrationRead::Incomplete);

  // Values beyond any camera's reach (1e7 mm) make the file incomplete;
  // the unused values 10 to 12 are not held to it.
  struct Spoil {
    int number;  // 1-based value of the file
    const char *token;
    scan::CalibrationRead expected;
  };
  for (const Spoil &sp : {Spoil{13, "3e38", scan::CalibrationRead::Incomplete},
                          Spoil{20, "1e308", scan::CalibrationRead::Incomplete},
                          Spoil{2, "-2e7", scan::CalibrationRead::Incomplete},
                          Spoil{16, "1.5e7", scan::CalibrationRead::Incomplete},
                          Spoil{15, "9999999", scan::CalibrationRead::Ok},
                          Spoil{11, "5e30", scan::CalibrationRead::Ok}}) {
    std::istringstream in(scan::calibrationText(cam));
    std::vector<std::string> words;
    for (std::string w; in >> w;) words.push_back(w);
    words[sp.number - 1] = sp.token;
    std::string text;
    for (const std::string &w : words) text += w + " ";
    tests::writeFile(dir / "spoilt.txt", text);
    EXPECT_EQ(scan::readCalibrationFile(dir / "spoilt.txt", &v), sp.expected) << sp.number << " " << sp.token;
  }

  // Special files are refused without a blocking read.
  ASSERT_EQ(::mkfifo((dir / "fifo.txt").c_str(), 0644), 0);
  EXPECT_EQ(scan::readCalibrationFile(dir / "fifo.txt", &v), scan::CalibrationRead::NotFound);
  EXPECT_EQ(scan::readCalibrationFile(dir.path, &v), scan::CalibrationRead::NotFound);
  EXPECT_EQ(scan::readCalibrationFile("/dev/zero", &v), scan::CalibrationRead::NotFound);
}

// A point turned by +angle about the axis (the sense of the turntable) and
// brought back lands where it started; the turn itself is anticlockwise seen
// from the axis tip.
TEST(ScanTurntable, AxisConvention) {
  scan::Turntable t;
  // Moves the axis away from the origin, so a turn about the origin instead of about the axis
  // would give a different point.
  t.pointWorld[0] = 10;
  t.pointWorld[2] = -5;
  t.axisWorld[1] = 2;  // +y, not unit length
  // 100 mm from the axis along x, at height 7.
  const double p0[3] = {10 + 100, 7, -5};
  double p[3], back[3];
  scan::fromRotationZeroPose(t, 90, p0, p);
  // +x turned 90 degrees anticlockwise about +y (seen from above) is -z.
  EXPECT_NEAR(p[0], 10, 1e-9);
  // The height along the axis stays as it was, and the distance from the axis stays 100 although
  // the axis vector has length 2: the direction must be normalised before it is used.
  EXPECT_NEAR(p[1], 7, 1e-9);
  EXPECT_NEAR(p[2], -5 - 100, 1e-9);
  scan::toRotationZeroPose(t, 90, p, back);
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(back[i], p0[i], 1e-9);
}

TEST(ScanTurntable, FileRoundTripAndSpoiltFiles) {
  tests::TempDir dir;
  scan::Turntable t;
  t.pointWorld[0] = 1.5;
  t.axisWorld[0] = 0.1;
  t.axisWorld[1] = 0.9;
  ASSERT_TRUE(scan::writeTurntableFile(dir / "turntable.txt", t).ok);
  const base::Result<scan::Turntable> r = scan::readTurntableFile(dir / "turntable.txt");
  ASSERT_TRUE(r) << r.reason();
  EXPECT_EQ(r.value.pointWorld[0], 1.5);
  EXPECT_EQ(r.value.axisWorld[0], 0.1);

  const RefusedFile cases[] = {
      {"missing", nullptr, "not found"},
      {"empty", "", "fewer than 6 numbers"},
      {"five numbers", "0 0 0 0 1", "fewer than 6 numbers"},
      {"a word", "0 0 zero 0 1 0", "value 3 is not a number"},
      {"decimal comma", "0 0 0 0 1,5 0", "value 5 is not a number"},
      {"nan", "0 0 0 nan 1 0", "value 4 is not finite"},
      {"huge", "3e38 0 0 0 1 0", "value 1 is out of range"},
      {"zero axis", "5 5 5\n0 0 0\n", "the axis direction is zero"},
  };
  expectRefusals(dir, cases, scan::readTurntableFile);
}

TEST(ScanLensFile, FileRoundTripAndSpoiltFiles) {
  tests::TempDir dir;
  geometry::Lens lens;
  lens.k1 = -0.12;
  lens.k2 = 0.05;
  lens.p1 = 1e-4;
  lens.p2 = -2.5e-4;
  lens.k3 = 0.001;
  lens.cu = 512.25;
  lens.cv = 383;
  lens.width = 1024;
  lens.height = 768;
  ASSERT_TRUE(scan::writeLensFile(dir / "lens1.txt", lens).ok);
  const base::Result<geometry::Lens> r = scan::readLensFile(dir / "lens1.txt");
  ASSERT_TRUE(r) << r.reason();
  EXPECT_EQ(scan::lensText(r.value), scan::lensText(lens));
  EXPECT_EQ(r.value.k1, -0.12);
  EXPECT_EQ(r.value.p2, -2.5e-4);
  EXPECT_EQ(r.value.cu, 512.25);
  EXPECT_EQ(r.value.height, 768);

  const RefusedFile cases[] = {
      {"missing", nullptr, "not found"},
      {"eight numbers", "0 0 0 0 0 512 383 1024", "fewer than 9 numbers"},
      {"a word", "-0.1 k2 0 0 0 512 383\n1024 768\n", "value 2 is not a number"},
      {"infinite", "-0.1 0 0 0 inf 512 383\n1024 768\n", "value 5 is not finite"},
      {"wild coefficient", "-0.1 0 0 0 1e5 512 383\n1024 768\n", "a distortion coefficient is beyond 100"},
      {"zero size", "0 0 0 0 0 0 0\n0 768\n", "the size is not 1 .. 999999 pixels"},
      {"fractional size", "0 0 0 0 0 1 1\n1024.5 768\n", "the size is not 1 .. 999999 pixels"},
      {"centre outside", "0 0 0 0 0 1024 383\n1024 768\n", "the principal point is outside the picture"},
  };
  expectRefusals(dir, cases, scan::readLensFile);
}

// A FIFO, a directory or a device in the place of a number file is refused at
// once: never a read that waits for a writer.
TEST(ScanNumberFile, SpecialFilesAreNotRead) {
  tests::TempDir dir;
  const std::string fifo = dir / "turntable.txt";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  tests::makeDirs(dir / "board.txt");
  EXPECT_EQ(scan::readTurntableFile(fifo).reason(), "not found");
  EXPECT_EQ(scan::readBoardFile(dir / "board.txt").reason(), "not found");
  EXPECT_EQ(scan::readNumberFile("/dev/zero", 1).reason(), "not found");
  tests::writeFile(dir / "three.txt", "1 2.5 -3e2 extra");
  const base::Result<std::vector<double>> ok = scan::readNumberFile(dir / "three.txt", 3);
  ASSERT_TRUE(ok) << ok.reason();
  EXPECT_EQ(ok.value, (std::vector<double>{1, 2.5, -300}));
}

}  // namespace
