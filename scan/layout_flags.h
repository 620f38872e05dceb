// The command-line flags that choose a scan's layout, shared by every program
// that reads a scan: --rotations N, --step DEG and --object NAME.
#pragma once

#include <CLI/CLI.hpp>

#include "scan/layout.h"

namespace scan {

// Adds the three flags to `app`, writing into `layout` (its values are the
// defaults shown in the help).  After parsing, a layout that checkLayout
// refuses is thrown as a CLI::ValidationError from the app's final callback,
// so it takes the program's usual bad-flag path (usage, status 2).
void addLayoutFlags(CLI::App &app, ScanLayout &layout);

}  // namespace scan
