// The simulator run as a program: its calibration files against the camera
// that rendered the truth, the order of the stripes in its photographs,
// determinism, and refused settings.
#include "stripecode/sequences.h"
#include "image/image.h"
#include "scan/layout.h"
#include "scan/lens_file.h"
#include "tools/simscene.h"
#include "tools/simtruth.h"
#include "tests/support.h"
#include "scan/turntable.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <sstream>

using Eigen::Vector3d;

using tests::fileExists;
using tests::listDir;
using tests::readFile;
using tests::runProgram;
using tests::RunResult;
using tests::TempDir;
using tests::writeFile;

using stripecode::BcslColor;
using stripecode::bcslPalette;
using stripecode::bcslSequence;
using stripecode::BcslStripe;

namespace tools {

namespace {

std::vector<double> readNumbers(const std::string &text) {
  std::istringstream in(text);
  std::vector<double> v;
  for (double x; in >> x;) v.push_back(x);
  return v;
}

// Folders of a simulated scan in dir.
std::string photoFolder(const std::string &dir) { return dir + "/" + scan::kPhotoFolder + "/"; }
std::string calibFolder(const std::string &dir) { return dir + "/" + scan::kCalibrationFolder + "/"; }
std::string truthFolder(const std::string &dir) { return dir + "/" + scan::kTruthFolder + "/"; }

std::string photoName(scan::PhotoRole role, int camera, int angle, bool vertical) {
  return scan::photographName(scan::ScanLayout{}, role, camera, angle,
                              vertical ? scan::Direction::Vertical : scan::Direction::Horizontal);
}

RunResult simulate(const std::string &dir, const std::vector<std::string> &extra) {
  std::vector<std::string> args = {dir};
  args.insert(args.end(), extra.begin(), extra.end());
  return runProgram(SCANSIM_EXE, args, ".", 600);
}

}  // namespace

TEST(ToolsScanSim, CalibrationProjectsTruthPointsOntoTheirPixels) {
  TempDir tmp;
  RunResult r = simulate(tmp / "scan", {"--width", "320", "--height", "240", "--rotations", "2"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  for (int cam = 1; cam <= 2; ++cam) {
    std::vector<double> v = readNumbers(readFile(calibFolder(tmp / "scan") + scan::calibrationName(cam)));
    ASSERT_EQ(v.size(), 34u);
    // The 3x3 rotation equals the 4x4 block, which is orthonormal with the
    // identity's fourth row and column.
    double R[3][3];
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) {
        R[i][j] = v[16 + 4 * i + j];
        EXPECT_NEAR(v[3 * i + j], R[i][j], 1e-8);
      }
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(v[16 + 4 * i + 3], i == 3 ? 1.0 : 0.0);
      EXPECT_EQ(v[16 + 12 + i], i == 3 ? 1.0 : 0.0);
    }
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j)
        EXPECT_NEAR(R[i][0] * R[j][0] + R[i][1] * R[j][1] + R[i][2] * R[j][2], i == j, 1e-12);
    double eye[3] = {v[12], v[13], v[14]}, f = v[15];
    EXPECT_FLOAT_EQ(f, float(927.05801 * 320 / 1024));
    ASSERT_EQ(v[32], 320);
    ASSERT_EQ(v[33], 240);
    const double cx = 320 / 2, cy = 240 / 2;
    std::map<int, size_t> counts;
    for (int angle : {0, 30}) {
      int w = 0, h = 0;
      std::vector<TruthPoint> pts;
      ASSERT_TRUE(readTruthPoints(truthFolder(tmp / "scan") + truthPointsName(cam, angle), w, h, pts));
      ASSERT_EQ(w, 320);
      ASSERT_EQ(h, 240);
      ASSERT_GT(pts.size(), 1000u);
      counts[angle] = pts.size();
      for (size_t k = 0; k < pts.size(); k += 7) {
        const TruthPoint &p = pts[k];
        double d[3] = {p.x - eye[0], p.y - eye[1], p.z - eye[2]}, c[3];
        for (int i = 0; i < 3; ++i) c[i] = R[i][0] * d[0] + R[i][1] * d[1] + R[i][2] * d[2];
        ASSERT_LT(c[2], 0);  // in front: the camera looks along -z
        double px = cx + f * c[0] / -c[2], py = cy + f * c[1] / -c[2];
        ASSERT_NEAR(px, p.pixel % 320, 2e-3) << "camera " << cam << " angle " << angle;
        ASSERT_NEAR(py, p.pixel / 320, 2e-3) << "camera " << cam << " angle " << angle;
        // The point lies on the object as turned for this rotation.
        ASSERT_LT(std::fabs(sceneDistance(Vector3d{p.x, p.y, p.z}, angle)), 2e-3);
      }
    }
    EXPECT_NE(counts[0], counts[30]);  // the turntable turned
  }
  std::vector<std::string> photos = listDir(photoFolder(tmp / "scan"));
  ASSERT_EQ(photos.size(), 32u);
  for (const std::string &name : {photoName(scan::PhotoRole::Negativo1, 1, 0, false),
                                  photoName(scan::PhotoRole::Positivo2, 2, 30, true)})
    EXPECT_TRUE(fileExists(photoFolder(tmp / "scan") + name)) << name;
  EXPECT_FALSE(fileExists(photoFolder(tmp / "scan") + photoName(scan::PhotoRole::Positivo1, 1, 60, true)));
}

