#include "strformat.h"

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

std::string strformat(const char *fmt, ...) {
  std::string out;
  va_list ap;
  va_start(ap, fmt);
  vappendf(out, fmt, ap);
  va_end(ap);
  return out;
}

}  // namespace base
