/*
 * Grades a simulated scan against the simulator's own truth. buildScanReport reads the scene, then
 * for each rotation measures how far the output points lie from the object's surface and how the
 * stripe-code images agree with the true boundary crossings. Raw errors are kept per rotation and
 * pooled, so the overall figures come from single values and not from the rows. The true crossings
 * are also triangulated, to show the error left when decoding is perfect. Once the scene is read,
 * trouble with a file becomes a line in the report's problems and the run goes on.
 * formatScanReport prints the result and missedTargets holds it against limits.
 */
#include "tools/scanreport.h"

#include "image/image.h"
#include "scan/calibration_file.h"
#include "scan/layout.h"
#include "stereomatch/projector_coordinate.h"
#include "stereomatch/triangulation.h"
#include "tools/simobject.h"
#include "tools/simscene.h"
#include "tools/simtruth.h"
#include "scan/stripe_mark.h"
#include "base/number_range.h"
#include "base/regular_file.h"
#include "base/strformat.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <utility>

using Eigen::Vector3d;

using geometry::matCreate;
using geometry::vecAdd;
using geometry::vecCreate;
using geometry::vecScale;
using geometry::Vector;

namespace tools {

namespace {

struct SceneInfo {
  scan::ScanLayout layout;  // the object word of the scan's file names, its rotations and step
  int width = 0, height = 0;
};

// Reads the scene file once for two readers: the layout keys are picked out here, while the whole
// text goes to readSceneObject. On false a line has been added to problems, and scene and object
// may be partly filled, so the caller must not use them.
bool readScene(const std::string &truthDir, SceneInfo &scene, SimObject &object, std::string &problems) {
  const std::string path = truthDir + kTruthSceneName;
  // A few lines; more than 1 MiB is no scene file.
  const base::Result<std::string> file = base::readRegularFile(path, 1u << 20);
  if (!file) {
    problems += "scene file " + path + " " + file.reason() + "\n";
    return false;
  }
  std::istringstream f(file.value);
  std::string line, text;
  bool haveRot = false, haveStep = false;
  double stepDeg = 0;
  while (std::getline(f, line)) {
    text += line + "\n";
    std::istringstream in(line);
    std::string key;
    in >> key;
    // The flag records that the value parsed, not just that the key was there. If a key is
    // repeated, its last line decides.
    if (key == "rotations") haveRot = bool(in >> scene.layout.rotations);
    else if (key == "step_deg") haveStep = bool(in >> stepDeg);
    else if (key == "width") in >> scene.width;
    else if (key == "height") in >> scene.height;
    else if (key == "file_object") {
      // The rest of the line: the word may hold spaces.
      std::string rest;
      // A key with nothing after it leaves rest empty, and the layout keeps the object word it
      // started with.
      std::getline(in >> std::ws, rest);
      if (!rest.empty()) scene.layout.object = rest;
    }
  }
  std::string why;
  if (!readSceneObject(truthDir, text, object, &why)) {
    problems += "unusable scene file " + path + ": " + why + "\n";
    return false;
  }
  // The layout rules of the programs that made the scan.
  scene.layout.stepDeg = scan::wholeStepDeg(stepDeg);
  // Checked apart from the layout rules, so that a missing or unparsable key is refused whatever
  // default value the field holds.
  if (!haveRot || !haveStep) {
    problems += "unusable scene file " + path + "\n";
    return false;
  }
  const base::Status usable = scan::checkLayout(scene.layout);
  if (!usable) {
    problems += "unusable scene file " + path + ": " + usable.reason + "\n";
    return false;
  }
  return true;
}

// One stripe-code image as loaded (pixels null when it could not be).
struct CodeImage {
  std::string path;
  unsigned char *pixels = nullptr;
  int width = 0, height = 0;
  explicit CodeImage(std::string p) : path(std::move(p)) {
    // loadImage takes height before width. After a failure the pointer is set back to null, which
    // is what the comparisons test and what makes the free in the destructor harmless.
    if (!loadImage(path.c_str(), pixels, height, width)) pixels = nullptr;
  }
  ~CodeImage() { std::free(pixels); }
  // The object owns its pixel buffer, so a copy would free the same memory twice.
  CodeImage(const CodeImage &) = delete;
  CodeImage &operator=(const CodeImage &) = delete;
};

// Matches each decoded boundary of one image to the nearest true crossing on its scan line. Counts
// are added to rot.marks and signed errors appended to rot.errors, so the calls for a rotation's
// four images accumulate; the RMS is left to finishMarks. A scan line is a row for vertical
// stripes and a column for horizontal ones.
void compareMarks(const CodeImage &image, const std::string &truthPath, bool vertical, RotationReport &rot,
                  std::string &problems) {
  std::vector<TruthCrossing> crossings;
  if (!readTruthCrossings(truthPath, crossings)) {
    problems += "missing or unreadable truth file " + truthPath + "\n";
    return;
  }
  const unsigned char *img = image.pixels;
  const int h = image.height, w = image.width;
  if (!img) {
    problems += "missing or unreadable stripe-code image " + image.path + "\n";
    // The crossings still count when the image is missing, so the loss lowers found% and does not
    // vanish from it.
    rot.marks.crossings += long(crossings.size());
    return;
  }
  // Crossings by scan line, sorted by position; a flag per crossing for "found".
  std::map<int, std::vector<std::pair<double, int>>> byLine;
  // Each position carries its index into crossings, because sorting a line's list loses the
  // original order and the code and the found flag are looked up by index.
  for (size_t i = 0; i < crossings.size(); ++i)
    byLine[crossings[i].line].push_back({crossings[i].pos, int(i)});
  for (auto &entry : byLine) std::sort(entry.second.begin(), entry.second.end());
  // A flag and not a counter: two marks on the same crossing find it once, so found can't exceed
  // crossings.
  std::vector<char> found(crossings.size(), 0);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // Three bytes per pixel, rows packed without padding. The cast makes the offset size_t
      // before it is multiplied.
      const unsigned char *p = img + (size_t(y) * w + x) * 3;
      const scan::StripeMark mark = scan::decodeMark(p);
      // Invalid marks have their own counter and are not part of marks, so they don't lower
      // right%.
      if (mark.kind == scan::MarkKind::Invalid) {
        ++rot.marks.invalid;
        continue;
      }
      if (mark.kind != scan::MarkKind::Boundary) continue;
      ++rot.marks.marks;
      int line = vertical ? y : x, t = vertical ? x : y;
      double pos = scan::markPosition(t, p);
      auto it = byLine.find(line);
      if (it == byLine.end()) {
        ++rot.marks.unmatched;
        continue;
      }
      const auto &list = it->second;
      // Finds the first crossing at or beyond pos; -1 sorts before every real index, so an equal
      // position is included. Only that one and its predecessor can be nearest. With crossings at
      // 10.2 and 13.0 and a mark at 10.9, near is 13.0 (2.1 px, too far) and the predecessor wins
      // at 0.7 px. Past the last crossing, near is the end and only the predecessor is tried.
      auto near = std::lower_bound(list.begin(), list.end(), std::make_pair(pos, -1));
      int best = -1;
      double bestDist = 1.5;  // a mark belongs to a crossing at most 1.5 px away
      for (auto c = near - (near != list.begin() ? 1 : 0); c != list.end() && c <= near; ++c) {
        double d = std::fabs(c->first - pos);
        // The comparison is strict, so a mark exactly 1.5 px away stays unmatched, and of two
        // equally near crossings the lower position wins.
        if (d < bestDist) {
          bestDist = d;
          best = c->second;
        }
      }
      if (best < 0) ++rot.marks.unmatched;
      // A mark near a crossing of another code is neither unmatched nor right, so the two shares
      // need not add up to 100%: of 100 marks with 3 unmatched and 2 miscoded, 95 are right.
      // Miscoded marks add no position error either.
      if (best < 0 || crossings[best].code != mark.code) continue;
      ++rot.marks.rightCode;
      found[best] = 1;
      rot.errors.push_back(pos - crossings[best].pos);
    }
  rot.marks.crossings += long(crossings.size());
  for (char f : found) rot.marks.found += f;
}

// The interpolated projector coordinate of a vertical stripe-code image
// against the simulator's exact one.
void compareStripeCoordinates(const CodeImage &image, const std::string &truthPath, RotationReport &rot,
                              std::string &problems) {
  std::vector<TruthStripeCoordinate> truth;
  int tw = 0, th = 0;
  if (!readTruthStripeCoordinates(truthPath, tw, th, truth)) {
    problems += "missing or unreadable truth file " + truthPath + "\n";
    return;
  }
  const unsigned char *img = image.pixels;
  const int h = image.height, w = image.width;
  if (!img) return;  // noted by compareMarks
  // The truth addresses pixels by a single index, which means the same pixel only when both sizes
  // agree; otherwise the lookups below could also run out of range.
  if (w != tw || h != th) {
    problems += "stripe-code image " + image.path + " and truth file differ in size\n";
    return;
  }
  const stereomatch::dense::ProjectorCoordinates pc =
      stereomatch::dense::computeProjectorCoordinates(img, w, h, stereomatch::dense::ProjectorCoordinateOptions{});
  for (const TruthStripeCoordinate &t : truth) {
    const float u = pc.u[t.pixel];
    // NaN means there is no coordinate to compare. Pixels that are boundary marks themselves are
    // left out, so the errors describe only the pixels away from the marks.
    if (std::isnan(u) || scan::isBoundaryMark(img + size_t(t.pixel) * 3)) continue;
    rot.uErrors.push_back(double(u) - t.u);
  }
}

// Works on raw errors so that it serves both one rotation and the pooled run. Errors of 0.05 and
// -0.2 give an RMS of sqrt(0.0425 / 2), about 0.146, and a share beyond a tenth of 0.5. No errors
// give zeros, not a division by zero.
void finishStripeCoordinates(MarkStats &m, const std::vector<double> &errors) {
  double sum = 0;
  long beyond = 0;
  for (double e : errors) {
    sum += e * e;
    beyond += std::fabs(e) > 0.1;
  }
  m.uPixels = long(errors.size());
  m.uRms = errors.empty() ? 0 : std::sqrt(sum / errors.size());
  m.uBeyondTenth = errors.empty() ? 0 : double(beyond) / errors.size();
}

// Sets only the two sub-pixel fields; the counts in m stay as they were. Without errors both
// become 0, which looks like a perfect result, so a reader must check rightCode as well.
void finishMarks(MarkStats &m, const std::vector<double> &errors) {
  double sum = 0, mx = 0;
  for (double e : errors) {
    sum += e * e;
    mx = std::max(mx, std::fabs(e));
  }
  m.subpixelRms = errors.empty() ? 0 : std::sqrt(sum / errors.size());
  m.subpixelMax = mx;
}

// A fraction from 0 to 1 for a part of the whole, and 0 for an empty whole. The percent scaling
// happens where the text is printed.
double share(long part, long whole) { return whole > 0 ? double(part) / whole : 0; }

}  // namespace

