// Driving a program's window on the test display, as a user's keyboard would.
#pragma once

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <X11/Xlib.h>

namespace tests {

// From construction on, waits on its own thread for a top-level window
// titled `title` to be shown on the test display and types `keys` into it
// (press and release, capitals with Shift), `pause` before each key.  finish() stops the waiting and
// returns how many keys were sent.
class WindowTypist {
 public:
  WindowTypist(const char *title, std::vector<KeySym> keys, std::chrono::milliseconds pause);
  ~WindowTypist();
  WindowTypist(const WindowTypist &) = delete;
  WindowTypist &operator=(const WindowTypist &) = delete;

  // False when the test display could not be opened (nothing is typed then).
  bool displayOpen() const { return dpy_ != nullptr; }
  int finish();

 private:
  Display *dpy_ = nullptr;
  std::atomic<bool> stop_{false};
  std::atomic<int> sent_{0};
  std::thread thread_;
};

}  // namespace tests
