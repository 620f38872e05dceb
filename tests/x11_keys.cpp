#include "tests/x11_keys.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>
#include <utility>

#include <X11/Xutil.h>

namespace tests {

namespace {

// The top-level window titled `title` on the display, or 0.
Window findWindow(Display *dpy, const char *title) {
  Window root, parent, *children = nullptr;
  unsigned count = 0;
  Window found = 0;
  // XQueryTree lists only direct children of the root, so a titled window nested inside another
  // one is not found.
  if (XQueryTree(dpy, DefaultRootWindow(dpy), &root, &parent, &children, &count)) {
    for (unsigned i = 0; i < count && !found; ++i) {
      char *name = nullptr;
      if (XFetchName(dpy, children[i], &name) && name) {
        if (std::strcmp(name, title) == 0) found = children[i];
        XFree(name);
      }
    }
    XFree(children);
  }
  return found;
}

// Whether `window` is mapped and viewable: keys typed before that would
// reach a window nobody sees yet.
bool viewable(Display *dpy, Window window) {
  XWindowAttributes a;
  return XGetWindowAttributes(dpy, window, &a) && a.map_state == IsViewable;
}

// Sends the key `sym` (press and release) to `window` and flushes.  A
// capital letter goes with the Shift state, as a keyboard sends it: its key
// code alone is the small letter's.
void sendKey(Display *dpy, Window window, KeySym sym) {
  KeySym lower = sym, upper = sym;
  XConvertCase(sym, &lower, &upper);
  const unsigned state = sym != lower ? ShiftMask : 0;
  for (int type : {KeyPress, KeyRelease}) {
    XEvent e{};
    e.xkey.type = type;
    e.xkey.display = dpy;
    e.xkey.window = window;
    e.xkey.root = DefaultRootWindow(dpy);
    e.xkey.same_screen = True;
    e.xkey.state = state;
    e.xkey.keycode = XKeysymToKeycode(dpy, sym);
    XSendEvent(dpy, window, True, type == KeyPress ? KeyPressMask : KeyReleaseMask, &e);
  }
  XFlush(dpy);
}

// The window may close as soon as it has a key (q), before the key's release
// or the next key reaches it: a vanished window is no error of the test.
// Xlib's own handler ends the process on any error.
int ignoreVanishedWindow(Display *dpy, XErrorEvent *e) {
  if (e->error_code == BadWindow) return 0;
  char text[256];
  XGetErrorText(dpy, e->error_code, text, sizeof text);
  std::fprintf(stderr, "X error: %s (request %d)\n", text, e->request_code);
  return 0;
}

}  // namespace

WindowTypist::WindowTypist(const char *title, std::vector<KeySym> keys, std::chrono::milliseconds pause)
    : dpy_(XOpenDisplay(nullptr)) {
  if (!dpy_) return;
  XSetErrorHandler(ignoreVanishedWindow);
  thread_ = std::thread([this, name = std::string(title), keys = std::move(keys), pause] {
    while (!stop_) {
      if (Window w = findWindow(dpy_, name.c_str()); w != 0 && viewable(dpy_, w)) {
        for (KeySym key : keys) {
          std::this_thread::sleep_for(pause);
          sendKey(dpy_, w, key);
          ++sent_;
        }
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  });
}

int WindowTypist::finish() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  if (dpy_) XCloseDisplay(dpy_);
  // Clearing the pointer makes a second call harmless, which the destructor relies on after an
  // explicit finish().
  dpy_ = nullptr;
  return sent_;
}

WindowTypist::~WindowTypist() { finish(); }

}  // namespace tests