// Takes its own copy because it replaces the values by their magnitudes and sorts them; the
// caller's list stays raw for pooling. An empty list returns the default statistics with points at
// 0.
DistanceStats distanceStats(std::vector<double> d) {
  DistanceStats s;
  s.points = long(d.size());
  if (d.empty()) return s;
  double sum = 0;
  long b1 = 0, b5 = 0;
  for (double &v : d) {
    v = std::fabs(v);
    sum += v * v;
    b1 += v > 1.0;
    b5 += v > 5.0;
  }
  std::sort(d.begin(), d.end());
  // For 10 values, q = 0.95 gives ceil(9.5) = 10 and so index 9, the largest; q = 0.5 gives index
  // 4, the lower of the two middle values. The list must already be sorted, and the clamps keep
  // the index inside it.
  auto rank = [&](double q) {  // nearest-rank percentile
    size_t i = size_t(std::ceil(q * d.size()));
    return d[std::min(d.size() - 1, i > 0 ? i - 1 : 0)];
  };
  s.rms = std::sqrt(sum / d.size());
  s.median = rank(0.5);
  s.p95 = rank(0.95);
  s.max = d.back();
  s.beyond1 = share(b1, s.points);
  s.beyond5 = share(b5, s.points);
  return s;
}

// Needs both calibration files. On false the first camera may already be filled in, so cameras is
// usable only after true.
bool readFloorCameras(const std::string &dir, FloorCameras &cameras) {
  for (int camera = 1; camera <= 2; ++camera) {
    scan::CalibrationValues v;
    if (readCalibrationFile(dir + "/" + scan::calibrationName(camera), &v) != scan::CalibrationRead::Ok) return false;
    cameras.camera[camera - 1] = scan::calibratedCamera(v).camera;
  }
  return true;
}

