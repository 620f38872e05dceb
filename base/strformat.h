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

// The formatted text as a string (any length).
std::string strformat(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

}  // namespace base
