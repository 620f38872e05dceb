// What to tell a user whose picture or window failed for want of a screen.
#pragma once

#include <cstdlib>
#include <string>

namespace base {

// "PROGRAM: there is no screen here (DISPLAY is not set); draw on a virtual
// one: xvfb-run -a PROGRAM ..." when DISPLAY is unset or empty, else "" (the
// failure had another cause).  Without a line end.
inline std::string noDisplayHint(const std::string &program) {
  const char *display = std::getenv("DISPLAY");
  if (display != nullptr && *display != '\0') return "";
  return program + ": there is no screen here (DISPLAY is not set); draw on a virtual one: xvfb-run -a " +
         program + " ...";
}

}  // namespace base