// Gives at most one distance per crossing of camera 1. A crossing with no partner of the same code
// near its epipolar line, or whose rays yield no intersection, is left out and not counted as an
// error.
std::vector<double> floorDistances(const FloorCameras &c, const std::vector<TruthCrossing> &camera1,
                                   const std::vector<TruthCrossing> &camera2,
                                   const std::function<double(double x, double y, double z)> &distanceOf) {
  // Camera 2's crossings by code.
  std::map<int, std::vector<const TruthCrossing *>> byCode;
  for (const TruthCrossing &t : camera2) byCode[t.code].push_back(&t);
  // Rounds down, so 12.347 becomes 12.34. Only the triangulated columns pass through this; the
  // epipolar line uses the exact position.
  const auto hundredths = [](double v) { return std::floor(v * 100.0) / 100.0; };
  std::vector<double> distances;
  for (const TruthCrossing &t : camera1) {
    const auto list = byCode.find(t.code);
    if (list == byCode.end()) continue;
    // The true epipolar line: camera 1's ray through two depths, seen by camera 2.
    const geometry::BufferPixel p1{t.pos, double(t.line)};
    const geometry::Camera &c1 = c.camera[0], &c2 = c.camera[1];
    const Vector ray = geometry::viewingRayWorld(c1.pinhole, c1.pose, p1);
    const Vector eye = c1.pose.centreWorld;
    geometry::BufferPixel near, far;
    // Two points on the ray, at 300 and 5000 times its vector from the camera centre, fix the line
    // in camera 2's image. Equal columns would make the slope below divide by zero, so such a
    // crossing is skipped.
    if (!geometry::projectToBuffer(c2.pinhole, c2.pose, vecAdd(eye, vecScale(300, ray)), &near) ||
        !geometry::projectToBuffer(c2.pinhole, c2.pose, vecAdd(eye, vecScale(5000, ray)), &far) || near.x == far.x)
      continue;
    // Rows per column. With near at (100, 50) and far at (300, 60) the slope is 0.05, so a
    // boundary at column 200 meets the line at row 55: a crossing on row 55 is taken, one on row
    // 56 is not.
    const double slope = (far.y - near.y) / (far.x - near.x);
    double best = INFINITY;
    for (const TruthCrossing *q : list->second) {
      // Camera 2's row nearest to the line where it crosses this boundary.
      const double lineRow = near.y + slope * (q->pos - near.x);
      // Written as a negation so that a NaN row is refused too.
      if (!(std::fabs(lineRow - q->line) <= 0.5)) continue;
      const stereomatch::RayIntersection hit =
          stereomatch::intersectRays(c1.pinhole, c1.pose, geometry::BufferPixel{hundredths(t.pos), double(t.line)},
                                     c2.pinhole, c2.pose, geometry::BufferPixel{hundredths(q->pos), double(q->line)});
      if (hit.failure != stereomatch::RayFailure::None) continue;
      // A code can occur more than once near the line; the candidate closest to the true surface
      // counts. Infinity stays as the sign that none did.
      best = std::min(best, std::fabs(distanceOf(hit.pointWorld.x, hit.pointWorld.y, hit.pointWorld.z)));
    }
    if (std::isfinite(best)) distances.push_back(best);
  }
  return distances;
}

