// The programs' one way of ending on their command line.
#pragma once

#include <cstdio>
#include <functional>

#include <CLI/CLI.hpp>

namespace base {

// Parses argv into `app`, then runs `check` (when given), which may throw a
// CLI::ParseError for flags that contradict each other.  Returns -1 when
// the run goes on; else the status the program ends with: 0 after --help
// (the usage on standard error), badFlagsStatus after a bad flag
// ("PROGRAM: reason" and the usage on standard error; nothing was read or
// written yet).
inline int parseCommandLine(CLI::App &app, int argc, char **argv, const char *program, int badFlagsStatus = 2,
                            const std::function<void()> &check = {}) {
  try {
    app.parse(argc, argv);
    if (check) check();
  } catch (const CLI::CallForHelp &) {
    std::fputs(app.help().c_str(), stderr);
    return 0;
  } catch (const CLI::ParseError &e) {
    std::fprintf(stderr, "%s: %s\n%s", program, e.what(), app.help().c_str());
    return badFlagsStatus;
  }
  return -1;
}

}  // namespace base
