// The command-line flags of the mesh's finishing and export, shared by
// scanmerge (which does the work) and stripescan run (which passes them on):
// --export FILE, --min-component N, --cut-table, --fill-holes MM,
// --decimate N, --watertight.
#pragma once

#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "base/status.h"
#include "model/mesh_finish.h"

namespace model {

// Adds the flags to `app`, writing into `finish` and `exportPath`; an export
// name without a known extension is refused as a bad flag, before any work.
// Each returned option may be given `excludes` by the caller.
std::vector<CLI::Option *> addFinishFlags(CLI::App &app, FinishOptions &finish, std::string &exportPath);

// Whether the finishing settings lie in the ranges their flags take
// (kMaxFinishCount, kMaxFillHoleMm) and the export name is of a known kind;
// the failure names the flag.  For the options' checks of scanmerge and
// stripescan run.
base::Status checkFinishing(const FinishOptions &finish, const std::string &exportPath);

// The same choices as scanmerge arguments (nothing for the defaults).
std::vector<std::string> finishArguments(const FinishOptions &finish, const std::string &exportPath);

}  // namespace model
