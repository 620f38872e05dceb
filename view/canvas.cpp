/*
 * Provides an OpenGL drawing surface through GLFW, either a window on screen or a framebuffer
 * object carried by a hidden window. canvasCreate opens the display on demand, makes the context
 * and hooks up the window events. These events end in the canvas's two callbacks, and an IUP_CLOSE
 * answer from either sets closeRequested, which ends canvasMainLoop. The display flag and the last
 * error text are shared by all canvases. Destroy canvases before canvasCloseDisplay, because
 * glfwTerminate destroys the windows that remain.
 */
#include "view/canvas.h"

#include <cstdio>

#define GLFW_INCLUDE_GLEXT
#include <GLFW/glfw3.h>

namespace view {

namespace {

bool displayOpen = false;
// Cleared before glfwInit and before glfwCreateWindow, so that a failure reports the reason for
// that call and not an older one.
std::string lastGlfwError;

void rememberGlfwError(int, const char *description) { lastGlfwError = description ? description : "unknown error"; }

// Framebuffer objects are not part of OpenGL 1.x; take them from the driver
// (core names since 3.0, the EXT extension before).
struct FramebufferCalls {
  // Each function that needs these pointers loads them afresh, since an address from
  // glfwGetProcAddress may be specific to the current context.
  PFNGLGENFRAMEBUFFERSPROC genFramebuffers = nullptr;
  PFNGLDELETEFRAMEBUFFERSPROC deleteFramebuffers = nullptr;
  PFNGLBINDFRAMEBUFFERPROC bindFramebuffer = nullptr;
  PFNGLGENRENDERBUFFERSPROC genRenderbuffers = nullptr;
  PFNGLDELETERENDERBUFFERSPROC deleteRenderbuffers = nullptr;
  PFNGLBINDRENDERBUFFERPROC bindRenderbuffer = nullptr;
  PFNGLRENDERBUFFERSTORAGEPROC renderbufferStorage = nullptr;
  PFNGLFRAMEBUFFERRENDERBUFFERPROC framebufferRenderbuffer = nullptr;
  PFNGLCHECKFRAMEBUFFERSTATUSPROC checkFramebufferStatus = nullptr;
};

template <typename F>
bool loadCall(F &call, const char *core, const char *ext) {
  call = reinterpret_cast<F>(glfwGetProcAddress(core));
  if (!call) call = reinterpret_cast<F>(glfwGetProcAddress(ext));
  return call != nullptr;
}

// Needs a current context.
bool loadFramebufferCalls(FramebufferCalls &f) {
  // `&=` doesn't short-circuit: all nine lookups run, and one missing function makes the result
  // false.
  bool ok = true;
  ok &= loadCall(f.genFramebuffers, "glGenFramebuffers", "glGenFramebuffersEXT");
  ok &= loadCall(f.deleteFramebuffers, "glDeleteFramebuffers", "glDeleteFramebuffersEXT");
  ok &= loadCall(f.bindFramebuffer, "glBindFramebuffer", "glBindFramebufferEXT");
  ok &= loadCall(f.genRenderbuffers, "glGenRenderbuffers", "glGenRenderbuffersEXT");
  ok &= loadCall(f.deleteRenderbuffers, "glDeleteRenderbuffers", "glDeleteRenderbuffersEXT");
  ok &= loadCall(f.bindRenderbuffer, "glBindRenderbuffer", "glBindRenderbufferEXT");
  ok &= loadCall(f.renderbufferStorage, "glRenderbufferStorage", "glRenderbufferStorageEXT");
  ok &= loadCall(f.framebufferRenderbuffer, "glFramebufferRenderbuffer", "glFramebufferRenderbufferEXT");
  ok &= loadCall(f.checkFramebufferStatus, "glCheckFramebufferStatus", "glCheckFramebufferStatusEXT");
  return ok;
}

Canvas *canvasOf(GLFWwindow *window) { return static_cast<Canvas *>(glfwGetWindowUserPointer(window)); }

void updateRasterSize(Canvas *c) { std::snprintf(c->rasterSize, sizeof c->rasterSize, "%dx%d", c->width, c->height); }

// Window events; a canvas marked for closing handles none any more.
void onFramebufferSize(GLFWwindow *window, int width, int height) {
  Canvas *c = canvasOf(window);
  // The size is kept up to date even when the canvas is marked for closing; only the redraw is
  // dropped.
  c->width = width;
  c->height = height;
  updateRasterSize(c);
  if (!c->closeRequested) canvasRedraw(c);
}

void onRefresh(GLFWwindow *window) {
  Canvas *c = canvasOf(window);
  if (!c->closeRequested) canvasRedraw(c);
}

// GLFW calls this for text input only, so the key is a Unicode code point, and keys that produce
// no character, such as the arrows, don't arrive here.
void onCharacter(GLFWwindow *window, unsigned int codepoint) {
  Canvas *c = canvasOf(window);
  if (!c->closeRequested) canvasDeliverKey(c, static_cast<int>(codepoint));
}

// Creates the offscreen colour and depth buffers of the canvas's size; the
// context must be current.
base::Status createFramebuffer(Canvas *c) {
  // A failure further down leaves the objects made so far in the canvas; canvasCreate then calls
  // canvasDestroy to release them. On success the new framebuffer stays bound, so drawing goes to
  // it straight away.
  FramebufferCalls f;
  if (!loadFramebufferCalls(f)) {
    return base::Status::failure("the OpenGL driver has no framebuffer objects");
  }
  GLint maxSize = 0;
  glGetIntegerv(GL_MAX_RENDERBUFFER_SIZE, &maxSize);
  if (c->width > maxSize || c->height > maxSize) {
    return base::Status::failure("the size exceeds the OpenGL driver's limit of " + std::to_string(maxSize) +
                                 " pixels");
  }
  f.genFramebuffers(1, &c->framebuffer);
  f.bindFramebuffer(GL_FRAMEBUFFER, c->framebuffer);
  f.genRenderbuffers(1, &c->colorBuffer);
  f.bindRenderbuffer(GL_RENDERBUFFER, c->colorBuffer);
  f.renderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, c->width, c->height);
  f.framebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, c->colorBuffer);
  f.genRenderbuffers(1, &c->depthBuffer);
  f.bindRenderbuffer(GL_RENDERBUFFER, c->depthBuffer);
  f.renderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT24, c->width, c->height);
  f.framebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, c->depthBuffer);
  // The error check also catches a failed call above, such as storage that ran out of memory,
  // which would otherwise surface only as a wrong picture.
  const bool complete = f.checkFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE && glGetError() == GL_NO_ERROR;
  if (!complete) return base::Status::failure("the OpenGL driver can't render offscreen at this size");
  return base::Status::success();
}

}  // namespace