// Returns false only when the scene can't be used; the reason is then in report.problems. True
// does not mean that every file was read, so callers should look at problems too. The report is
// cleared first, so nothing is left from an earlier run.
bool buildScanReport(const std::string &scanDir, const std::string &outputDir, ScanReport &report) {
  report = ScanReport();
  SceneInfo scene;
  const std::string truthDir = scanDir + "/" + scan::kTruthFolder + "/";
  const std::string codeDir = scanDir + "/" + scan::kCalibrationFolder + "/";
  SimObject object;
  if (!readScene(truthDir, scene, object, report.problems)) return false;
  report.scene = scene.layout;
  std::vector<double> allDistances, allErrors, allUErrors, allFloor;
  // The true calibration: kept in truth/ when the run used a recovered one.
  FloorCameras floorCameras;
  // The order matters: the scan's own calibration is a fallback for when truth/ lacks a readable
  // pair. With neither, the floor stays empty and the table omits its row.
  const bool haveFloor = readFloorCameras(truthDir, floorCameras) || readFloorCameras(codeDir, floorCameras);
  const scan::ScanLayout &layout = scene.layout;
  for (int i = 0; i < layout.rotations; ++i) {
    RotationReport rot;
    rot.angleDeg = layout.angleDeg(i);
    const double angle = rot.angleDeg;
    const std::string name = "/" + scan::correspondenceTextName(rot.angleDeg);
    const base::Result<std::string> text = base::readRegularFile(outputDir + name);
    if (text) {
      rot.pointsRead = true;
      std::istringstream f(text.value);
      std::string line;
      long notFinite = 0;
      while (std::getline(f, line)) {
        double x, y, z;
        // Text after the third number is ignored. Blank lines pass silently; any other line
        // without three numbers is reported and gives no point.
        if (std::sscanf(line.c_str(), "%lf %lf %lf", &x, &y, &z) != 3) {
          if (line.find_first_not_of(" \t\r") != std::string::npos)
            report.problems += std::string("unreadable line in ") + outputDir + name + "\n";
        } else if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(z)) {
          ++notFinite;  // no point: its distance would spoil every figure
        } else {
          rot.distances.push_back(objectSurfaceDistance(object, objectPointAt(Vector3d{x, y, z}, angle)));
        }
      }
      if (notFinite > 0)
        base::appendf(report.problems, "%ld lines of %s%s have nan or inf coordinates: not counted as points\n",
                      notFinite, outputDir.c_str(), name.c_str());
    } else {
      report.problems += "correspondence file " + outputDir + name + " " + text.reason() + "\n";
    }
    rot.distance = distanceStats(rot.distances);
    for (int cam = 1; cam <= 2; ++cam)
      for (int v = 0; v < 2; ++v) {
        bool vertical = v == 0;
        const scan::Direction d = vertical ? scan::Direction::Vertical : scan::Direction::Horizontal;
        const CodeImage image(codeDir + scan::codeImageName(layout, cam, rot.angleDeg, d));
        compareMarks(image, truthDir + truthCrossingsName(cam, rot.angleDeg, vertical), vertical, rot,
                     report.problems);
        // Only vertical stripes have this comparison. It runs after compareMarks and uses the same
        // loaded image.
        if (vertical)
          compareStripeCoordinates(image, truthDir + truthStripeCoordinatesName(cam, rot.angleDeg), rot,
                                   report.problems);
      }
    finishMarks(rot.marks, rot.errors);
    finishStripeCoordinates(rot.marks, rot.uErrors);
    std::vector<TruthCrossing> crossings1, crossings2;
    // A failure here is not reported again, since compareMarks has just tried the same two truth
    // files and named the unreadable one.
    if (haveFloor && readTruthCrossings(truthDir + truthCrossingsName(1, rot.angleDeg, true), crossings1) &&
        readTruthCrossings(truthDir + truthCrossingsName(2, rot.angleDeg, true), crossings2)) {
      const std::vector<double> floor =
          floorDistances(floorCameras, crossings1, crossings2, [&](double x, double y, double z) {
            return objectSurfaceDistance(object, objectPointAt(Vector3d{x, y, z}, angle));
          });
      allFloor.insert(allFloor.end(), floor.begin(), floor.end());
    }
    // Medians, percentiles and RMS values of the rotations can't be merged into overall ones, so
    // the single values are pooled. This has to come before rot is moved into the report.
    allDistances.insert(allDistances.end(), rot.distances.begin(), rot.distances.end());
    allErrors.insert(allErrors.end(), rot.errors.begin(), rot.errors.end());
    allUErrors.insert(allUErrors.end(), rot.uErrors.begin(), rot.uErrors.end());
    // Counts can simply be summed; the RMS, maximum and u fields are filled from the pooled errors
    // after the loop.
    MarkStats &m = report.marks;
    m.marks += rot.marks.marks;
    m.invalid += rot.marks.invalid;
    m.rightCode += rot.marks.rightCode;
    m.unmatched += rot.marks.unmatched;
    m.crossings += rot.marks.crossings;
    m.found += rot.marks.found;
    report.rotations.push_back(std::move(rot));
  }
  report.distance = distanceStats(allDistances);
  report.floor = distanceStats(allFloor);
  finishMarks(report.marks, allErrors);
  finishStripeCoordinates(report.marks, allUErrors);
  return true;
}

