#include "base/strformat.h"

#include <charconv>
#include <cmath>
#include <cstdarg>
#include <cstdio>

namespace base {

namespace {

void vappendf(std::string &out, const char *fmt, va_list ap) {
  char buf[256];
  va_list again;
  va_copy(again, ap);
  const int n = std::vsnprintf(buf, sizeof buf, fmt, ap);
  if (n < 0) {
    va_end(again);
    return;
  }
  if (static_cast<size_t>(n) < sizeof buf) {
    out.append(buf, static_cast<size_t>(n));
  } else {
    std::string big(static_cast<size_t>(n) + 1, '\0');
    std::vsnprintf(&big[0], big.size(), fmt, again);
    out.append(big.data(), static_cast<size_t>(n));
  }
  va_end(again);
}

}  // namespace

void appendf(std::string &out, const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  vappendf(out, fmt, ap);
  va_end(ap);
}

void appendFixed6(std::string &out, double v) {
  if (!std::isfinite(v)) {
    appendf(out, "%f", v);
    return;
  }
  // Correctly rounded like printf's: to_chars gives the exact decimal value
  // rounded to six places, ties to even.  309 digits before the point at
  // most.
  char buf[400];
  const std::to_chars_result r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 6);
  if (r.ec != std::errc()) {
    appendf(out, "%f", v);
    return;
  }
  out.append(buf, r.ptr);
}

std::string strformat(const char *fmt, ...) {
  std::string out;
  va_list ap;
  va_start(ap, fmt);
  vappendf(out, fmt, ap);
  va_end(ap);
  return out;
}

}  // namespace base
