// The decoder's run over one scan: by default 12 rotations 30 degrees apart,
// and per rotation the sets camera 1 Horizontal, camera 2 Horizontal, camera 1
// Vertical, camera 2 Vertical (48 sets).  Photographs are read from
// "../cavalo/", stripe-code images written into the working directory; every
// name comes from the scan layout.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "base/reporter.h"
#include "base/status.h"
#include "scan/layout.h"
#include "stripecode/undistort.h"

namespace stripecode {

struct BitMatrix;

struct PhotoSet {
  int angleDeg;    // 0, 30, ..., 330
  int camera;      // 1 or 2
  int horizontal;  // 1: horizontal stripes, scanned along columns; 0: vertical, along rows
  std::string object = scan::ScanLayout().object;  // the word of the file names
};

// The sets of the layout's rotations in the order of a run (48 by default).
std::vector<PhotoSet> photoSets(const scan::ScanLayout &layout = {});

// "../cavalo/Cavalo <role> Camera <n> Rotacao <ddd> <Horizontal|Vertical>.bmp",
// the role's words as scan::roleName spells them.
std::string photographPath(const PhotoSet &set, scan::PhotoRole role);

// "Cavalo Camera <n> Rotacao <ddd> <Horizontal|Vertical>.bmp".
std::string codeImageName(const PhotoSet &set);

// "Camera <n> Rotacao <ddd> <Horizontal|Vertical>", naming the set in messages.
std::string setLabel(const PhotoSet &set);

// Which pixels of a set are usable (decoded at all, and trusted as colour
// samples).
enum class MaskRule {
  Negative,  // Negativo 1 is not black (luminance >= 1)
  Contrast,  // Positivo 1 and Negativo 1 differ by at least a threshold in some channel
};

// How a set is decoded.  The defaults are the program's run without flags.
struct DecoderOptions {
  int colors = 3;                      // b of the code: 3, 4 or 6 projected colours
  MaskRule mask = MaskRule::Negative;
  int minContrast = 0;                 // Contrast rule: 1..255 grey levels, or 0 to find it per set
                                       // from the set's photographs (contrastThreshold)
  bool maskImages = false;             // also save the mask of usable pixels beside the code image
  const LensSetup *lenses = nullptr;   // the cameras' lenses to undo before decoding (undistort.h), or none
  // Plain: each crossing from the two samples of Positivo 1 and Negativo 1
  // around it; Precise: from both pattern pairs (Negativo 2 is loaded too)
  // over a few samples (preciseCrossing in boundaries.h).
  enum class Subpixel { Plain, Precise } subpixel = Subpixel::Plain;

  // Whether the settings hold together: colors 3, 4 or 6, minContrast 0 or
  // 1..255, and a minContrast only with the Contrast rule.  The failure
  // names the setting's flag ("--min-contrast: needs --mask contrast").
  base::Status check() const;
};

struct SetResult {
  std::string messages;  // every standard-output line of the set, in order
  bool written = false;  // the stripe-code image was saved
  bool maskFailed = false;  // options.maskImages and the mask image could not be saved
  long marks = 0;        // decoded boundaries (red 255) in the image
  int contrast = 0;      // the contrast threshold used (Contrast rule), else 0
};

// Loads the set's Negativo 1, Positivo 1 and Positivo 2 photographs (and
// Negativo 2 with the precise crossing), builds
// the mask by options.mask, decodes with options.colors and saves the stripe-code
// image.  A photograph that can't be loaded, photographs of different sizes
// or a code buffer that can't be allocated skip the set with one line naming
// it and the reason; nothing is written then.  With options.lenses the
// photographs of a camera with a lens are undistorted first; photographs of
// another size than its lens file's skip the set.  Messages (this module's, the
// decoder's and the image layer's) are collected in the result, not printed;
// the set's buffers are freed before returning.  With options.maskImages the
// mask is saved after the code image as maskImageName (stripe_mark.h's mask
// pixels), only when the code image was written; when it can't be, the line
// "Mask image not written. NAME: REASON" says why.
SetResult decodeSet(const PhotoSet &set, const DecoderOptions &options = {});

// The buffers one worker keeps from set to set: a block per photograph role,
// a spare one for undistorting, the code image and the mask, each reused while the pictures keep their
// size, so that a run does not map and fault in fresh memory for every
// photograph.  Freed with the workspace.
struct SetWorkspace {
  SetWorkspace() = default;
  SetWorkspace(const SetWorkspace &) = delete;
  SetWorkspace &operator=(const SetWorkspace &) = delete;
  ~SetWorkspace();
  unsigned char *pixels[4] = {nullptr, nullptr, nullptr, nullptr};  // Negativo 1, Positivo 1, Positivo 2, Negativo 2
  std::size_t capacity[4] = {0, 0, 0, 0};
  unsigned char *spare = nullptr;  // the undistorted picture's block (with a lens), exchanged with a role's
  std::size_t spareCapacity = 0;
  // With a lens, the block Negativo 1 is undone into when only its lit tiles
  // are (kept from set to set, so that its black tiles stay black), and what
  // it holds.
  unsigned char *lensNegative = nullptr;
  std::size_t lensNegativeCapacity = 0;
  UndistortedBlock lensNegativeBlock;
  unsigned char *code = nullptr;
  std::size_t codeCapacity = 0;
  BitMatrix *mask = nullptr;
};

// decodeSet in the worker's workspace, with `helpers` threads in all (at
// least 1) for the set's photograph loads, mask and boundary lines; the
// result, files and messages are those of decodeSet.
SetResult decodeSet(const PhotoSet &set, const DecoderOptions &options, SetWorkspace &workspace, int helpers);

// What a whole run did: sets of the layout, sets whose image was written, and
// the decoded boundaries in those images.
struct DecoderSummary {
  int sets = 0;
  int decoded = 0;
  long marks = 0;
  int masksFailed = 0;  // mask images asked for and not written
};

// "stripecode: 48 of 48 sets decoded, N marks" (and ", K mask images not
// written" when there were such), without a line end.
std::string summaryLine(const DecoderSummary &summary);

// What to do when a run decoded no set, without a line end: run in the scan's
// transV0/ when there is no ../cavalo/ here, check the photographs' names
// (which the layout spells) when the first one is not there, else read the
// reasons printed for the sets.
std::string nothingDecodedHint(const scan::ScanLayout &layout);

// How a run ended: every set was tried; or none of them was decoded; or the
// console could no longer be written (report.broken()): then no further set
// was started, and the images of the sets already decoded are kept.
enum class DecoderEnd { Completed, NothingDecoded, ConsoleFailed };

// A run's end and counts.
struct DecoderRun {
  DecoderEnd end = DecoderEnd::Completed;
  DecoderSummary summary;
};

// Decodes all the layout's sets (48 by default) with `threads` workers (at
// least 1), each holding only its own set's pictures.  Each set's messages go
// to `report` as messages in the set order whatever the thread count,
// preceded by a progress line "[i/N] <label>" (with the Contrast rule
// followed by " (contrast >= T)", the set's threshold).  Prints nothing
// itself: the summary line and the hint are the caller's.
DecoderRun runDecoder(int threads, const scan::ScanLayout &layout, const DecoderOptions &options,
                      const base::Reporter &report);

// The default number of workers: STRIPECODE_THREADS when it holds a whole
// number from 1 to 1024, else the processors free right now (at least 1).  An
// unusable value of the variable is reported on standard error and ignored.
int defaultThreadCount();

}  // namespace stripecode
