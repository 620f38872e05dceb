// Test helper: a private X server (Xvfb) for the OpenGL tests.
//
// startVirtualDisplay() launches "Xvfb :N -screen 0 1280x1024x24 -nolisten tcp"
// on the first free display number N from 90 on, waits until it accepts
// connections, and points DISPLAY at it; it also selects Mesa's software
// renderer (LIBGL_ALWAYS_SOFTWARE=1).  The server is terminated by
// stopVirtualDisplay(), and also when the test process dies.
#pragma once

#include <string>

namespace tests {

// Returns the display name (":N"); throws std::runtime_error when no server
// could be started.
std::string startVirtualDisplay();
void stopVirtualDisplay();

// Registers a GoogleTest environment that starts the server before the
// first test and stops it after the last.  Link the test with
// virtual_display and call nothing: the registration happens at start-up.

}  // namespace tests
