// stripescan init: a new scan folder for a real rig, with everything a user
// needs before taking the first photograph.
#pragma once

#include <string>
#include <vector>

#include "scan/board_file.h"
#include "scan/layout.h"
#include "base/status.h"

namespace app {

struct InitOptions {
  scan::ScanLayout layout;          // object word, rotations and step the photographs will be named for
  int projectorWidth = 1024;        // projector pixels
  int projectorHeight = 768;
  scan::BoardDescription board{9, 6, 25, 40};  // bottomToFirstRowMm follows from the page (set by initScanFolder)

  // Whether a folder can be made for these: a layout scan::checkLayout
  // accepts, a projector of 2..16384 pixels each way and a square within
  // kSquareRangeMm; the failure names the flag.
  base::Status check() const;
};

// The chessboard squares --square takes, mm.
struct SquareRange {
  double low, high;
};
inline constexpr SquareRange kSquareRangeMm{5.0, 200.0};

// The white margin around the printed board, mm; the bottom margin is as wide,
// so the board's bottom edge (the edge it stands on) is the page's.
constexpr double kBoardMarginMm = 15;

// Page size of the printable board, mm: the squares ((across + 1) x (down + 1))
// and the margin on every side.
double boardPageWidthMm(const scan::BoardDescription &board);
double boardPageHeightMm(const scan::BoardDescription &board);

// The eight projector images, in the order they are shown: file name in the
// projector folder ("1 Positivo 1 Vertical.bmp", ...), the photograph role and
// the direction it lights.
struct ProjectorImage {
  std::string name;
  scan::PhotoRole role;
  scan::Direction direction;
};
std::vector<ProjectorImage> projectorImages();

// Folder names inside a scan folder made by init.
extern const char *const kProjectorFolder;  // "projector"
extern const char *const kLogFolder;        // "logs"
extern const char *const kBoardPngName;     // "chessboard.png" (300 dpi)
extern const char *const kBoardPdfName;     // "chessboard.pdf" (the page at its size in mm)
extern const char *const kCaptureGuideName; // "CAPTURE.md"

// Makes dir with the scan layout's folders (photographs, calibration
// photographs, calibration, output), the eight projector images, the
// printable chessboard as PNG and PDF with its board.txt, and CAPTURE.md.
// Never replaces a file that is already there: such files are listed in
// *kept; the files written are listed in *written (paths below dir).  Fails
// with the reason when a folder or file can't be made.
base::Status initScanFolder(const std::string &dir, const InitOptions &options, std::vector<std::string> *written,
                            std::vector<std::string> *kept);

}  // namespace app
