// The program as a process on a synthetic scan with a known surface.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <regex>
#include <set>
#include <sstream>

#include <fcntl.h>
#include <sys/stat.h>

#include "image/image.h"
#include "scan/layout.h"
#include "scan/stripe_mark.h"
#include "tests/support.h"
#include "tests/test_scene.h"

using tests::distanceToSurface;
using tests::listDir;
using tests::makeDirs;
using tests::makeTestScene;
using tests::readFile;
using tests::renderMaskImage;
using tests::runProgram;
using tests::RunResult;
using tests::TempDir;
using tests::TestScene;
using tests::writeTestScan;

namespace stereomatch {

namespace {

std::vector<std::string> lines(const std::string &text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

// One scan rendered once for all tests: rotations 000, 030 and 330 present,
// the nine others missing.
struct Scan {
  TempDir dir;
  TestScene scene = makeTestScene(320, 240);
  std::vector<int> angles = {0, 30, 330};
  std::vector<int> expected;
  std::string work;
  Scan() {
    writeTestScan(scene, dir.path, angles, &expected);
    work = dir / "work";
    makeDirs(work);
  }
};

Scan &scan() {
  static Scan s;
  return s;
}

// Runs stereomatch with `args` in a fresh folder `name` beside the scan's
// calibration folder and expects a whole run (status 1).  Returns the
// folder; the run's result too when asked.
std::string runInFolder(const std::string &name, const std::vector<std::string> &args, RunResult *result = nullptr) {
  const std::string cwd = scan().dir.path + "/" + name;
  makeDirs(cwd);
  RunResult r = runProgram(STEREOMATCH_EXE, args, cwd, 120.0);
  EXPECT_EQ(r.exitCode, 1) << r.err;
  if (result) *result = std::move(r);
  return cwd;
}

// One pair of the pair log: camera 2's and camera 1's positions, then the
// two stripe values (NaN when that line can't be read).
struct LoggedPair {
  double x2, y2, x1;
  int y1;
  double s1, s2;
};

// The pairs of the pair log in folder `cwd`, in their order.
std::vector<LoggedPair> readPairLog(const std::string &cwd) {
  const std::vector<std::string> l = lines(readFile(cwd + "/" + scan::kPairLogName));
  std::vector<LoggedPair> pairs;
  for (size_t i = 0; i < l.size(); i += 2) {
    LoggedPair p{0, 0, 0, 0, NAN, NAN};
    if (std::sscanf(l[i].c_str(), "pontos :-> %lf,%lf,%lf,%d", &p.x2, &p.y2, &p.x1, &p.y1) != 4) continue;
    if (i + 1 < l.size() && std::sscanf(l[i + 1].c_str(), "codigos faixa :-> %lf,%lf", &p.s1, &p.s2) != 2)
      p.s1 = p.s2 = NAN;
    pairs.push_back(p);
  }
  return pairs;
}

TEST(StereoEndToEnd, PointsLieOnTheTrueSurface) {
  Scan &s = scan();
  RunResult r = runProgram(STEREOMATCH_EXE, {}, s.work, 120.0, {"STEREOMATCH_THREADS=3"});
  ASSERT_FALSE(r.timedOut);
  EXPECT_EQ(r.exitCode, 1) << r.out << r.err;

  // Console: calibration reads, then per rotation the two size lines (and the
  // not-found lines of the missing rotations), the check line last.
  std::vector<std::string> out = lines(r.out);
  ASSERT_GE(out.size(), 1u);
  EXPECT_EQ(out.front(), "oioi2RW: 240 ");
  int rw = 0, lw = 0, notFound = 0, rejected = 0;
  for (const std::string &l : out) {
    rw += l == "RW: 240 ";
    lw += l == "LW: 320 ";
    notFound += l.rfind("Stripe-code image not found. ../transV0/Cavalo Camera 1 Rotacao ", 0) == 0;
    rejected += l == "ERRO:  RAIOS MUITO SEPARADOS";
  }
  EXPECT_EQ(rw, 11);  // the first one follows "oioi2" on its line
  EXPECT_EQ(lw, 12);
  EXPECT_EQ(notFound, 9);
  EXPECT_TRUE(std::regex_match(out.back(), std::regex(" X = .*, Y = .*, Z = .*, erro = [01]")))
      << out.back();

  const std::regex pointLine(R"(-?\d+\.\d{6} -?\d+\.\d{6} -?\d+\.\d{6} )");
  int total = 0;
  double sumSq = 0, maxDist = 0;
  for (int angle : scan::ScanLayout{}.anglesDeg()) {
    std::string text = readFile(s.work + "/" + scan::correspondenceTextName(angle));
    std::vector<std::string> pts = lines(text);
    size_t k = 0;
    for (; k < s.angles.size() && s.angles[k] != angle; ++k) {
    }
    if (k == s.angles.size()) {
      EXPECT_TRUE(text.empty()) << angle;
      continue;
    }
    // Close to the number of boundary pixels both cameras see.
    EXPECT_GT(static_cast<int>(pts.size()), s.expected[k] * 95 / 100) << angle;
    EXPECT_LE(static_cast<int>(pts.size()), s.expected[k] * 102 / 100) << angle;
    for (const std::string &l : pts) {
      ASSERT_TRUE(std::regex_match(l, pointLine)) << l;
      double p[3];
      ASSERT_EQ(std::sscanf(l.c_str(), "%lf %lf %lf", &p[0], &p[1], &p[2]), 3);
      double d = distanceToSurface(s.scene, angle, p);
      sumSq += d * d;
      maxDist = std::max(maxDist, d);
      EXPECT_LT(d, 0.5) << "rotation " << angle << ": " << l;
      ++total;
    }
    // The binary copy holds the same points as floats.
    std::string ply = readFile(s.work + "/" + scan::correspondencePlyName(angle));
    std::string header = "ply\nformat binary_little_endian 1.0\nelement vertex " +
                         std::to_string(pts.size()) +
                         "\nproperty float x\nproperty float y\nproperty float z\nend_header\n";
    ASSERT_EQ(ply.substr(0, header.size()), header);
    ASSERT_EQ(ply.size(), header.size() + 12 * pts.size());
    if (!pts.empty()) {
      float first[3];
      std::memcpy(first, ply.data() + header.size(), 12);
      double p[3];
      std::sscanf(pts[0].c_str(), "%lf %lf %lf", &p[0], &p[1], &p[2]);
      for (int c = 0; c < 3; ++c) EXPECT_NEAR(first[c], p[c], 1e-5 * (1 + std::fabs(p[c])));
    }
  }
  EXPECT_EQ(rejected, 0);
  ASSERT_GT(total, 0);
  std::printf("end-to-end scene: %d points, RMS distance %.4f mm, max %.4f mm\n", total,
              std::sqrt(sumSq / total), maxDist);
  EXPECT_NE(r.err.find("stereomatch: " + std::to_string(total) + " points written"),
            std::string::npos)
      << r.err;

  // The pair log holds the last rotation's pairs, two lines a point, in
  // the exact formats, with equal codes.
  std::vector<std::string> pairs = lines(readFile(s.work + "/" + scan::kPairLogName));
  std::vector<std::string> last = lines(readFile(s.work + "/" + scan::correspondenceTextName(330)));
  ASSERT_EQ(pairs.size(), 2 * last.size());
  // Rotation 000 has another number of points, so this tells the rotations apart.
  ASSERT_NE(lines(readFile(s.work + "/" + scan::correspondenceTextName(0))).size(), last.size());
  const std::regex pontos(R"(pontos :-> \d+\.\d{6},\d+\.000000,\d+\.\d{6},\d+)");
  const std::regex codigos(R"(codigos faixa :-> (\d+)\.000000,(\d+)\.000000)");
  for (size_t i = 0; i < pairs.size(); i += 2) {
    EXPECT_TRUE(std::regex_match(pairs[i], pontos)) << pairs[i];
    std::smatch m;
    ASSERT_TRUE(std::regex_match(pairs[i + 1], m, codigos)) << pairs[i + 1];
    EXPECT_EQ(m[1], m[2]);
  }
}

TEST(StereoEndToEnd, OutputDoesNotDependOnThreadsOrSearch) {
  Scan &s = scan();
  struct Run {
    std::vector<std::string> args;
    std::string threadsEnv;
  };
  std::vector<Run> runs = {{{"--threads", "1", "--search", "walk"}, ""},
                           {{"--threads", "4"}, ""},
                           {{}, "STEREOMATCH_THREADS=2"}};
  std::vector<std::string> outputs;
  for (size_t i = 0; i < runs.size(); ++i) {
    const Run &run = runs[i];
    // A fresh directory beside the scan's calibration folder for each run.
    std::string cwd = s.dir.path + "/run" + std::to_string(i);
    makeDirs(cwd);
    RunResult r = runProgram(STEREOMATCH_EXE, run.args, cwd, 120.0,
                             run.threadsEnv.empty() ? std::vector<std::string>{}
                                                    : std::vector<std::string>{run.threadsEnv});
    ASSERT_EQ(r.exitCode, 1) << r.err;
    std::string all = r.out;
    for (int angle : scan::ScanLayout{}.anglesDeg()) {
      all += readFile(cwd + "/" + scan::correspondenceTextName(angle));
      all += readFile(cwd + "/" + scan::correspondencePlyName(angle));
    }
    // The three rotations' text files and PLYs and the pair log: the nine
    // rotations without images write nothing.
    EXPECT_EQ(listDir(cwd).size(), 7u);
    all += readFile(cwd + "/" + scan::kPairLogName);
    outputs.push_back(all);
  }
  EXPECT_EQ(outputs[0], outputs[1]);
  EXPECT_EQ(outputs[0], outputs[2]);
}

// Dense mode on the plane and the sphere: a point at nearly every pixel
// both cameras see between two boundaries, each on the true surface.
TEST(StereoEndToEnd, DensePointsLieOnTheTrueSurface) {
  Scan &s = scan();
  const std::string cwd = s.dir.path + "/dense";
  makeDirs(cwd);
  RunResult r = runProgram(STEREOMATCH_EXE, {"--dense", "--threads", "3"}, cwd, 120.0);
  ASSERT_FALSE(r.timedOut);
  EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
  // No mask images here: the run says, once, what they would add.
  const size_t hint = r.err.find("decode with stripecode --mask-images");
  EXPECT_NE(hint, std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("decode with stripecode --mask-images", hint + 1), std::string::npos) << r.err;
  std::vector<std::string> out = lines(r.out);
  ASSERT_GE(out.size(), 1u);
  EXPECT_EQ(out.front(), "oioi2RW: 240 ");
  EXPECT_TRUE(std::regex_match(out.back(), std::regex(" X = .*, Y = .*, Z = .*, erro = [01]")));

  int total = 0;
  std::vector<double> all;
  for (size_t k = 0; k < s.angles.size(); ++k) {
    const int angle = s.angles[k];
    std::vector<std::string> pts = lines(readFile(cwd + "/" + scan::correspondenceTextName(angle)));
    // The boundary mode gives about s.expected[k] points; two boundaries lie
    // ~8 camera pixels apart, and a pixel gives at most one point.
    EXPECT_GT(static_cast<int>(pts.size()), 5 * s.expected[k]) << angle;
    EXPECT_LT(static_cast<int>(pts.size()), 9 * s.expected[k]) << angle;
    for (const std::string &l : pts) {
      double p[3];
      ASSERT_EQ(std::sscanf(l.c_str(), "%lf %lf %lf", &p[0], &p[1], &p[2]), 3) << l;
      const double d = distanceToSurface(s.scene, angle, p);
      EXPECT_LT(d, 1.0) << "rotation " << angle << ": " << l;
      all.push_back(d);
    }
    total += static_cast<int>(pts.size());
    // The binary copy holds the same number of points.
    std::string ply = readFile(cwd + "/" + scan::correspondencePlyName(angle));
    const std::string count = "element vertex " + std::to_string(pts.size()) + "\n";
    EXPECT_NE(ply.find(count), std::string::npos) << angle;
    // Each vertex: float x, y, z and the uchar that says whether camera 1's
    // pixel is a boundary.
    const std::string property = std::string("property float z\nproperty uchar ") + scan::kPlyBoundaryProperty +
                                 "\nend_header\n";
    EXPECT_NE(ply.find(property), std::string::npos) << angle;
    EXPECT_EQ(ply.size(), ply.find("end_header\n") + 11 + 13 * pts.size()) << angle;
  }
  ASSERT_GT(total, 0);
  std::sort(all.begin(), all.end());
  const double median = all[all.size() / 2], p95 = all[all.size() * 95 / 100];
  std::printf("dense end-to-end scene: %d points, median distance %.4f mm, 95th percentile %.4f mm\n", total,
              median, p95);
  EXPECT_LT(median, 0.1);
  EXPECT_LT(p95, 0.3);
  EXPECT_NE(r.err.find("stereomatch: " + std::to_string(total) + " points written"), std::string::npos);

  // Pair log: sub-pixel positions of both cameras, then both u values, equal
  // up to the interpolation's rounding and between two codes of the scene.
  std::vector<std::string> pairs = lines(readFile(cwd + "/" + scan::kPairLogName));
  ASSERT_EQ(pairs.size(), 2 * lines(readFile(cwd + "/" + scan::correspondenceTextName(330))).size());
  const std::regex pontos(R"(pontos :-> \d+\.\d{6},\d+\.\d{6},\d+\.\d{6},\d+)");
  int subpixelRows = 0;
  for (size_t i = 0; i < pairs.size(); i += 2) {
    ASSERT_TRUE(std::regex_match(pairs[i], pontos)) << pairs[i];
    double x2, y2, x1, u1, u2;
    int y1;
    ASSERT_EQ(std::sscanf(pairs[i].c_str(), "pontos :-> %lf,%lf,%lf,%d", &x2, &y2, &x1, &y1), 4);
    ASSERT_EQ(std::sscanf(pairs[i + 1].c_str(), "codigos faixa :-> %lf,%lf", &u1, &u2), 2) << pairs[i + 1];
    EXPECT_NEAR(u1, u2, 1e-3) << pairs[i + 1];
    EXPECT_GE(u1, 0);
    EXPECT_LE(u1, s.scene.stripeCount - 1);
    subpixelRows += y2 != std::floor(y2);
  }
  // Camera 2's row is the line's own, not the sampled whole row.
  EXPECT_GT(subpixelRows, static_cast<int>(pairs.size()) / 4);
}

TEST(StereoEndToEnd, DenseOutputDoesNotDependOnThreadsOrSearch) {
  Scan &s = scan();
  const std::vector<std::vector<std::string>> runs = {
      {"--dense", "--threads", "1", "--search", "walk"}, {"--dense", "--threads", "4"}, {"--threads", "2", "--dense"}};
  std::vector<std::string> outputs;
  for (size_t i = 0; i < runs.size(); ++i) {
    std::string cwd = s.dir.path + "/dense-run" + std::to_string(i);
    makeDirs(cwd);
    RunResult r = runProgram(STEREOMATCH_EXE, runs[i], cwd, 120.0);
    ASSERT_EQ(r.exitCode, 1) << r.err;
    std::string all = r.out;
    for (int k = 0; k < 12; ++k) {
      all += readFile(cwd + "/" + scan::correspondenceTextName(30 * k));
      all += readFile(cwd + "/" + scan::correspondencePlyName(30 * k));
    }
    // The three rotations' text files and PLYs and the pair log: the nine
    // rotations without images write nothing.
    EXPECT_EQ(listDir(cwd).size(), 7u);
    all += readFile(cwd + "/" + scan::kPairLogName);
    outputs.push_back(all);
  }
  EXPECT_EQ(outputs[0], outputs[1]);
  EXPECT_EQ(outputs[0], outputs[2]);
}

// The dense limits change what is filled: a gap limit below the scene's
// stripes leaves nothing, a width test off fills more.
TEST(StereoEndToEnd, DenseLimitsTakeEffect) {
  Scan &s = scan();
  auto points = [&](const std::vector<std::string> &args, const std::string &name) {
    return lines(readFile(runInFolder(name, args) + "/" + scan::correspondenceTextName(0))).size();
  };
  const size_t normal = points({"--dense"}, "limits-default");
  EXPECT_GT(points({"--dense", "--max-width-ratio", "0"}, "limits-ratio"), normal);
  // No stripe is filled: every boundary pixel is paired as the boundary mode
  // pairs it, so the points and the pair log are the boundary mode's.
  const size_t none = points({"--dense", "--max-gap", "3"}, "limits-gap");
  EXPECT_LT(none, normal / 4);
  points({}, "limits-boundary");
  for (const std::string &name : {scan::correspondenceTextName(0), std::string(scan::kPairLogName)}) {
    const std::string boundary = readFile(s.dir.path + "/limits-boundary/" + name);
    EXPECT_FALSE(boundary.empty()) << name;
    EXPECT_TRUE(readFile(s.dir.path + "/limits-gap/" + name) == boundary) << name;
  }
}

// Every point of the boundary mode has its camera-1 pixel among the dense
// run's pairs, and the dense PLY marks as boundary points at least as many
// vertices as the boundary mode writes.
TEST(StereoEndToEnd, DensePointsHoldTheBoundaryPoints) {
  Scan &s = scan();
  const std::string boundary = runInFolder("hold-boundary", {}), dense = runInFolder("hold-dense", {"--dense"});
  auto pixels = [](const std::string &cwd) {
    std::set<std::pair<int, int>> set;
    for (const LoggedPair &p : readPairLog(cwd)) set.insert({static_cast<int>(std::floor(p.x1)), p.y1});
    return set;
  };
  const auto boundaryPixels = pixels(boundary), densePixels = pixels(dense);
  ASSERT_FALSE(boundaryPixels.empty());
  EXPECT_GT(densePixels.size(), 4 * boundaryPixels.size());
  for (const auto &p : boundaryPixels) EXPECT_EQ(densePixels.count(p), 1u) << p.first << "," << p.second;

  for (int angle : s.angles) {
    const size_t written = lines(readFile(boundary + "/" + scan::correspondenceTextName(angle))).size();
    const std::string ply = readFile(dense + "/" + scan::correspondencePlyName(angle));
    const size_t body = ply.find("end_header\n") + 11;
    ASSERT_EQ((ply.size() - body) % 13, 0u) << angle;
    size_t marked = 0, vertices = (ply.size() - body) / 13;
    for (size_t i = 0; i < vertices; ++i) {
      const unsigned char flag = static_cast<unsigned char>(ply[body + 13 * i + 12]);
      EXPECT_LE(flag, 1) << angle;
      marked += flag;
    }
    EXPECT_GE(marked, written) << angle;
    EXPECT_LT(marked, vertices / 4) << angle;
  }
}

// The decoder's mask images beside the stripe-code images: one that takes
// in every pixel changes nothing; a band of unusable columns in camera 1
// leaves no point there; a stale or wrong-sized mask is not used, with a
// line saying why.
TEST(StereoEndToEnd, DenseUsesTheMaskImages) {
  Scan &s = scan();
  const std::string codeDir = s.dir.path + "/" + scan::kCalibrationFolder + "/";
  const scan::ScanLayout layout;
  std::vector<std::string> written;
  // Writes camera C's masks of every rotation with images: usable outside
  // columns [from, to), size w x h.
  auto writeMasks = [&](int camera, int from, int to, int w, int h) {
    std::vector<unsigned char> mask(static_cast<size_t>(w) * h * 3);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        scan::encodeMaskPixel(&mask[(static_cast<size_t>(y) * w + x) * 3], x < from || x >= to);
    for (int angle : s.angles) {
      const std::string path = codeDir + scan::maskImageName(layout, camera, angle, scan::Direction::Vertical);
      EXPECT_TRUE(image::saveAs(image::Format::Bmp, path.c_str(), mask.data(), h, w)) << path;
      written.push_back(path);
    }
  };
  struct Run {
    std::string out, all;
    std::vector<double> camera1Columns;  // of the last rotation's pairs
    int wholeCodesInBand = 0;            // of those in columns 150 .. 169: pairs whose u1 is a whole code
  };
  auto run = [&](const std::string &name, std::vector<std::string> args = {}) {
    args.insert(args.begin(), "--dense");
    RunResult r;
    const std::string cwd = runInFolder(name, args, &r);
    Run result{r.out, "", {}};
    for (int angle : s.angles) result.all += readFile(cwd + "/" + scan::correspondenceTextName(angle));
    result.all += readFile(cwd + "/" + scan::kPairLogName);
    for (const LoggedPair &p : readPairLog(cwd)) {
      result.camera1Columns.push_back(p.x1);
      result.wholeCodesInBand += p.x1 >= 150 && p.x1 < 170 && p.s1 == std::floor(p.s1);
    }
    return result;
  };
  const Run plain = run("mask-none");
  ASSERT_FALSE(plain.camera1Columns.empty());
  // Without a mask the width test is on by default, with one off.
  const Run noWidthTest = run("mask-none-ratio", {"--max-width-ratio", "0"});

  writeMasks(1, 0, 0, 320, 240);
  writeMasks(2, 0, 0, 320, 240);
  // A mask that holds every pixel: the same as none once the test of the
  // stripes inside a chain, which only a mask turns on, is off too.
  const Run full = run("mask-full", {"--inner-width-ratio", "0"});
  EXPECT_EQ(full.out, plain.out);
  EXPECT_TRUE(full.all == noWidthTest.all);
  EXPECT_TRUE(run("mask-full-ratio", {"--max-width-ratio", "1.3", "--inner-width-ratio", "0"}).all == plain.all);
  // With it (the default) such stripes keep only the pixels near their
  // boundaries: never a pixel more.
  const Run fullInner = run("mask-full-inner");
  EXPECT_EQ(fullInner.out, plain.out);
  EXPECT_LE(fullInner.camera1Columns.size(), full.camera1Columns.size());

  writeMasks(1, 150, 170, 320, 240);
  const Run band = run("mask-band");
  EXPECT_LT(band.all.size(), noWidthTest.all.size());
  int inBand = 0, plainInBand = 0;
  for (double x : band.camera1Columns) inBand += x >= 150 && x < 170;
  for (double x : plain.camera1Columns) plainInBand += x >= 150 && x < 170;
  // Only the boundary pixels in the band are paired, as the boundary mode
  // pairs them: whole codes, not a u between two.
  EXPECT_EQ(inBand, band.wholeCodesInBand);
  EXPECT_LT(inBand, plainInBand / 4);
  EXPECT_GT(plainInBand, 0);  // the band really held points

  // Made older than its stripe-code image: an earlier decoding's mask.
  const std::string stale = codeDir + scan::maskImageName(layout, 1, 330, scan::Direction::Vertical);
  const struct timespec past[2] = {{1000000, 0}, {1000000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, stale.c_str(), past, 0), 0);
  const Run old = run("mask-stale");
  EXPECT_NE(old.out.find("Mask image not used. ../transV0/" +
                         scan::maskImageName(layout, 1, 330, scan::Direction::Vertical) +
                         ": older than the stripe-code image\n"),
            std::string::npos)
      << old.out;

  writeMasks(2, 0, 0, 100, 240);
  const Run small = run("mask-small");
  EXPECT_NE(small.out.find("Mask image not used. ../transV0/" +
                           scan::maskImageName(layout, 2, 0, scan::Direction::Vertical) +
                           ": size differs from the stripe-code image\n"),
            std::string::npos)
      << small.out;

  for (const std::string &path : written) std::remove(path.c_str());
  // The masks gone, the run is the plain one again.
  EXPECT_TRUE(run("mask-removed").all == plain.all);
}

// With the decoder's masks (here the true lit pixels) the dense points still
// lie on the plane and the sphere, the outline stripes' included.
TEST(StereoEndToEnd, DensePointsWithMaskImagesLieOnTheTrueSurface) {
  Scan &s = scan();
  const std::string codeDir = s.dir.path + "/" + scan::kCalibrationFolder + "/";
  std::vector<std::string> written;
  for (int angle : s.angles)
    for (int camera : {1, 2}) {
      const std::vector<unsigned char> mask = renderMaskImage(s.scene, camera, angle);
      const std::string path =
          codeDir + scan::maskImageName(scan::ScanLayout{}, camera, angle, scan::Direction::Vertical);
      const geometry::Camera &c = camera == 1 ? s.scene.cam1 : s.scene.cam2;
      ASSERT_TRUE(image::saveAs(image::Format::Bmp, path.c_str(), mask.data(), c.pinhole.height, c.pinhole.width));
      written.push_back(path);
    }
  auto distances = [&](const std::string &name, const std::vector<std::string> &args) {
    RunResult r;
    const std::string cwd = runInFolder(name, args, &r);
    EXPECT_EQ(r.out.find("Mask image not used"), std::string::npos) << r.out;
    std::vector<double> all;
    for (int angle : s.angles)
      for (const std::string &l : lines(readFile(cwd + "/" + scan::correspondenceTextName(angle)))) {
        double p[3];
        EXPECT_EQ(std::sscanf(l.c_str(), "%lf %lf %lf", &p[0], &p[1], &p[2]), 3) << l;
        all.push_back(distanceToSurface(s.scene, angle, p));
      }
    std::sort(all.begin(), all.end());
    return all;
  };
  const std::vector<double> masked = distances("dense-masked", {"--dense"});
  const std::vector<double> noOutline = distances("dense-masked-no-outline", {"--dense", "--outline-fill", "0"});
  for (const std::string &path : written) std::remove(path.c_str());
  ASSERT_FALSE(masked.empty());
  const double median = masked[masked.size() / 2], p95 = masked[masked.size() * 95 / 100];
  std::printf("dense end-to-end scene with masks: %zu points (%zu without the outline stripes), median distance "
              "%.4f mm, 95th percentile %.4f mm, largest %.4f mm\n",
              masked.size(), noOutline.size(), median, p95, masked.back());
  EXPECT_LT(masked.back(), 1.0);
  EXPECT_LT(median, 0.1);
  EXPECT_LT(p95, 0.3);
  EXPECT_GT(masked.size(), noOutline.size());  // the outline stripes gave points
}

// A thin round part alone (a sphere of 8 mm radius, two or three stripes
// wide, no backdrop), with the decoder's masks: the rows that stripe filling
// leaves half empty get points from the fitted circles, on the sphere, and
// everything else is what the run without the fit writes.
TEST(StereoEndToEnd, DenseRoundFitFillsAThinRoundPart) {
  TestScene scene = makeTestScene(640, 480);
  scene.planeDistance = -1e4;  // the backdrop behind the cameras: nothing but the sphere in view
  scene.sphereRadius = 8;
  TempDir dir;
  writeTestScan(scene, dir.path, {0});
  const std::string codeDir = dir.path + "/" + scan::kCalibrationFolder + "/";
  for (int camera : {1, 2}) {
    const geometry::Camera &c = camera == 1 ? scene.cam1 : scene.cam2;
    ASSERT_TRUE(image::saveAs(
        image::Format::Bmp,
        (codeDir + scan::maskImageName(scan::ScanLayout{}, camera, 0, scan::Direction::Vertical)).c_str(),
        renderMaskImage(scene, camera, 0).data(), c.pinhole.height, c.pinhole.width));
  }
  auto run = [&](const std::string &name, std::vector<std::string> args) {
    const std::string cwd = dir / name;
    makeDirs(cwd);
    args.insert(args.begin(), "--dense");
    const RunResult r = runProgram(STEREOMATCH_EXE, args, cwd, 120.0);
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_EQ(r.err.find("no mask image"), std::string::npos) << r.err;
    return cwd;
  };
  const std::string fit = run("fit", {}), none = run("no-fit", {"--round-fit", "0"});
  const std::vector<std::string> fitPoints = lines(readFile(fit + "/" + scan::correspondenceTextName(0)));
  const std::vector<std::string> plainPoints = lines(readFile(none + "/" + scan::correspondenceTextName(0)));
  const std::vector<LoggedPair> fitPairs = readPairLog(fit), plainPairs = readPairLog(none);
  ASSERT_EQ(fitPairs.size(), fitPoints.size());
  ASSERT_FALSE(plainPairs.empty());
  // The fitted points carry no stripe values; the others are the plain run's.
  std::vector<std::string> others;
  std::vector<double> fitted;
  for (size_t i = 0; i < fitPairs.size(); ++i) {
    if (fitPairs[i].s1 != -1 || fitPairs[i].s2 != -1) {
      others.push_back(fitPoints[i]);
      continue;
    }
    double p[3];
    ASSERT_EQ(std::sscanf(fitPoints[i].c_str(), "%lf %lf %lf", &p[0], &p[1], &p[2]), 3);
    fitted.push_back(distanceToSurface(scene, 0, p));
  }
  EXPECT_EQ(others, plainPoints);
  ASSERT_GT(fitted.size(), plainPoints.size() / 10) << "the fit filled too little to test";
  std::sort(fitted.begin(), fitted.end());
  std::printf("round fit on an 8 mm sphere: %zu points besides %zu, median distance %.3f mm, largest %.3f mm\n",
              fitted.size(), plainPoints.size(), fitted[fitted.size() / 2], fitted.back());
  EXPECT_LT(fitted[fitted.size() / 2], 0.3);
  EXPECT_LT(fitted.back(), 1.5);
  // Rows are fitted one by one: threads change nothing.
  const std::string threaded = run("fit-threads", {"--threads", "3"});
  for (const std::string &file : {scan::correspondenceTextName(0), std::string(scan::kPairLogName)})
    EXPECT_TRUE(readFile(threaded + "/" + file) == readFile(fit + "/" + file)) << file;
}

// The RMS distance (mm) to the true surface of the points a run in folder
// cwd wrote, over the scan's rotations; the point count in *count.
double rmsDistance(const std::string &cwd, long *count) {
  Scan &s = scan();
  double sumSq = 0;
  *count = 0;
  for (int angle : s.angles)
    for (const std::string &l : lines(readFile(cwd + "/" + scan::correspondenceTextName(angle)))) {
      double p[3];
      if (std::sscanf(l.c_str(), "%lf %lf %lf", &p[0], &p[1], &p[2]) != 3) continue;
      const double d = distanceToSurface(s.scene, angle, p);
      sumSq += d * d;
      ++*count;
    }
  return *count ? std::sqrt(sumSq / *count) : 0;
}

// --precise pairs camera 1's boundaries (and in the dense mode its u) with
// camera 2's at the epipolar line's exact row: the same pixels of camera 1
// are paired, camera 2's rows are no longer whole numbers, and the points
// come closer to the true surface.
TEST(StereoEndToEnd, PreciseMatchingComesCloserToTheSurface) {
  struct Case {
    const char *name;
    std::vector<std::string> plain;
    double maxShareOfPlain;  // precise RMS at most this share of the plain one
  };
  const std::vector<Case> cases{{"boundary", {}, 0.2}};
  for (const Case &c : cases) {
    std::vector<std::string> precise = c.plain;
    precise.push_back("--precise");
    const std::string plainDir = runInFolder(std::string("precise-plain-") + c.name, c.plain);
    const std::string preciseDir = runInFolder(std::string("precise-") + c.name, precise);
    long plainCount = 0, preciseCount = 0;
    const double plainRms = rmsDistance(plainDir, &plainCount), preciseRms = rmsDistance(preciseDir, &preciseCount);
    std::printf("%s: plain %.4f mm over %ld points, precise %.4f mm over %ld points\n", c.name, plainRms, plainCount,
                preciseRms, preciseCount);
    EXPECT_GT(plainCount, 1000) << c.name;
    EXPECT_NEAR(double(preciseCount), double(plainCount), 0.01 * plainCount) << c.name;
    EXPECT_LT(preciseRms, c.maxShareOfPlain * plainRms) << c.name;
    const std::vector<LoggedPair> plainPairs = readPairLog(plainDir), precisePairs = readPairLog(preciseDir);
    ASSERT_EQ(plainPairs.size(), precisePairs.size()) << c.name;
    size_t between = 0;
    for (size_t i = 0; i < precisePairs.size(); ++i) {
      EXPECT_EQ(precisePairs[i].x1, plainPairs[i].x1) << c.name;
      EXPECT_EQ(precisePairs[i].y1, plainPairs[i].y1) << c.name;
      between += precisePairs[i].y2 != std::floor(precisePairs[i].y2);
    }
    EXPECT_GT(between, precisePairs.size() * 9 / 10) << c.name;
  }
}

// The dense mode reads camera 2's u between the two rows the epipolar line
// passes between with or without --precise: the pixels between boundaries
// get the same partner both ways, and --precise moves only the boundary
// pairs (so the two clouds lie equally close to the surface).
TEST(StereoEndToEnd, DensePartnersAreTakenBetweenRows) {
  const std::string plainDir = runInFolder("dense-between-plain", {"--dense"});
  const std::string preciseDir = runInFolder("dense-between-precise", {"--dense", "--precise"});
  long plainCount = 0, preciseCount = 0;
  const double plainRms = rmsDistance(plainDir, &plainCount), preciseRms = rmsDistance(preciseDir, &preciseCount);
  std::printf("dense: plain %.4f mm over %ld points, precise %.4f mm over %ld points\n", plainRms, plainCount,
              preciseRms, preciseCount);
  EXPECT_GT(plainCount, 1000);
  EXPECT_NEAR(plainRms, preciseRms, 0.02 * preciseRms);
  const std::vector<LoggedPair> plainPairs = readPairLog(plainDir), precisePairs = readPairLog(preciseDir);
  ASSERT_EQ(plainPairs.size(), precisePairs.size());
  size_t inside = 0, same = 0;
  for (size_t i = 0; i < plainPairs.size(); ++i) {
    const LoggedPair &a = plainPairs[i], &b = precisePairs[i];
    ASSERT_EQ(a.x1, b.x1);
    ASSERT_EQ(a.y1, b.y1);
    // A pixel between boundaries: camera 1's u is not a whole stripe.
    if (!(a.s1 >= 0) || a.s1 == std::floor(a.s1)) continue;
    ++inside;
    same += a.x2 == b.x2 && a.y2 == b.y2 && a.s2 == b.s2;
  }
  EXPECT_GT(inside, plainPairs.size() / 2);
  EXPECT_EQ(same, inside);
}

TEST(StereoEndToEnd, BadFlagsAreRefusedWithStatusTwo) {
  Scan &s = scan();
  for (std::vector<std::string> args :
       {std::vector<std::string>{"--bogus"}, {"--threads", "0"}, {"--search", "fast"}, {"extra"},
        {"--max-gap", "30"}, {"--dense", "--max-gap", "0"}, {"--dense", "--max-gap", "x"},
        {"--max-width-ratio", "1.5"}, {"--dense", "--max-width-ratio", "0.5"}, {"--outline-reach", "1"},
        {"--dense", "--outline-reach", "-1"}, {"--dense", "--outline-reach", "0"}, {"--outline-fill", "0.5"},
        {"--dense", "--outline-fill", "x"}, {"--lone-stripes"}, {"--inner-width-ratio", "1.2"},
        {"--dense", "--inner-width-ratio", "0.5"}, {"--near-boundary", "0.1"}, {"--dense", "--near-boundary", "0.6"},
        {"--dense", "--near-boundary", "-0.1"}, {"--end-reach", "1"}, {"--dense", "--end-reach", "-2"}}) {
    RunResult r = runProgram(STEREOMATCH_EXE, args, s.work);
    EXPECT_EQ(r.exitCode, 2) << args[0];
    EXPECT_EQ(r.out, "") << args[0];
    EXPECT_NE(r.err.find("Try 'stereomatch --help' for more.\n"), std::string::npos) << args[0];
  }
}

}  // namespace

}  // namespace stereomatch