std::string formatScanReport(const ScanReport &r) {
  std::string s;
  char b[320];
  s += "rotation  points  rms_mm  median_mm  p95_mm  max_mm  >1mm%  >5mm%  |  marks  invalid  "
       "right%  nomatch%  found%  subpx_rms  subpx_max  u_pixels  u_rms  u>0.1%\n";
  // One formatter for the rotations and the total keeps their columns aligned. snprintf cuts an
  // overlong row and never writes past b.
  auto row = [&](const char *label, const DistanceStats &d, const MarkStats &m) {
    std::snprintf(b, sizeof b,
                  "%8s %7ld %7.3f %10.3f %7.3f %7.2f %6.2f %6.2f  | %6ld %8ld %7.2f %9.2f %7.2f %10.3f "
                  "%10.3f %9ld %6.4f %7.2f\n",
                  label, d.points, d.rms, d.median, d.p95, d.max, 100 * d.beyond1, 100 * d.beyond5,
                  m.marks, m.invalid, 100 * share(m.rightCode, m.marks), 100 * share(m.unmatched, m.marks),
                  100 * share(m.found, m.crossings), m.subpixelRms, m.subpixelMax, m.uPixels, m.uRms,
                  100 * m.uBeyondTenth);
    s += b;
  };
  for (const RotationReport &rot : r.rotations) {
    char label[16];
    std::snprintf(label, sizeof label, "%03d", rot.angleDeg);
    row(label, rot.distance, rot.marks);
  }
  row("all", r.distance, r.marks);
  if (r.floor.points > 0) {
    const DistanceStats &d = r.floor;
    std::snprintf(b, sizeof b, "%8s %7ld %7.3f %10.3f %7.3f %7.2f %6.2f %6.2f  |  the design's floor\n", "floor",
                  d.points, d.rms, d.median, d.p95, d.max, 100 * d.beyond1, 100 * d.beyond5);
    s += b;
  }
  return s;
}

