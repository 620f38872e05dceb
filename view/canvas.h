// A small OpenGL canvas over GLFW: one window with its own double-buffered
// OpenGL 1.x (compatibility) context, a redraw callback and a key callback,
// and a main loop that runs until a callback answers IUP_CLOSE or the window
// is closed.  An offscreen canvas draws into a framebuffer object of a hidden
// window instead, so that a frame can be rendered and read back without
// being shown (snapshots, tests).
//
// Sizes are in framebuffer pixels; the GL origin is the bottom-left corner.
// All functions must be called from the thread that opened the display.
#pragma once

#include <string>
#include <vector>

#include "base/status.h"

struct GLFWwindow;

namespace view {

// Callback answers.  IUP_DEFAULT carries on; IUP_CLOSE ends the main loop.
constexpr int IUP_DEFAULT = -2;
constexpr int IUP_CLOSE = -3;

struct Canvas;
using CanvasActionCallback = int (*)(Canvas *canvas);          // draws one frame
using CanvasKeyCallback = int (*)(Canvas *canvas, int key);    // key = character code ('q' is 113)

struct Canvas {
  GLFWwindow *window = nullptr;
  bool offscreen = false;
  // Offscreen target (0 when the canvas is shown, or when it has no area).
  unsigned framebuffer = 0, colorBuffer = 0, depthBuffer = 0;
  int width = 0, height = 0;  // current drawing size in pixels
  char rasterSize[32] = "0x0";
  CanvasActionCallback action = nullptr;
  CanvasKeyCallback keyAny = nullptr;
  bool closeRequested = false;
  // Left to the canvas's user (the callbacks find their data here).
  const void *userData = nullptr;
};

// Connects to the display (idempotent).  Fails, with the reason, when there
// is none or it can't be used; nothing is printed.
base::Status canvasOpenDisplay();
// Drops the display connection; every canvas must be destroyed before.
void canvasCloseDisplay();

// Creates a canvas of width x height pixels: a window titled `title` shown on
// the screen when `visible`, otherwise an offscreen one (a zero width or
// height gives a canvas that has no area to draw on).  Opens the display when
// needed.  Fails, with the reason, for no display, no OpenGL context or a
// size the driver can't render.  The caller destroys the canvas.
base::Result<Canvas *> canvasCreate(int width, int height, bool visible, const char *title);
void canvasDestroy(Canvas *canvas);

// The canvas size as text, width and height separated by x ("1024x768").
// The text stays valid until the next call for this canvas.
const char *canvasRasterSize(Canvas *canvas);
// The same size as ints.
void canvasGetSize(Canvas *canvas, int &width, int &height);

// Makes the canvas's context current and directs drawing to its picture
// (the back buffer of a shown canvas, the framebuffer object otherwise).
void canvasMakeCurrent(Canvas *canvas);
// Finishes the frame: a shown canvas swaps its buffers; an offscreen one
// waits for the drawing to complete and keeps the picture for reading.
void canvasSwapBuffers(Canvas *canvas);

// Registers the redraw and key callbacks (null to drop one).
void canvasSetCallbacks(Canvas *canvas, CanvasActionCallback action, CanvasKeyCallback keyAny);
// Runs the redraw callback once; returns its answer (IUP_DEFAULT without one).
// An answer of IUP_CLOSE marks the canvas for closing.
int canvasRedraw(Canvas *canvas);
// Hands a key to the key callback the way a key press does; returns its
// answer (IUP_DEFAULT without one).  IUP_CLOSE marks the canvas for closing.
int canvasDeliverKey(Canvas *canvas, int key);

// Shows the canvas, draws it and handles its events until a callback answers
// IUP_CLOSE or the window is closed, then hides it.  Typed characters go to
// the key callback as their character codes.  Returns at once when the canvas
// is already marked for closing.
void canvasMainLoop(Canvas *canvas);

// Reads the finished picture of an offscreen canvas as 8-bit RGB, three
// bytes a pixel, bottom row first (the image layer's ImageBuffer order).
// Returns false (and leaves `rgb` empty) for a shown canvas or one without
// area.
bool canvasReadPixels(Canvas *canvas, std::vector<unsigned char> &rgb);

}  // namespace view
