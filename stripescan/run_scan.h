// stripescan run: the whole job on a scan folder, each stage done by the
// project's program for it (scancalib, stripecode, stereomatch, scanmerge),
// run as a process in the folder the program expects, its console kept in
// the folder's logs/.
#pragma once

#include <string>

#include "base/reporter.h"
#include "base/status.h"
#include "model/mesh_finish.h"

namespace app {

struct RunOptions {
  std::string object;    // --object: which object's photographs (else the only one found)
  bool dense = false;    // points between the stripe boundaries too (decoder masks, stereomatch --dense)
  bool precise = false;  // the decoder's precise sub-pixel boundaries
  int threads = 0;       // workers of every stage (0: each program's default)
  model::FinishOptions finish;  // the mesh's finishing, passed to scanmerge
  std::string exportPath;       // --export FILE.stl|obj|ply, relative to the working directory

  // Whether the settings can be run: threads 0 or 1..1024 and the
  // finishing's own check (model::checkFinishing); the failure names the flag.
  base::Status check() const;
};

// How a run ended: the model was written, or the stage that failed.
enum class RunEnd {
  ModelWritten,
  FolderNotReady,  // the folder check found missing or unusable pieces
  CalibrationFailed,
  DecodingFailed,
  ReconstructionFailed,
  MergeFailed,
  ProgramMissing,  // a stage's program is not beside stripescan
};

// Runs the stages on `dir`: checks the folder, calibrates when the
// calibration is missing or older than the chessboard photographs, decodes,
// reconstructs and merges.  One progress line per stage to `report` (and a
// failed stage's reason with its program's last lines); the summary (points,
// model files, accuracy when the folder holds a simulator's truth) as its
// messages.  `programDir` is where stripescan itself lies.
RunEnd runScan(const std::string &dir, const RunOptions &options, const std::string &programDir,
               const base::Reporter &report);

// The project program `name` (of module folder `module`): beside stripescan
// (an installed tree) or in its module folder of the build tree; "" when
// neither exists.
std::string findProgram(const std::string &programDir, const std::string &name, const std::string &module);

}  // namespace app