base::Status canvasOpenDisplay() {
  if (displayOpen) return base::Status::success();
  // GLFW allows this before glfwInit, and it has to come first for the reason of a failed glfwInit
  // to be recorded.
  glfwSetErrorCallback(rememberGlfwError);
  lastGlfwError.clear();
  if (glfwInit() != GLFW_TRUE) return base::Status::failure(lastGlfwError.empty() ? "no display" : lastGlfwError);
  displayOpen = true;
  return base::Status::success();
}

void canvasCloseDisplay() {
  if (!displayOpen) return;
  glfwTerminate();
  // Lets a later canvasOpenDisplay start GLFW again.
  displayOpen = false;
}

// The caller owns the returned canvas and frees it with canvasDestroy. Its context is left
// current. An offscreen canvas with a zero side is valid but gets no framebuffer, so
// canvasReadPixels returns false for it.
base::Result<Canvas *> canvasCreate(int width, int height, bool visible, const char *title) {
  using Made = base::Result<Canvas *>;
  if (width < 0 || height < 0) return Made::failure("negative canvas size");
  const base::Status display = canvasOpenDisplay();
  if (!display) return Made::failure(display.reason);
  glfwDefaultWindowHints();
  glfwWindowHint(GLFW_CLIENT_API, GLFW_OPENGL_API);
  // Version 1.0 is a minimum: the driver may return any later version that is compatible with it.
  glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 1);
  glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 0);
  glfwWindowHint(GLFW_DOUBLEBUFFER, GLFW_TRUE);
  glfwWindowHint(GLFW_DEPTH_BITS, 24);
  glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);  // a shown canvas appears in canvasMainLoop
  // A hidden helper window only carries the offscreen canvas's context.
  const int windowWidth = visible ? width : 16, windowHeight = visible ? height : 16;
  lastGlfwError.clear();
  // GLFW refuses a window with a zero side, so the size is raised to at least 1 x 1.
  GLFWwindow *window =
      glfwCreateWindow(windowWidth > 0 ? windowWidth : 1, windowHeight > 0 ? windowHeight : 1, title ? title : "", nullptr, nullptr);
  if (!window) return Made::failure(lastGlfwError.empty() ? "can't create an OpenGL window" : lastGlfwError);
  Canvas *c = new Canvas;
  c->window = window;
  c->offscreen = !visible;
  glfwSetWindowUserPointer(window, c);
  if (visible) {
    // The size in pixels can differ from the one asked for: on a screen with a scale of 2, an 800
    // x 600 window may have a 1600 x 1200 framebuffer.
    glfwGetFramebufferSize(window, &c->width, &c->height);
  } else {
    c->width = width;
    c->height = height;
  }
  updateRasterSize(c);
  // Must come before createFramebuffer, whose function lookups and GL calls act on the current
  // context.
  glfwMakeContextCurrent(window);
  if (c->offscreen && c->width > 0 && c->height > 0) {
    const base::Status target = createFramebuffer(c);
    if (!target) {
      canvasDestroy(c);
      return Made::failure(target.reason);
    }
  }
  // Installed last, when the user pointer is set and the canvas is complete, because the handlers
  // use both without a check.
  glfwSetFramebufferSizeCallback(window, onFramebufferSize);
  glfwSetWindowRefreshCallback(window, onRefresh);
  glfwSetCharCallback(window, onCharacter);
  return Made::of(c);
}

