// The canvas layer on a private Xvfb display with Mesa's software renderer.
#include "view/canvas.h"

#include <atomic>
#include <chrono>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>  // before Xlib, whose macros (None, Bool) clash with it

#include <GL/gl.h>
#include <GLFW/glfw3.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace view {

// GLFW's X11 accessors (declared here: their header pulls in headers of X
// extensions that the tests don't need).
extern "C" Display *glfwGetX11Display(void);
extern "C" Window glfwGetX11Window(GLFWwindow *window);

namespace {

// The text is both the size string the canvas must report and the tail of the generated test name.
struct SizeCase {
  int width, height;
  bool visible;
  const char *text;
};
// GoogleTest finds this by argument-dependent lookup and prints a case as, say, "64x0 offscreen"
// instead of raw bytes.
void PrintTo(const SizeCase &c, std::ostream *os) { *os << c.text << (c.visible ? " shown" : " offscreen"); }

class ViewCanvasSize : public ::testing::TestWithParam<SizeCase> {};

TEST_P(ViewCanvasSize, ReportsItsSizeAsTextAndInts) {
  const SizeCase c = GetParam();
  const base::Result<Canvas *> made = canvasCreate(c.width, c.height, c.visible, "size");
  ASSERT_TRUE(made) << made.reason();
  Canvas *canvas = made.value;
  EXPECT_STREQ(canvasRasterSize(canvas), c.text);
  // Starting at -1 makes an output that was never written fail, even in the case whose height is
  // 0.
  int w = -1, h = -1;
  canvasGetSize(canvas, w, h);
  EXPECT_EQ(w, c.width);
  EXPECT_EQ(h, c.height);
  canvasDestroy(canvas);
}

// The 64x0 case has no area to draw on, yet it must still be created and report its size.
INSTANTIATE_TEST_SUITE_P(Cases, ViewCanvasSize,
                         ::testing::Values(SizeCase{1024, 768, false, "1024x768"}, SizeCase{640, 800, false, "640x800"},
                                           SizeCase{64, 0, false, "64x0"}, SizeCase{320, 240, true, "320x240"}),
                         [](const ::testing::TestParamInfo<SizeCase> &info) {
                           return std::string(info.param.visible ? "Shown" : "Offscreen") + info.param.text;
                         });

TEST(ViewCanvas, OffscreenPictureReadsBackBottomRowFirst) {
  const base::Result<Canvas *> made = canvasCreate(8, 4, false, "pixels");
  ASSERT_TRUE(made) << made.reason();
  Canvas *canvas = made.value;
  canvasMakeCurrent(canvas);
  glViewport(0, 0, 8, 4);
  glClearColor(0.0f, 0.0f, 1.0f, 1.0f);
  // The scissor test is still off here, so the whole 8x4 picture turns blue.
  glClear(GL_COLOR_BUFFER_BIT);
  // Paint the bottom-left pixel (GL origin) red.
  glEnable(GL_SCISSOR_TEST);
  // glClear obeys the scissor box, so the next clear touches a single pixel and needs no geometry
  // or shaders.
  glScissor(0, 0, 1, 1);
  glClearColor(1.0f, 0.0f, 0.0f, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT);
  glDisable(GL_SCISSOR_TEST);
  // The frame must be finished before it is read back.
  canvasSwapBuffers(canvas);

  std::vector<unsigned char> rgb;
  ASSERT_TRUE(canvasReadPixels(canvas, rgb));
  ASSERT_EQ(rgb.size(), 8u * 4u * 3u);
  for (size_t i = 0; i < rgb.size(); i += 3) {
    // With the bottom row first, the red pixel is pixel 0. Were the top row first, it would be
    // pixel 24 (three rows of 8), at byte 72.
    const bool first = i == 0;
    EXPECT_EQ(rgb[i], first ? 255 : 0) << "pixel " << i / 3;
    EXPECT_EQ(rgb[i + 1], 0) << "pixel " << i / 3;
    EXPECT_EQ(rgb[i + 2], first ? 0 : 255) << "pixel " << i / 3;
  }
  canvasDestroy(canvas);
}

TEST(ViewCanvas, ShownCanvasHasNoPictureToRead) {
  Canvas *canvas = canvasCreate(32, 32, true, "shown").value;
  ASSERT_NE(canvas, nullptr);
  // Five stale bytes go in, so the emptiness check proves that a refused read clears the vector.
  std::vector<unsigned char> rgb(5, 1);
  EXPECT_FALSE(canvasReadPixels(canvas, rgb));
  EXPECT_TRUE(rgb.empty());
  canvasDestroy(canvas);
}

// The callbacks are plain function pointers and can't capture, so they report through these
// globals. A test must reset the ones it checks before its callbacks run.
int redraws = 0;
std::vector<int> keysSeen;
// Only the count of exactly 3 answers IUP_CLOSE; a fourth redraw would answer IUP_DEFAULT again.
int closeOnThirdRedraw(Canvas *) { return ++redraws == 3 ? IUP_CLOSE : IUP_DEFAULT; }
int countRedraw(Canvas *) {
  ++redraws;
  return IUP_DEFAULT;
}
// The key is recorded before the answer is chosen, so the closing 'q' appears in keysSeen too.
int closeOnQ(Canvas *, int key) {
  keysSeen.push_back(key);
  return key == 'q' ? IUP_CLOSE : IUP_DEFAULT;
}

TEST(ViewCanvas, CallbackAnswersCloseMarksCanvasForClosing) {
  Canvas *canvas = canvasCreate(16, 16, false, "answers").value;
  ASSERT_NE(canvas, nullptr);
  redraws = 0;
  keysSeen.clear();
  canvasSetCallbacks(canvas, closeOnThirdRedraw, closeOnQ);
  EXPECT_EQ(canvasDeliverKey(canvas, 'Q'), IUP_DEFAULT);
  // This is the first redraw, so the count is 1 and the canvas must stay open until 'q' arrives.
  EXPECT_EQ(canvasRedraw(canvas), IUP_DEFAULT);
  EXPECT_FALSE(canvas->closeRequested);
  EXPECT_EQ(canvasDeliverKey(canvas, 'q'), IUP_CLOSE);
  EXPECT_TRUE(canvas->closeRequested);
  EXPECT_EQ(keysSeen, (std::vector<int>{'Q', 'q'}));
  canvasDestroy(canvas);
}

// Runs the main loop of `canvas` with a watchdog that ends it after 20 s;
// returns false when the watchdog had to.
bool runLoopWithWatchdog(Canvas *canvas) {
  // Both flags are shared between the watchdog and the calling thread, hence atomic.
  std::atomic<bool> done{false}, fired{false};
  std::thread watchdog([&] {
    // 2000 naps of 10 ms make the 20 s limit, while a finished loop is noticed within about one
    // nap.
    for (int i = 0; i < 2000 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!done) {
      fired = true;
      // GLFW allows this call and the next from any thread. The flag is set first, so that a loop
      // woken by the empty event finds it.
      glfwSetWindowShouldClose(canvas->window, GLFW_TRUE);
      glfwPostEmptyEvent();
    }
  });
  canvasMainLoop(canvas);
  // This must precede the join, or the watchdog would sit out its full time and report a timeout.
  // The join in turn keeps the thread from outliving the locals it refers to.
  done = true;
  watchdog.join();
  return !fired;
}

TEST(ViewCanvas, MainLoopEndsWhenRedrawAnswersClose) {
  Canvas *canvas = canvasCreate(64, 48, true, "redraw").value;
  ASSERT_NE(canvas, nullptr);
  redraws = 0;
  canvasSetCallbacks(canvas, closeOnThirdRedraw, nullptr);
  // Resizing the window triggers redraws; the third one answers IUP_CLOSE.
  glfwSetWindowSize(canvas->window, 80, 60);
  glfwSetWindowSize(canvas->window, 96, 72);
  glfwSetWindowSize(canvas->window, 112, 84);
  EXPECT_TRUE(runLoopWithWatchdog(canvas));
  // Exactly three also shows that no redraw follows the closing answer.
  EXPECT_EQ(redraws, 3);
  canvasDestroy(canvas);
}

// Key presses and the window manager's close request, sent to the window as
// the X server would deliver them.
void sendKey(Canvas *canvas, KeySym sym) {
  Display *dpy = glfwGetX11Display();
  XEvent e{};
  e.xkey.type = KeyPress;
  e.xkey.display = dpy;
  e.xkey.window = glfwGetX11Window(canvas->window);
  e.xkey.root = DefaultRootWindow(dpy);
  e.xkey.same_screen = True;
  // Events carry keycodes, which depend on the server's keyboard mapping, so the symbol is
  // translated here. With state 0 no modifier is held, and XK_a types 'a', not 'A'.
  e.xkey.keycode = XKeysymToKeycode(dpy, sym);
  e.xkey.state = 0;
  XSendEvent(dpy, e.xkey.window, True, KeyPressMask, &e);
  // The same event is reused as the matching release.
  e.xkey.type = KeyRelease;
  XSendEvent(dpy, e.xkey.window, True, KeyReleaseMask, &e);
  // XSendEvent only buffers the request; the flush passes it to the server.
  XFlush(dpy);
}

void sendCloseRequest(Canvas *canvas) {
  Display *dpy = glfwGetX11Display();
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = glfwGetX11Window(canvas->window);
  e.xclient.message_type = XInternAtom(dpy, "WM_PROTOCOLS", False);
  // Format 32 selects the data.l array filled below.
  e.xclient.format = 32;
  e.xclient.data.l[0] = static_cast<long>(XInternAtom(dpy, "WM_DELETE_WINDOW", False));
  e.xclient.data.l[1] = CurrentTime;
  // With an empty event mask, X delivers the event to the client that created the window.
  XSendEvent(dpy, e.xclient.window, False, NoEventMask, &e);
  XFlush(dpy);
}

TEST(ViewCanvas, MainLoopPassesTypedCharactersAndEndsOnClose) {
  Canvas *canvas = canvasCreate(64, 48, true, "keys").value;
  ASSERT_NE(canvas, nullptr);
  redraws = 0;
  keysSeen.clear();
  canvasSetCallbacks(canvas, countRedraw, closeOnQ);
  glfwShowWindow(canvas->window);
  // All three keys are sent before the loop starts, so 'b' is already on its way when 'q' closes
  // the canvas.
  sendKey(canvas, XK_a);
  sendKey(canvas, XK_q);
  sendKey(canvas, XK_b);  // after the close: not handled any more
  EXPECT_TRUE(runLoopWithWatchdog(canvas));
  EXPECT_EQ(keysSeen, (std::vector<int>{'a', 'q'}));
  // The window system may ask for extra redraws, so only a minimum is checked.
  EXPECT_GE(redraws, 1);
  canvasDestroy(canvas);
}

TEST(ViewCanvas, MainLoopEndsWhenWindowIsClosed) {
  Canvas *canvas = canvasCreate(64, 48, true, "close").value;
  ASSERT_NE(canvas, nullptr);
  redraws = 0;
  canvasSetCallbacks(canvas, countRedraw, nullptr);
  glfwShowWindow(canvas->window);
  sendCloseRequest(canvas);
  EXPECT_TRUE(runLoopWithWatchdog(canvas));
  // No callback here answers IUP_CLOSE, so the window's own flag must end the loop. The watchdog
  // sets that flag too, which is why its result is checked first.
  EXPECT_TRUE(glfwWindowShouldClose(canvas->window));
  canvasDestroy(canvas);
}

}  // namespace

}  // namespace view
