// A number's valid range, stated once for a setting: the flag that takes it
// refuses what lies outside (number_flag.h) and the settings' own check()
// holds values set any other way to the same range, in the same words.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "base/status.h"

namespace base {

// Where a flag's number must lie: above low (or at it when lowIncluded) and
// below high (or at it when highIncluded), or exactly 0 besides when zeroToo.
// Never nan or infinite.
struct NumberRange {
  double low = 0, high = 1e9;
  bool lowIncluded = false, highIncluded = false;
  bool zeroToo = false;
};

// A bound as people write it: 1e9, 1e-6, 2.5.
inline std::string boundText(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", v);
  std::string s = text;
  const size_t e = s.find('e');
  if (e != std::string::npos) {
    std::string exponent = s.substr(e + 1);
    const bool negative = exponent[0] == '-';
    if (exponent[0] == '+' || negative) exponent.erase(0, 1);
    exponent.erase(0, std::min(exponent.find_first_not_of('0'), exponent.size() - 1));
    s = s.substr(0, e) + "e" + (negative ? "-" : "") + exponent;
  }
  return s;
}

// Whether v lies in the range (never nan or infinite).
inline bool inRange(double v, const NumberRange &range) {
  const bool aboveLow = range.lowIncluded ? v >= range.low : v > range.low;
  const bool belowHigh = range.highIncluded ? v <= range.high : v < range.high;
  return std::isfinite(v) && ((aboveLow && belowHigh) || (range.zeroToo && v == 0));
}

// "expected WHAT above LOW and below HIGH" ("at least LOW", "at most HIGH"
// for included bounds, "0 or " first when zeroToo); `what` names the
// quantity with its unit ("a width in pixels").
inline std::string expectedText(const std::string &what, const NumberRange &range) {
  return "expected " + std::string(range.zeroToo ? "0 or " : "") + what +
         (range.lowIncluded ? " at least " : " above ") + boundText(range.low) +
         (range.highIncluded ? " and at most " : " and below ") + boundText(range.high);
}

// A setting that takes a number, as its flag takes it: the flag, the
// quantity in words with its unit and the valid range.  The flag refuses
// what lies outside (numberFlag), the settings' check() the same
// (checkSetting), in the same words.
struct NumberSetting {
  const char *flag;
  const char *what;
  NumberRange range;
};

// A refused value as the refusals quote it: as %g prints it (2.5, 1e+09,
// nan, inf).
inline std::string refusedText(double v) {
  char value[32];
  std::snprintf(value, sizeof value, "%g", v);
  return value;
}

// Success when v lies in the setting's range, else "FLAG: expected WHAT ...,
// got V".
inline Status checkSetting(const NumberSetting &setting, double v) {
  if (inRange(v, setting.range)) return Status::success();
  return Status::failure(std::string(setting.flag) + ": " + expectedText(setting.what, setting.range) + ", got " +
                         refusedText(v));
}

// Success when v is a finite number, else "FLAG: expected a finite number,
// got V": for a setting that takes any number.
inline Status checkFinite(const char *flag, double v) {
  if (std::isfinite(v)) return Status::success();
  return Status::failure(std::string(flag) + ": expected a finite number, got " + refusedText(v));
}

}  // namespace base
