// The check of a command-line flag that takes a number, stating its range in
// the refusal so a user learns what the flag accepts.
#pragma once

#include <exception>
#include <string>

#include <CLI/CLI.hpp>

#include "base/number_range.h"

namespace base {

// "expected WHAT above LOW and below HIGH, got TEXT" ("at least LOW", "at
// most HIGH" for included bounds, "0 or " first when zeroToo); `what` names
// the quantity with its unit ("a width in pixels").
inline CLI::Validator numberFlag(const std::string &what, const NumberRange &range) {
  const std::string expected = expectedText(what, range);
  return CLI::Validator(
      [range, expected](std::string &text) {
        try {
          size_t used = 0;
          const double v = std::stod(text, &used);
          if (used == text.size() && inRange(v, range))
            return std::string();
        } catch (const std::exception &) {
        }
        return expected + ", got " + text;
      },
      "NUMBER");
}

}  // namespace base
