// Driving a program's window on the test display, as a user's keyboard would.
#pragma once

#include <X11/Xlib.h>

// The top-level window titled `title` on the display, or 0.
Window findWindow(Display *dpy, const char *title);

// Sends the key `sym` (press and release) to `window` and flushes.
void sendKey(Display *dpy, Window window, KeySym sym);
