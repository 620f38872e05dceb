// What a user's scan folder holds, found before any work starts: the
// object word, rotations and step the photographs are named for, the
// photographs a run needs that are missing, picture sizes, and whether the
// calibration must be (re)made.
#pragma once

#include <string>
#include <vector>

#include "scan/layout.h"
#include "base/status.h"

namespace app {

struct FolderCheck {
  scan::ScanLayout layout;              // from the photographs' names
  int width[2] = {0, 0}, height[2] = {0, 0};  // each camera's photograph size
  int photographs = 0;                  // photographs of the object found
  std::vector<std::string> missing;     // needed photographs not there (below the folder)
  std::vector<std::string> problems;    // photographs that can't be used, and why
  int optionalMissing = 0;              // Horizontal / Negativo 2 photographs not there (nothing reads them)
  bool calibrate = false;               // the calibration must be made ...
  std::string calibrateWhy;             // ... because (empty when it is current)
  int chessboardPhotos = 0;             // board and turntable photographs in the calibration folder
};

// Reads the names in dir's photograph folder and checks them; `object` (when
// not empty) picks the object word, else the folder must hold photographs of
// exactly one.  Fails when there is no photograph folder, no photograph, more
// than one object word without a choice, or rotations that are not evenly
// spaced from 000.  Missing photographs and unusable ones are listed in the
// result, not failures.
base::Result<FolderCheck> checkScanFolder(const std::string &dir, const std::string &object);

// Whether the check leaves nothing that stops a run (no missing photograph,
// no problem, and a calibration that exists or can be made).
bool folderReady(const FolderCheck &check);

}  // namespace app