// Accepts null. If the canvas has a framebuffer, its context replaces whichever was current, and
// no context is current afterwards; another canvas then needs canvasMakeCurrent before it draws.
void canvasDestroy(Canvas *canvas) {
  if (!canvas) return;
  if (canvas->framebuffer != 0) {
    glfwMakeContextCurrent(canvas->window);
    FramebufferCalls f;
    if (loadFramebufferCalls(f)) {
      f.bindFramebuffer(GL_FRAMEBUFFER, 0);
      f.deleteRenderbuffers(1, &canvas->colorBuffer);
      f.deleteRenderbuffers(1, &canvas->depthBuffer);
      f.deleteFramebuffers(1, &canvas->framebuffer);
    }
  }
  if (glfwGetCurrentContext() == canvas->window) glfwMakeContextCurrent(nullptr);
  glfwDestroyWindow(canvas->window);
  delete canvas;
}

// The result points into the canvas itself: it changes with the next resize and is invalid after
// canvasDestroy.
const char *canvasRasterSize(Canvas *canvas) {
  updateRasterSize(canvas);
  return canvas->rasterSize;
}

void canvasGetSize(Canvas *canvas, int &width, int &height) {
  width = canvas->width;
  height = canvas->height;
}

void canvasMakeCurrent(Canvas *canvas) {
  glfwMakeContextCurrent(canvas->window);
  if (canvas->framebuffer != 0) {
    FramebufferCalls f;
    // Rebinds the offscreen target in case other code has bound a different framebuffer in this
    // context.
    if (loadFramebufferCalls(f)) f.bindFramebuffer(GL_FRAMEBUFFER, canvas->framebuffer);
  }
}

void canvasSwapBuffers(Canvas *canvas) {
  if (canvas->offscreen) {
    // There is no back buffer to show, so this waits until the drawing commands are complete.
    glFinish();
  } else {
    glfwSwapBuffers(canvas->window);
  }
}

void canvasSetCallbacks(Canvas *canvas, CanvasActionCallback action, CanvasKeyCallback keyAny) {
  canvas->action = action;
  canvas->keyAny = keyAny;
}

int canvasRedraw(Canvas *canvas) {
  const int answer = canvas->action ? canvas->action(canvas) : IUP_DEFAULT;
  // No function here clears the flag again, so one IUP_CLOSE is final for the canvas.
  if (answer == IUP_CLOSE) canvas->closeRequested = true;
  return answer;
}

int canvasDeliverKey(Canvas *canvas, int key) {
  const int answer = canvas->keyAny ? canvas->keyAny(canvas, key) : IUP_DEFAULT;
  if (answer == IUP_CLOSE) canvas->closeRequested = true;
  return answer;
}

void canvasMainLoop(Canvas *canvas) {
  if (canvas->closeRequested) return;
  if (!canvas->offscreen) glfwShowWindow(canvas->window);
  // The first picture is drawn directly, since glfwWaitEvents sleeps until an event comes and a
  // hidden window may get none. If this redraw answers IUP_CLOSE, the loop never starts.
  canvasRedraw(canvas);
  while (!canvas->closeRequested && !glfwWindowShouldClose(canvas->window)) glfwWaitEvents();
  if (!canvas->offscreen) glfwHideWindow(canvas->window);
}

// Fills `rgb` with three bytes a pixel, bottom row first as OpenGL orders them. A window on screen
// gives false and an empty vector.
bool canvasReadPixels(Canvas *canvas, std::vector<unsigned char> &rgb) {
  rgb.clear();
  if (!canvas->offscreen || canvas->framebuffer == 0) return false;
  canvasMakeCurrent(canvas);
  rgb.resize(static_cast<size_t>(canvas->width) * canvas->height * 3);
  // The default alignment of 4 pads rows: at width 5 a row of 15 bytes would take 16, and the read
  // would run past the buffer sized above.
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadBuffer(GL_COLOR_ATTACHMENT0);
  glReadPixels(0, 0, canvas->width, canvas->height, GL_RGB, GL_UNSIGNED_BYTE, rgb.data());
  // An error left over from earlier drawing also counts here and discards the pixels.
  if (glGetError() != GL_NO_ERROR) {
    rgb.clear();
    return false;
  }
  return true;
}

}  // namespace view
