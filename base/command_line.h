// The programs' one command-line convention: --help prints the usage on
// standard output (exit 0), --version prints "PROGRAM VERSION" on standard
// output (exit 0), and a bad flag gives two lines on standard error, the
// reason (with the nearest flag when the word looks like a misspelt one) and
// "Try 'PROGRAM --help' for more.", and the bad-flags status.
#pragma once

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "base/version.h"

namespace base {

// Exit status of a command line that was refused: nothing was read or
// written yet.
const int kExitBadFlags = 2;

// The one version of every program of the project.
inline const char *versionText() { return kProjectVersion; }

// Edit distance of two words (insertions, deletions, substitutions and
// swaps of neighbours each count one).
inline size_t flagDistance(const std::string &a, const std::string &b) {
  std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
  for (size_t i = 0; i <= a.size(); i++) d[i][0] = i;
  for (size_t j = 0; j <= b.size(); j++) d[0][j] = j;
  for (size_t i = 1; i <= a.size(); i++)
    for (size_t j = 1; j <= b.size(); j++) {
      size_t best = std::min(d[i - 1][j] + 1, d[i][j - 1] + 1);
      best = std::min(best, d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1));
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) best = std::min(best, d[i - 2][j - 2] + 1);
      d[i][j] = best;
    }
  return d[a.size()][b.size()];
}

// The flag of `app` nearest to `word` ("--thread" -> "--threads"), or ""
// when none is near enough to be a likely misspelling.
inline std::string nearestFlag(const CLI::App &app, const std::string &word) {
  std::string given = word.substr(0, word.find('='));
  if (given.rfind("--", 0) != 0) return "";
  std::string best;
  size_t bestDistance = 0;
  std::vector<const CLI::Option *> options = app.get_options();
  for (const CLI::App *sub : app.get_subcommands([](const CLI::App *) { return true; }))
    for (const CLI::Option *option : sub->get_options()) options.push_back(option);
  for (const CLI::Option *option : options) {
    for (const std::string &name : option->get_lnames()) {
      const std::string flag = "--" + name;
      const size_t distance = flagDistance(given, flag);
      // Near: at most two edits, and fewer than a third of the word.
      const bool near = distance <= 2 && distance * 3 < flag.size();
      const bool prefix = flag.rfind(given, 0) == 0 && given.size() >= 4;
      if ((near || prefix) && (best.empty() || distance < bestDistance)) {
        best = flag;
        bestDistance = distance;
      }
    }
  }
  return best;
}

// Gives `app` the --version flag of the convention (called by
// parseCommandLine; exposed for programs with subcommands).
inline void addVersionFlag(CLI::App &app) {
  if (app.get_option_no_throw("--version") == nullptr)
    app.add_flag_callback(
        "--version", [] { throw CLI::CallForVersion(); }, "print the program's version and exit");
}

// Prints the refusal of a bad command line (the two lines of the convention)
// and returns the status to end with.
inline int refuseCommandLine(const CLI::App &app, const CLI::ParseError &e, const char *program, int badFlagsStatus) {
  std::string reason = e.what();
  if (dynamic_cast<const CLI::ExtrasError *>(&e) != nullptr) {
    const std::vector<std::string> extras = app.remaining(true);
    if (!extras.empty()) {
      const std::string &first = extras.front();
      const std::string suggestion = nearestFlag(app, first);
      reason = (first.rfind("-", 0) == 0 ? "unknown flag " : "unexpected argument ") + first;
      if (!suggestion.empty()) reason += " (did you mean " + suggestion + "?)";
    }
  }
  std::fprintf(stderr, "%s: %s\nTry '%s --help' for more.\n", program, reason.c_str(), program);
  return badFlagsStatus;
}

// Parses argv into `app`, then runs `check` (when given), which may throw a
// CLI::ParseError for flags that contradict each other.  Returns -1 when
// the run goes on; else the status the program ends with: 0 after --help
// or --version (printed on standard output), badFlagsStatus after a bad flag
// (the two lines of refusal on standard error; nothing was read or written
// yet).
inline int parseCommandLine(CLI::App &app, int argc, char **argv, const char *program,
                            int badFlagsStatus = kExitBadFlags, const std::function<void()> &check = {}) {
  addVersionFlag(app);
  try {
    app.parse(argc, argv);
    if (check) check();
  } catch (const CLI::CallForHelp &) {
    std::fputs(app.help().c_str(), stdout);
    return std::fflush(stdout) == 0 ? 0 : 5;
  } catch (const CLI::CallForAllHelp &) {
    std::fputs(app.help("", CLI::AppFormatMode::All).c_str(), stdout);
    return std::fflush(stdout) == 0 ? 0 : 5;
  } catch (const CLI::CallForVersion &) {
    std::printf("%s %s\n", program, versionText());
    return std::fflush(stdout) == 0 ? 0 : 5;
  } catch (const CLI::ParseError &e) {
    return refuseCommandLine(app, e, program, badFlagsStatus);
  }
  return -1;
}

}  // namespace base
