#include "x11_keys.h"

#include <cstring>
#include <initializer_list>

Window findWindow(Display *dpy, const char *title) {
  Window root, parent, *children = nullptr;
  unsigned count = 0;
  Window found = 0;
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

void sendKey(Display *dpy, Window window, KeySym sym) {
  for (int type : {KeyPress, KeyRelease}) {
    XEvent e{};
    e.xkey.type = type;
    e.xkey.display = dpy;
    e.xkey.window = window;
    e.xkey.root = DefaultRootWindow(dpy);
    e.xkey.same_screen = True;
    e.xkey.keycode = XKeysymToKeycode(dpy, sym);
    XSendEvent(dpy, window, True, type == KeyPress ? KeyPressMask : KeyReleaseMask, &e);
  }
  XFlush(dpy);
}
