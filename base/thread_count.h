// How many worker threads a program uses.
#pragma once

namespace base {

// `requested` when positive, else the whole number 1..1024 in the
// environment variable `envName` when it holds one, else the hardware's thread
// count (at least 1, at most `most` when that is positive).  An unusable value
// of the variable is reported on standard error, prefixed with `program`, and
// ignored.
int chooseThreadCount(int requested, const char *envName, const char *program, int most = 0);

// The parse behind it: true and *count when `text` is a whole number 1..1024.
bool parseThreadCount(const char *text, int *count);

}  // namespace base
