// How many worker threads a program uses.
#pragma once

namespace base {

// `requested` when positive, else the whole number 1..1024 in the
// environment variable `envName` when it holds one, else defaultThreadCount
// (most).  An unusable value of the variable is reported on standard error,
// prefixed with `program`, and ignored.
int chooseThreadCount(int requested, const char *envName, const char *program, int most = 0);

// Whether chooseThreadCount takes the count from the caller or the
// environment rather than from the machine (nothing is reported).
bool threadCountGiven(int requested, const char *envName);

// The count for a program that was given none: the processors free right
// now (base::freeProcessors: usable by this process and not taken by other
// programs' runnable threads), at most `most` when that is positive; at
// least 1.
int defaultThreadCount(int most = 0);

// The parse behind it: true and *count when `text` is a whole number 1..1024.
bool parseThreadCount(const char *text, int *count);

}  // namespace base
