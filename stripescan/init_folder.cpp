/*
 * Fills a scan folder step by step: the folders come first, then each file whose name is still
 * free, from projector images to capture guide. The entry point works on its own copy of the
 * options and completes the board's geometry in it before anything is drawn, so that board.txt,
 * both printable boards and the guide quote the same numbers. The two board writers share one
 * drawing routine in millimetres measured up from the page's bottom-left, and each turns y over
 * for its own downward axis. Failures travel up as a status and end the work at once. The options'
 * own check isn't called here, so callers run it beforehand.
 */
#include "stripescan/init_folder.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <sys/stat.h>

#include <cairo-pdf.h>
#include <cairo.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "image/image.h"
#include "tools/patterns.h"
#include "base/strformat.h"

namespace app {

// Reports the first failure only, in the order layout, projector, square. Both ends of each range
// are accepted.
base::Status InitOptions::check() const {
  if (const base::Status ok = scan::checkLayout(layout); !ok) return ok;
  const auto sized = [](int v) { return v >= 2 && v <= 16384; };
  if (!sized(projectorWidth) || !sized(projectorHeight))
    return base::Status::failure(base::strformat("--projector: expected WxH, two integers 2..16384, got %dx%d",
                                                 projectorWidth, projectorHeight));
  // Written as a negated "inside the range" so that a NaN square is refused too: every comparison
  // with NaN is false, and a plain "below low or above high" would let it pass.
  if (!(board.squareMm >= kSquareRangeMm.low && board.squareMm <= kSquareRangeMm.high))
    return base::Status::failure(base::strformat("--square: expected %g to %g, got %g", kSquareRangeMm.low,
                                                 kSquareRangeMm.high, board.squareMm));
  return base::Status::success();
}

const char *const kProjectorFolder = "projector";
const char *const kLogFolder = "logs";
const char *const kBoardPngName = "chessboard.png";
const char *const kBoardPdfName = "chessboard.pdf";
const char *const kCaptureGuideName = "CAPTURE.md";

namespace {

const double kMmPerInch = 25.4;
const int kPngDpi = 300;
// A PDF point is 1/72 inch, so a millimetre is about 2.835 points; a 280 mm page becomes about
// 793.7 points wide.
const double kPointsPerMm = 72.0 / kMmPerInch;

// Anything standing at the path counts, a folder as well as a file.
bool exists(const std::string &path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0;
}

// Makes one level only, so the parent must exist already. EEXIST counts as success, which lets
// init run again on a folder it made before.
base::Status makeDir(const std::string &path) {
  if (mkdir(path.c_str(), 0777) != 0 && errno != EEXIST)
    return base::Status::failure("cannot create " + path + ": " + std::strerror(errno));
  return base::Status::success();
}

// Whether the board square (a, b) is black: squares are numbered from the
// bottom-left one, (-1, -1), whose top-right corner is inner corner (0, 0);
// the square between inner corners (0, 0) and (1, 1) is black.
bool blackSquare(int a, int b) { return ((a + b) % 2 + 2) % 2 == 0; }

// Draws the board in page millimetres (origin at the page's bottom-left)
// through `square(x0, y0, side)`.
template <typename Fill>
void drawSquares(const scan::BoardDescription &board, Fill square) {
  // Both loops start at -1 because squares outnumber inner corners by one each way: 9 corners
  // across give a = -1..8, ten squares. With 25 mm squares and a first row at 40 mm, square (-1,
  // -1) starts at x = 15 and y = 40 - 25 = 15, exactly the margin, and inner corner (0, 0) falls
  // at (40, 40).
  const double s = board.squareMm;
  for (int b = -1; b < board.cornersDown; ++b)
    for (int a = -1; a < board.cornersAcross; ++a)
      if (blackSquare(a, b)) square(kBoardMarginMm + (a + 1) * s, board.bottomToFirstRowMm + b * s, s);
}

base::Status writeBoardPng(const std::string &path, const scan::BoardDescription &board) {
  const double pxPerMm = kPngDpi / kMmPerInch;
  // 300 dpi is about 11.81 pixels per mm, so the default page of 280 x 205 mm becomes 3307 x 2421
  // pixels.
  const int width = int(std::lround(boardPageWidthMm(board) * pxPerMm));
  const int height = int(std::lround(boardPageHeightMm(board) * pxPerMm));
  cv::Mat page(height, width, CV_8UC1, cv::Scalar(255));
  drawSquares(board, [&](double x, double y, double side) {
    // Rows of the picture run downward from the page's top.
    const int left = int(std::lround(x * pxPerMm)), right = int(std::lround((x + side) * pxPerMm));
    // Edges are rounded, not the side, so squares that touch at a corner meet at the same pixel
    // and rounding never adds up across the board. On the default page the bottom-left square
    // spans y 15 to 40 mm, hence rows 2421 - 472 = 1949 up to 2421 - 177 = 2244, the last one
    // excluded.
    const int top = height - int(std::lround((y + side) * pxPerMm)), bottom = height - int(std::lround(y * pxPerMm));
    page(cv::Rect(left, top, right - left, bottom - top)).setTo(cv::Scalar(0));
  });
  // imwrite fails in two ways, by returning false or by throwing; both become the same kind of
  // status, so no OpenCV exception leaves this function.
  try {
    if (!cv::imwrite(path, page)) return base::Status::failure("cannot write " + path);
  } catch (const cv::Exception &e) {
    return base::Status::failure("cannot write " + path + ": " + e.what());
  }
  return base::Status::success();
}

// Cairo hands back an object even on failure and keeps the error inside it, where later calls do
// nothing. That is why no step is checked on its own and the two statuses are read at the end.
base::Status writeBoardPdf(const std::string &path, const scan::BoardDescription &board) {
  const double pageHeightMm = boardPageHeightMm(board);
  cairo_surface_t *surface = cairo_pdf_surface_create(path.c_str(), boardPageWidthMm(board) * kPointsPerMm,
                                                      pageHeightMm * kPointsPerMm);
  cairo_t *cr = cairo_create(surface);
  // From here on user units are millimetres, so the shapes need no conversion of their own.
  cairo_scale(cr, kPointsPerMm, kPointsPerMm);
  cairo_set_source_rgb(cr, 0, 0, 0);
  drawSquares(board, [&](double x, double y, double side) {
    // Cairo's y runs down from the page's top, so the rectangle starts at the square's upper edge:
    // on the 205 mm page, y = 15 with side 25 gives 205 - 15 - 25 = 165. The call only adds to the
    // path; the one fill after the loop paints all squares.
    cairo_rectangle(cr, x, pageHeightMm - y - side, side, side);
  });
  cairo_fill(cr);
  cairo_show_page(cr);
  // The context's status must be read before the context is destroyed.
  const cairo_status_t drawn = cairo_status(cr);
  cairo_destroy(cr);
  // Finishing writes out the rest of the file, so a write error may show up only in the surface
  // status read after it. The surface is destroyed once that has been taken.
  cairo_surface_finish(surface);
  const cairo_status_t finished = cairo_surface_status(surface);
  cairo_surface_destroy(surface);
  if (drawn != CAIRO_STATUS_SUCCESS || finished != CAIRO_STATUS_SUCCESS)
    return base::Status::failure("cannot write " + path + ": " +
                                 cairo_status_to_string(drawn != CAIRO_STATUS_SUCCESS ? drawn : finished));
  return base::Status::success();
}

// Expects options whose bottomToFirstRowMm is already derived, since the guide quotes it as
// board.txt's fourth number. Rotations count from 0, so the last angle is (rotations - 1) * step:
// 24 rotations of 15 degrees would end at 345.
std::string captureGuide(const InitOptions &o) {
  const scan::ScanLayout &l = o.layout;
  const scan::BoardDescription &b = o.board;
  std::string text;
  base::appendf(text, "# Capturing the scan of %s\n\n", l.object.c_str());
  base::appendf(text,
                "%d rotations, %d degrees apart (000 to %03d), two cameras, a %dx%d projector. The whole guide, with "
                "pictures: docs/capture.md of the project.\n\n",
                l.rotations, l.stepDeg, (l.rotations - 1) * l.stepDeg, o.projectorWidth, o.projectorHeight);
  text += "## 1. Print the chessboard\n\n";
  base::appendf(text,
                "Print `%s` at 100 %% (actual size, no fit to page): a %.0f x %.0f mm page, squares of %g mm "
                "(`%s` is the same at %d dpi). Measure a square: when it is not %g mm, write the measured size as "
                "the third number of `calib/board.txt`. Glue it flat on a stiff board, cut along the page's bottom "
                "edge (the edge it stands on: `board.txt`'s fourth number, %g mm, is from there to the first row "
                "of inner corners).\n\n",
                kBoardPdfName, boardPageWidthMm(b), boardPageHeightMm(b), b.squareMm, kBoardPngName, kPngDpi,
                b.squareMm, b.bottomToFirstRowMm);
  text += "## 2. Chessboard photographs, into `calib/`\n\n";
  text += "Both cameras at the same moment, the board's white margin in view of both:\n\n";
  text += "- `" + scan::boardPhotoName(1, 1) + "`, `" + scan::boardPhotoName(2, 1) +
          "`, ... up to pose 99: at least 6 poses seen by both cameras, 10 to 15 is better; tilt the board up to "
          "about 40 degrees in every direction, near and far, across the whole picture.\n";
  text += "- `" + scan::turntablePhotoName(1, 0) + "`, `" + scan::turntablePhotoName(2, 0) +
          "`, ...: the board standing upright on the turntable top, its printed side toward the cameras at "
          "rotation 000, photographed at 3 or more turntable angles (say 000, 015, 030, 330, 345).\n\n";
  text += "## 3. The object: show the projector images, photograph with both cameras\n\n";
  base::appendf(text,
                "At every rotation, show the eight images of `%s/` in their order, full screen, and photograph each "
                "with both cameras (same exposure for all eight, no automatic exposure or white balance; nothing "
                "may be burnt out white). Save the photographs in `%s/` under the name the image names:\n\n",
                kProjectorFolder, scan::kPhotoFolder);
  // Taken from the same list that names the image files, so the guide and the projector folder
  // can't disagree. The photograph names shown are those of camera 1 at rotation 0.
  for (const ProjectorImage &p : projectorImages())
    text += "- `" + p.name + "` -> `" + scan::photographName(l, p.role, 1, 0, p.direction) + "` (camera 2: `Camera 2`)\n";
  base::appendf(text,
                "\nthen turn the turntable by %d degrees and repeat, up to rotation %03d. The decoding uses the "
                "Vertical Positivo 1, Positivo 2 and Negativo 1 photographs; the others are checked when present.\n\n",
                l.stepDeg, (l.rotations - 1) * l.stepDeg);
  text += "## 4. Run\n\n";
  text += "    stripescan run DIR          # checks the folder, calibrates, decodes, reconstructs, merges\n";
  text += "    stripescan view DIR         # the model (or the points) in a window\n";
  return text;
}

}  // namespace

// The default board gives (9 + 1) * 25 + 2 * 15 = 280 mm, which fits the 297 mm long side of A4.
double boardPageWidthMm(const scan::BoardDescription &board) {
  return (board.cornersAcross + 1) * board.squareMm + 2 * kBoardMarginMm;
}

// The default board gives (6 + 1) * 25 + 2 * 15 = 205 mm, within A4's 210 mm.
double boardPageHeightMm(const scan::BoardDescription &board) {
  return (board.cornersDown + 1) * board.squareMm + 2 * kBoardMarginMm;
}

std::vector<ProjectorImage> projectorImages() {
  std::vector<ProjectorImage> images;
  int n = 1;
  // Direction is the outer loop, so 1 to 4 are vertical and 5 to 8 horizontal, and each negative
  // directly follows its positive; number 7 is Positivo 2 Horizontal. The number leads the file
  // name, so sorting by name keeps the showing order.
  for (scan::Direction d : {scan::Direction::Vertical, scan::Direction::Horizontal})
    for (scan::PhotoRole r : {scan::PhotoRole::Positivo1, scan::PhotoRole::Negativo1, scan::PhotoRole::Positivo2,
                              scan::PhotoRole::Negativo2})
      images.push_back({base::strformat("%d %s %s.bmp", n++, scan::roleName(r), scan::directionName(d)), r, d});
  return images;
}

// Nothing is undone on failure: what was made stays, and a later call keeps those files and goes
// on with the missing ones.
base::Status initScanFolder(const std::string &dir, const InitOptions &options, std::vector<std::string> *written,
                            std::vector<std::string> *kept) {
  InitOptions o = options;
  // Replaces whatever the caller had set. A 30 mm square needs 15 + 30 = 45; left at 40, the
  // lowest row would start at 10 mm and cut into the margin.
  o.board.bottomToFirstRowMm = kBoardMarginMm + o.board.squareMm;
  // The scan folder itself must come first, as makeDir can't create missing parents of the others.
  for (const std::string &folder : {dir, dir + "/" + scan::kPhotoFolder, dir + "/" + scan::kCalibPhotoFolder,
                                    dir + "/" + scan::kCalibrationFolder, dir + "/" + scan::kOutputFolder,
                                    dir + "/" + kProjectorFolder})
    if (base::Status made = makeDir(folder); !made) return made;

  // Each file is written only when nothing stands at its name.
  auto fresh = [&](const std::string &name) {
    // Asking also records the name in one of the two lists, so ask once per file. Either list may
    // be null.
    if (exists(dir + "/" + name)) {
      if (kept) kept->push_back(name);
      return false;
    }
    if (written) written->push_back(name);
    return true;
  };
  for (const ProjectorImage &p : projectorImages()) {
    const std::string name = std::string(kProjectorFolder) + "/" + p.name;
    if (!fresh(name)) continue;
    const bool vertical = p.direction == scan::Direction::Vertical;
    // Fitted anew for each image because the stripes run across the projector's width or its
    // height, depending on the direction. A width below 1 pixel means that they don't fit.
    const tools::StripeLayout stripes = tools::fittedLayout(3, vertical, o.projectorWidth, o.projectorHeight);
    if (stripes.width < 1)
      return base::Status::failure(base::strformat("the %d stripes do not fit in a %dx%d projector",
                                                   tools::stripeCount(3), o.projectorWidth, o.projectorHeight));
    // The role splits into a pattern number and a polarity: Negativo 2 is pattern 2, negative.
    const int pattern = p.role == scan::PhotoRole::Positivo1 || p.role == scan::PhotoRole::Negativo1 ? 1 : 2;
    const bool negative = p.role == scan::PhotoRole::Negativo1 || p.role == scan::PhotoRole::Negativo2;
    const std::vector<unsigned char> image =
        tools::makePattern(stripes, pattern, negative, o.projectorWidth, o.projectorHeight);
    // saveImage takes height before width, the reverse of makePattern above.
    if (image.empty() || !saveImage((dir + "/" + name).c_str(), image.data(), o.projectorHeight, o.projectorWidth))
      return base::Status::failure("cannot write " + dir + "/" + name);
  }
  const std::string boardTxt = std::string(scan::kCalibPhotoFolder) + "/" + scan::kBoardDescriptionName;
  if (fresh(boardTxt))
    if (base::Status w = scan::writeBoardFile(dir + "/" + boardTxt, o.board); !w) return w;
  if (fresh(kBoardPngName))
    if (base::Status w = writeBoardPng(dir + "/" + kBoardPngName, o.board); !w) return w;
  if (fresh(kBoardPdfName))
    if (base::Status w = writeBoardPdf(dir + "/" + kBoardPdfName, o.board); !w) return w;
  if (fresh(kCaptureGuideName)) {
    std::ofstream out(dir + "/" + kCaptureGuideName);
    out << captureGuide(o);
    // One test covers opening, writing and flushing: a stream that failed to open ignores the
    // output and still reports failure here.
    if (!out.flush()) return base::Status::failure("cannot write " + dir + "/" + kCaptureGuideName);
  }
  return base::Status::success();
}

}  // namespace app
