// The process set-up both programs share, and the one way they notice that
// their console can no longer be written.
#pragma once

#include <string>

namespace base {

// Exit status of a run ended because standard output or standard error could
// not be written (a full device, a closed pipe).  The files completed before
// that are kept; nothing half written is left.
const int kExitConsoleFailed = 5;

// Exit status of a --strict run in which a set (stripecode) or a rotation
// (stereomatch) was skipped.
const int kExitIncomplete = 4;

// Exit status of a run that produced nothing at all: no set decoded
// (stripecode), no rotation reconstructed (stereomatch).  Its last lines say
// what to do.
const int kExitNothingProduced = 6;

// To be called first in main: opens /dev/null on any of descriptors 0, 1, 2
// that is closed (so that no output file can take one of those numbers),
// ignores SIGPIPE and SIGXFSZ (a closed pipe or a file-size limit becomes a
// failed write instead of a silent death), installs the SIGINT / SIGTERM clean-up of temporaries, removes
// stale temporaries of earlier runs from the working directory, and asks the
// scheduler for short turns for every thread of the program
// (base::requestShortTurns), so that its workers' hand-overs do not wait for
// other programs' long turns on a busy machine.
void prepareProcess();

// Flushes standard output and reports whether any write to standard output or
// standard error has failed so far.
bool consoleFailed();

// The folder of this program's executable (/proc/self/exe) without a
// trailing slash, or an empty string when it can't be read.
std::string programDirectory();

}  // namespace base