// The text repeats limits that are constants elsewhere: 1.5 px in compareMarks, 0.1 stripe in
// finishStripeCoordinates, 1 and 5 mm in distanceStats. Change them together.
std::string scanReportLegend() {
  return "rotation     turntable angle of the row; all = every rotation together; floor = the design's floor: "
         "every true crossing of camera 1's vertical stripes paired with camera 2's true crossing of the same "
         "boundary on the row nearest its true epipolar line, both columns truncated to hundredths as the "
         "stripe-code image stores them, triangulated with the true calibration (distance columns only)\n"
         "points       points in the rotation's correspondence file\n"
         "rms_mm median_mm p95_mm max_mm  distance of the points to the true surface: root mean square, "
         "median, 95th percentile, largest\n"
         ">1mm% >5mm%  share of the points farther than 1 mm / 5 mm from the true surface\n"
         "marks        decoded boundaries (red 255) in the rotation's four stripe-code images\n"
         "invalid      (0,255,255) marks: the pattern crossed its negative but the colours gave no code\n"
         "right%       share of the marks within 1.5 px of a true crossing with the same code\n"
         "nomatch%     share of the marks with no true crossing within 1.5 px on their scan line\n"
         "found%       share of the true crossings that got a mark with the right code (recall)\n"
         "subpx_rms subpx_max  position error of the right-code marks along the scan line (px): RMS, largest\n"
         "u_pixels u_rms u>0.1%  projector coordinate u interpolated between the vertical images' boundaries "
         "(as stereomatch --dense does) against the exact one: pixel centres compared, RMS (stripes), share off by "
         "more than 0.1 stripe\n";
}

