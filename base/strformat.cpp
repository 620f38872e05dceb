#include "base/strformat.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>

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

namespace {

// |v| rounded to millionths as printf rounds (the exact binary value, ties
// to even), for |v| < 2^43 (so that the millionths fit 63 bits): |v| =
// m 2^-k with m < 2^53, so |v| 10^6 = m 10^6 / 2^k is an exact 128-bit
// division by a power of two.  False when |v| is outside that range.
bool millionths(double v, unsigned long long *q) {
  std::uint64_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  const int biased = static_cast<int>((bits >> 52) & 0x7ff);
  if (biased >= 1023 + 43) return false;
  // Zeros and subnormals (below 2^-1022) are far below half a millionth.
  if (biased == 0) {
    *q = 0;
    return true;
  }
  const std::uint64_t m = (bits & ((std::uint64_t(1) << 52) - 1)) | (std::uint64_t(1) << 52);
  const int k = 1075 - biased;  // |v| = m 2^-k, k >= 10
  if (k >= 100) {  // |v| 10^6 < 2^73 / 2^100: below a half, and never exactly one
    *q = 0;
    return true;
  }
  const unsigned __int128 n = static_cast<unsigned __int128>(m) * 1000000u;
  if (k < 64) {
    // The common case (|v| >= 2^-11): the same division in 64-bit halves.
    const std::uint64_t low = static_cast<std::uint64_t>(n), high = static_cast<std::uint64_t>(n >> 64);
    std::uint64_t r = (high << (64 - k)) | (low >> k);
    const std::uint64_t rest = low & ((std::uint64_t(1) << k) - 1), half = std::uint64_t(1) << (k - 1);
    if (rest > half || (rest == half && (r & 1) != 0)) ++r;
    *q = r;
    return true;
  }
  unsigned __int128 r = n >> k;
  const unsigned __int128 rest = n - (r << k), half = static_cast<unsigned __int128>(1) << (k - 1);
  if (rest > half || (rest == half && (r & 1) != 0)) ++r;
  *q = static_cast<unsigned long long>(r);
  return true;
}

}  // namespace

char *writeFixed6(char *out, double v) {
  if (!std::isfinite(v)) {
    const char *text = std::isnan(v) ? (std::signbit(v) ? "-nan" : "nan") : (v < 0 ? "-inf" : "inf");
    const size_t n = std::strlen(text);
    std::memcpy(out, text, n);
    return out + n;
  }
  unsigned long long q = 0;
  if (millionths(v, &q)) {
    // Two digits at a time, straight into `out`: the whole part's digits
    // counted first, then written from its last pair.
    static const char kPairs[] =
        "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
        "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
        "8081828384858687888990919293949596979899";
    char *p = out;
    if (std::signbit(v)) *p++ = '-';
    const unsigned long long whole = q / 1000000;
    const unsigned fraction = static_cast<unsigned>(q - whole * 1000000);
    if (whole < 10000) {
      // The common case (pixels, stripes, millimetres): at most two pairs.
      const unsigned w = static_cast<unsigned>(whole), high = w / 100, low = w % 100;
      if (w >= 1000) {
        std::memcpy(p, kPairs + 2 * high, 2);
        std::memcpy(p + 2, kPairs + 2 * low, 2);
        p += 4;
      } else if (w >= 100) {
        *p = static_cast<char>('0' + high);
        std::memcpy(p + 1, kPairs + 2 * low, 2);
        p += 3;
      } else if (w >= 10) {
        std::memcpy(p, kPairs + 2 * low, 2);
        p += 2;
      } else {
        *p++ = static_cast<char>('0' + low);
      }
    } else {
      // whole < 2^43, below 10^14.
      int digits = 1;
      for (unsigned long long ten = 10; digits < 14 && whole >= ten; ten *= 10) ++digits;
      char *at = p + digits;
      unsigned long long w = whole;
      while (w >= 100) {
        at -= 2;
        std::memcpy(at, kPairs + 2 * (w % 100), 2);
        w /= 100;
      }
      if (w >= 10)
        std::memcpy(at - 2, kPairs + 2 * w, 2);
      else
        at[-1] = static_cast<char>('0' + w);
      p += digits;
    }
    *p = '.';
    const unsigned high = fraction / 10000, rest = fraction % 10000;
    std::memcpy(p + 1, kPairs + 2 * high, 2);
    std::memcpy(p + 3, kPairs + 2 * (rest / 100), 2);
    std::memcpy(p + 5, kPairs + 2 * (rest % 100), 2);
    return p + 7;
  }
  // Correctly rounded like printf's: to_chars gives the exact decimal value
  // rounded to six places, ties to even.
  const std::to_chars_result r = std::to_chars(out, out + kFixed6MaxChars, v, std::chars_format::fixed, 6);
  if (r.ec == std::errc()) return r.ptr;
  char buf[kFixed6MaxChars + 1];
  const int n = std::snprintf(buf, sizeof buf, "%f", v);
  const size_t len = n < 0 ? 0 : std::min(static_cast<size_t>(n), sizeof buf - 1);
  std::memcpy(out, buf, len);
  return out + len;
}

char *writeHundredths(char *out, int whole, int hundredths) {
  const std::to_chars_result r = std::to_chars(out, out + 10, whole);
  char *p = r.ptr;
  *p++ = '.';
  *p++ = static_cast<char>('0' + hundredths / 10);
  *p++ = static_cast<char>('0' + hundredths % 10);
  std::memcpy(p, "0000", 4);
  return p + 4;
}

void appendFixed6(std::string &out, double v) {
  char buf[kFixed6MaxChars];
  out.append(buf, static_cast<size_t>(writeFixed6(buf, v) - buf));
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
