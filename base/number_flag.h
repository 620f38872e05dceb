// The check of a command-line flag that takes a number, stating its range in
// the refusal so a user learns what the flag accepts.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>
#include <string>

#include <CLI/CLI.hpp>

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

// "expected WHAT above LOW and below HIGH, got TEXT" ("at least LOW", "at
// most HIGH" for included bounds, "0 or " first when zeroToo); `what` names
// the quantity with its unit ("a width in pixels").
inline CLI::Validator numberFlag(const std::string &what, const NumberRange &range) {
  const std::string expected = "expected " + std::string(range.zeroToo ? "0 or " : "") + what +
                               (range.lowIncluded ? " at least " : " above ") + boundText(range.low) +
                               (range.highIncluded ? " and at most " : " and below ") + boundText(range.high);
  return CLI::Validator(
      [range, expected](std::string &text) {
        try {
          size_t used = 0;
          const double v = std::stod(text, &used);
          const bool aboveLow = range.lowIncluded ? v >= range.low : v > range.low;
          const bool belowHigh = range.highIncluded ? v <= range.high : v < range.high;
          if (used == text.size() && std::isfinite(v) && ((aboveLow && belowHigh) || (range.zeroToo && v == 0)))
            return std::string();
        } catch (const std::exception &) {
        }
        return expected + ", got " + text;
      },
      "NUMBER");
}

}  // namespace base