// The decoder reads the colour before a boundary at the smaller position and
// the colour after it at the larger one: stripe k must lie before stripe
// k + 1 along camera columns (vertical stripes) and buffer rows (horizontal).
TEST(ToolsScanSim, StripeIndexGrowsAlongTheDecodersScanLines) {
  TempDir tmp;
  RunResult r = simulate(tmp / "scan", {"--width", "512", "--height", "384", "--rotations", "1"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const std::vector<BcslStripe> &seq = bcslSequence(3);
  const std::vector<BcslColor> &pal = bcslPalette(3);
  auto classify = [&](const unsigned char *p) {
    int best = 0;
    long bestD = -1;
    for (int i = 0; i < 3; ++i) {
      long d = 0;
      d += (p[0] - pal[i].r) * (p[0] - pal[i].r);
      d += (p[1] - pal[i].g) * (p[1] - pal[i].g);
      d += (p[2] - pal[i].b) * (p[2] - pal[i].b);
      if (bestD < 0 || d < bestD) bestD = d, best = i + 1;
    }
    return best;
  };
  for (int cam = 1; cam <= 2; ++cam)
    for (bool vertical : {true, false}) {
      std::vector<TruthCrossing> crossings;
      ASSERT_TRUE(readTruthCrossings(truthFolder(tmp / "scan") + truthCrossingsName(cam, 0, vertical), crossings));
      std::string photo = photoFolder(tmp / "scan") + photoName(scan::PhotoRole::Positivo1, cam, 0, vertical);
      unsigned char *img = nullptr;
      int h = 0, w = 0;
      ASSERT_TRUE(loadImage(photo.c_str(), img, h, w));
      long checked = 0, inOrder = 0;
      std::vector<double> spacing;
      for (size_t i = 0; i < crossings.size(); ++i) {
        const TruthCrossing &c = crossings[i];
        if (i + 1 < crossings.size() && crossings[i + 1].line == c.line &&
            crossings[i + 1].code == c.code + 1)
          spacing.push_back(crossings[i + 1].pos - c.pos);
        int before = int(std::floor(c.pos)) - 5, after = int(std::floor(c.pos)) + 6;
        int extent = vertical ? w : h;
        if (before < 0 || after >= extent) continue;
        auto pixel = [&](int t) {
          int x = vertical ? t : c.line, y = vertical ? c.line : t;
          return img + (size_t(y) * w + x) * 3;
        };
        const unsigned char *pb = pixel(before), *pa = pixel(after);
        if (pb[0] + pb[1] + pb[2] < 30 || pa[0] + pa[1] + pa[2] < 30) continue;  // shadow
        ++checked;
        inOrder += classify(pb) == seq[c.code].color1 && classify(pa) == seq[c.code + 1].color1;
      }
      std::free(img);
      ASSERT_GT(checked, 300) << cam << vertical;
      EXPECT_GT(double(inOrder) / checked, 0.97) << "camera " << cam << (vertical ? " vertical" : " horizontal");
      // Neighbouring boundaries on a scan line lie a stripe apart: at least
      // 21 pixels on most of the surface, so the decoder's samples 10 pixels
      // to either side stay inside the two stripes.
      ASSERT_GT(spacing.size(), 100u);
      std::sort(spacing.begin(), spacing.end());
      EXPECT_GE(spacing[spacing.size() / 2], 21.0);
      EXPECT_GT(spacing[spacing.size() / 10], 0.0);  // index grows with position
    }
}

TEST(ToolsScanSim, SameSeedSameScanWhateverTheThreads) {
  TempDir tmp;
  const std::vector<std::string> opts = {"--width", "160", "--height", "120", "--rotations", "2",
                                         "--noise", "3", "--ambient", "0.05", "--blur", "0.7",
                                         "--crosstalk", "0.05"};
  auto withThreads = [&](const std::string &dir, const std::string &threads, const std::string &seed) {
    std::vector<std::string> args = opts;
    args.insert(args.end(), {"--threads", threads, "--seed", seed});
    RunResult r = simulate(dir, args);
    EXPECT_EQ(r.exitCode, 0) << r.err;
  };
  withThreads(tmp / "a", "1", "7");
  withThreads(tmp / "b", "3", "7");
  withThreads(tmp / "c", "3", "8");
  std::vector<std::string> names = listDir(photoFolder(tmp / "a"));
  ASSERT_EQ(names.size(), 32u);
  int differentSeed = 0;
  for (const std::string &n : names) {
    EXPECT_EQ(readFile(photoFolder(tmp / "a") + n), readFile(photoFolder(tmp / "b") + n)) << n;
    differentSeed += readFile(photoFolder(tmp / "a") + n) != readFile(photoFolder(tmp / "c") + n);
  }
  EXPECT_EQ(differentSeed, 32);  // the noise follows the seed
  for (const std::string &n : listDir(truthFolder(tmp / "a")))
    EXPECT_EQ(readFile(truthFolder(tmp / "a") + n), readFile(truthFolder(tmp / "b") + n)) << n;
}

TEST(ToolsScanSim, RefusesUnusableSettings) {
  const std::vector<std::vector<std::string>> cases = {
      {"--width", "8"},      {"--rotations", "0"}, {"--crosstalk", "0.9"},
      {"--noise", "-1"},     {"--width", "abc"},   {"--stripe-px", "0"},
      {"--unknown-flag"},
      // Layouts the programs could not read: names hold "%03d" of whole
      // degrees, one turn at most, an object word fit for a file name.
      {"--step", "7.5"},     {"--step", "0"},      {"--rotations", "13"},
      {"--object", "a/b"},   {"--object", ""},
      {"--lens", "-0.1"},    {"--lens", "-0.1,0.05,0"}, {"--lens", "-0.1,k2"}, {"--lens", "-0.1,50"},
      {"--lens", "-0.1,,0.05"},
      // Board poses: at least one, and few enough that every pose number
      // (the cameras' own 16 through a lens too) has two digits.
      {"--calibration", "--board-poses", "0"}, {"--calibration", "--board-poses", "84"},
      // A mesh that is missing or not a mesh is refused before the scan
      // folder is made.
      {"--mesh", "no such mesh.ply"}, {"--mesh", "MESH_NOT_A_MESH"}};
  for (auto c : cases) {
    TempDir tmp;
    if (c.back() == "MESH_NOT_A_MESH") {
      writeFile(tmp / "bad.ply", "ply\nformat ascii 1.0\nelement vertex 3\nend_header\n1 2\n");
      c.back() = tmp / "bad.ply";
    }
    RunResult r = simulate(tmp / "scan", c);
    EXPECT_NE(r.exitCode, 0) << c[0] << " " << c.back();
    EXPECT_FALSE(r.err.empty()) << c[0];
    EXPECT_FALSE(fileExists(tmp / "scan")) << c[0] << " " << c.back();
  }
  TempDir tmp;
  writeFile(tmp / "scan", "a file where the scan folder should go");
  RunResult r = simulate(tmp / "scan", {"--width", "64", "--height", "48", "--rotations", "1"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("cannot create folder"), std::string::npos) << r.err;
  EXPECT_EQ(readFile(tmp / "scan"), "a file where the scan folder should go");
}

// The settings' check, through the program: the exact refusal and status
// for a step that is not whole, a turn or shift that is no finite number, a
// count that is not three numbers; the edge values are taken and rendered.
TEST(ToolsScanSim, SettingsCheckRefusesInItsOwnWords) {
  const std::string step = "scansim: --step must be a whole number of degrees (the file names hold the angle as %03d)\n";
  const std::string unusable = "scansim: unusable settings\n";
  struct Case {
    std::vector<std::string> flags;
    int status;
    std::string err;  // what standard error starts with
  };
  const Case cases[] = {
      {{"--step", "7.5"}, 1, step},
      {{"--step", "nan"}, 1, step},
      {{"--step", "7.5", "--crosstalk", "0.9"}, 1, unusable},  // the ranges first
      {{"--step", "7.5", "--camera1-turn", "0,nan,0"}, 1, step},
      {{"--step", "400"}, 1, "scansim: --step must be a whole number of degrees from 1 to 360\n"},
      {{"--camera1-turn", "0,nan,0"}, 1, unusable},
      {{"--camera2-turn", "inf,0,0"}, 1, unusable},
      {{"--projector-shift", "0,0,-inf"}, 1, unusable},
      {{"--camera1-turn", "1,2"}, 2, "scansim: --camera1-turn: At least 3 required but received 2\n"},
      {{"--camera2-turn", "1,2,3,4"}, 2, "scansim: --camera2-turn: At Most 3 required but received 4\n"},
      {{"--projector-shift", "1,x,2"}, 2, "scansim: Could not convert: --projector-shift = 1,x,2\n"},
      {{"--step", "360", "--camera1-turn", "-0,1e3,-1e3", "--camera2-turn", "0.5,0,0", "--projector-shift", "-40,0,1e-9"},
       0, "scansim: [1/2] camera 1 rotation 000\n"},
  };
  for (const Case &c : cases) {
    TempDir tmp;
    std::vector<std::string> flags = {"--width", "32", "--height", "24", "--rotations", "1", "--threads", "1"};
    flags.insert(flags.end(), c.flags.begin(), c.flags.end());
    const RunResult r = simulate(tmp / "scan", flags);
    EXPECT_EQ(r.exitCode, c.status) << c.flags[0] << " " << c.flags[1];
    EXPECT_EQ(r.out, "") << c.flags[0];
    EXPECT_EQ(r.err.substr(0, c.err.size()), c.err) << c.flags[0] << " " << c.flags[1];
    EXPECT_EQ(fileExists(tmp / "scan"), c.status == 0) << c.flags[0] << " " << c.flags[1];
  }
}

// --board-poses sets how many hand-held board poses both cameras
// photograph, numbered from 1; without a lens there are no others.
TEST(ToolsScanSim, BoardPosesSetHowManyBoardsAreHeld) {
  for (int poses : {6, 20}) {
    TempDir tmp;
    const RunResult r = simulate(tmp / "scan", {"--width", "512", "--height", "384", "--stripe-px", "11",
                                                "--rotations", "1", "--calibration", "--board-poses",
                                                std::to_string(poses)});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::string photos = tmp / "scan" + "/" + scan::kCalibPhotoFolder + "/";
    for (int camera = 1; camera <= 2; ++camera) {
      EXPECT_TRUE(fileExists(photos + scan::boardPhotoName(camera, 1))) << poses;
      EXPECT_TRUE(fileExists(photos + scan::boardPhotoName(camera, poses))) << poses;
      EXPECT_FALSE(fileExists(photos + scan::boardPhotoName(camera, poses + 1))) << poses;
    }
  }
}

// The turntable file the simulator writes must describe the turn it renders:
// the truth points of rotation 030 brought back with it land on the object's
// surface in the pose of rotation 000, and the opposite sense misses by far.
TEST(ToolsScanSim, TurntableFileMatchesTheRenderedTurn) {
  TempDir tmp;
  RunResult r = simulate(tmp / "scan", {"--width", "320", "--height", "240", "--rotations", "2"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const auto turntable = scan::readTurntableFile(tmp / "scan/transV0/turntable.txt");
  ASSERT_TRUE(turntable) << turntable.reason();
  int w = 0, h = 0;
  std::vector<TruthPoint> truth;
  ASSERT_TRUE(readTruthPoints(tmp / ("scan/truth/" + truthPointsName(1, 30)), w, h, truth));
  ASSERT_GT(truth.size(), 1000u);
  std::vector<double> right, wrong;
  for (const TruthPoint &t : truth) {
    const double p[3] = {t.x, t.y, t.z};
    double back[3], otherWay[3];
    scan::toRotationZeroPose(turntable.value, 30, p, back);
    scan::fromRotationZeroPose(turntable.value, 30, p, otherWay);
    right.push_back(std::fabs(sceneDistance(Vector3d(back[0], back[1], back[2]), 0)));
    wrong.push_back(std::fabs(sceneDistance(Vector3d(otherWay[0], otherWay[1], otherWay[2]), 0)));
  }
  std::sort(right.begin(), right.end());
  std::sort(wrong.begin(), wrong.end());
  // Single-precision truth points: within a few thousandths of a millimetre.
  EXPECT_LT(right[right.size() * 99 / 100], 0.01);
  EXPECT_GT(wrong[wrong.size() / 2], 5.0);
}

// With a lens the photographs change while the truth stays the ideal
// pinhole's, and the true lens files lie beside the calibration and in the
// truth folder.
TEST(ToolsScanSim, LensBendsThePhotographsNotTheTruth) {
  TempDir tmp;
  const std::vector<std::string> size = {"--width", "160", "--height", "120", "--rotations", "1"};
  std::vector<std::string> lensArgs = size;
  lensArgs.insert(lensArgs.end(), {"--lens", "-0.25,0.1,0.001,-0.002,0.01"});
  RunResult plain = simulate(tmp / "plain", size), bent = simulate(tmp / "bent", lensArgs);
  ASSERT_EQ(plain.exitCode, 0) << plain.err;
  ASSERT_EQ(bent.exitCode, 0) << bent.err;
  EXPECT_FALSE(fileExists(calibFolder(tmp / "plain") + scan::lensName(1)));
  for (int cam = 1; cam <= 2; ++cam) {
    for (const std::string &folder : {calibFolder(tmp / "bent"), truthFolder(tmp / "bent")}) {
      const base::Result<geometry::Lens> lens = scan::readLensFile(folder + scan::lensName(cam));
      ASSERT_TRUE(lens) << folder << ": " << lens.reason();
      EXPECT_EQ(lens.value.k1, -0.25);
      EXPECT_EQ(lens.value.k2, 0.1);
      EXPECT_EQ(lens.value.p1, 0.001);
      EXPECT_EQ(lens.value.p2, -0.002);
      EXPECT_EQ(lens.value.k3, 0.01);
      EXPECT_EQ(lens.value.cu, 80);
      EXPECT_EQ(lens.value.cv, 119 - 60);
      EXPECT_EQ(lens.value.width, 160);
      EXPECT_EQ(lens.value.height, 120);
    }
    EXPECT_EQ(readFile(calibFolder(tmp / "bent") + scan::calibrationName(cam)),
              readFile(calibFolder(tmp / "plain") + scan::calibrationName(cam)));
    // The truth is the pinhole's, with or without the lens.
    EXPECT_EQ(readFile(truthFolder(tmp / "bent") + truthPointsName(cam, 0)),
              readFile(truthFolder(tmp / "plain") + truthPointsName(cam, 0)));
    const std::string name = photoName(scan::PhotoRole::Positivo1, cam, 0, true);
    EXPECT_NE(readFile(photoFolder(tmp / "bent") + name), readFile(photoFolder(tmp / "plain") + name));
  }
}

}  // namespace tools