// Stops at the first bad value. A NaN limit would make its comparison in missedTargets false and
// so always report a miss, while an infinite maximum would accept any finite figure.
base::Status ScanTargets::check() const {
  const std::pair<const char *, double> targets[] = {{"--min-right-code", minRightCode},
                                                     {"--max-subpixel-rms", maxSubpixelRms},
                                                     {"--max-median", maxMedian},
                                                     {"--max-p95", maxP95},
                                                     {"--max-beyond5", maxBeyond5}};
  for (const auto &[flag, value] : targets)
    if (const base::Status finite = base::checkFinite(flag, value); !finite) return finite;
  return base::Status::success();
}

// Returns one line per missed target, and an empty string when all are met. The conditions are
// negated comparisons, so a NaN figure counts as a miss.
std::string missedTargets(const ScanReport &r, const ScanTargets &t) {
  std::string s;
  char b[200];
  double right = share(r.marks.rightCode, r.marks.marks);
  if (!(right >= t.minRightCode)) {
    std::snprintf(b, sizeof b, "target missed: right codes %.2f%% < %.2f%%\n", 100 * right,
                  100 * t.minRightCode);
    s += b;
  }
  // With no right-code mark the RMS is 0 and would pass any positive limit, so at least one such
  // mark is required. The distance targets below ask for at least one point for the same reason.
  if (!(r.marks.rightCode > 0 && r.marks.subpixelRms < t.maxSubpixelRms)) {
    std::snprintf(b, sizeof b, "target missed: sub-pixel RMS %.3f px >= %.3f px\n",
                  r.marks.subpixelRms, t.maxSubpixelRms);
    s += b;
  }
  if (!(r.distance.points > 0 && r.distance.median < t.maxMedian)) {
    std::snprintf(b, sizeof b, "target missed: median distance %.3f mm >= %.3f mm\n",
                  r.distance.median, t.maxMedian);
    s += b;
  }
  if (!(r.distance.points > 0 && r.distance.p95 < t.maxP95)) {
    std::snprintf(b, sizeof b, "target missed: 95th percentile %.3f mm >= %.3f mm\n",
                  r.distance.p95, t.maxP95);
    s += b;
  }
  // A share equal to the limit passes here, unlike the strict limits above, so a limit of 0 can be
  // met by a scan with no point beyond 5 mm.
  if (!(r.distance.points > 0 && r.distance.beyond5 <= t.maxBeyond5)) {
    std::snprintf(b, sizeof b, "target missed: %.2f%% of points beyond 5 mm > %.2f%%\n",
                  100 * r.distance.beyond5, 100 * t.maxBeyond5);
    s += b;
  }
  // Checked per rotation because a good total could hide an empty one. A rotation whose
  // correspondence file was unreadable has 0 points and misses any positive minimum.
  for (const RotationReport &rot : r.rotations)
    if (rot.distance.points < t.minPointsPerRotation) {
      std::snprintf(b, sizeof b, "target missed: rotation %03d has %ld points < %ld\n",
                    rot.angleDeg, rot.distance.points, t.minPointsPerRotation);
      s += b;
    }
  return s;
}

}  // namespace tools
