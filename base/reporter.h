// How a library run shows its lines without touching the console: the
// program's main hands it a Reporter and decides where each kind of line goes
// (the programs: messages and problem lines to standard output, progress and
// diagnostics to standard error).  A test can keep the text instead.
#pragma once

#include <functional>
#include <string>

namespace base {

struct Reporter {
  // The program's own messages and problem lines, exactly as they are to
  // appear (one or more whole lines, or the few texts that end without one).
  std::function<void(const std::string &)> message;
  // One progress or diagnostic line, its line end included.
  std::function<void(const std::string &)> progress;
  // Whether the console can no longer be written; a run then stops, keeping
  // what it completed.  Unset: it never fails.
  std::function<bool()> failed;

  void say(const std::string &text) const {
    if (message) message(text);
  }
  void note(const std::string &line) const {
    if (progress) progress(line);
  }
  bool broken() const { return failed && failed(); }
};

}  // namespace base
