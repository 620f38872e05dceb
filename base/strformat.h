// printf-style formatting into std::string.
#pragma once

#include <string>

namespace base {

// Appends the formatted text to `out` (any length).
void appendf(std::string &out, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

// Appends v as printf's "%f" writes it (six decimals, "nan", "inf" and
// their signs alike), several times faster: for the millions of numbers of
// a dense point file.
void appendFixed6(std::string &out, double v);

// The most characters writeFixed6 writes: sign, 309 digits, point, six decimals.
constexpr int kFixed6MaxChars = 1 + 309 + 1 + 6;

// Writes the same text as appendFixed6 to `out` (room for kFixed6MaxChars
// characters; no terminating 0; the room past the text may be written too)
// and returns the end of it: for a caller that builds whole lines in a
// buffer of its own.
char *writeFixed6(char *out, double v);

// writeFixed6's text of whole + hundredths / 100.0 (0 <= whole < 2^31,
// 0 <= hundredths < 100), from the digits: that double lies within 2^-22 of
// the decimal whole.hundredths, so its six decimals are the two digits and
// four zeros.  Writes at most 17 characters.
char *writeHundredths(char *out, int whole, int hundredths);

// The formatted text as a string (any length).
std::string strformat(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

}  // namespace base
