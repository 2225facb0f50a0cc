// EGL on the Wayland connection: one compatibility-profile context per view,
// drawing into a wl_egl_window on its target's surface. A present asks the
// compositor for a frame callback and swaps without waiting (swap interval
// 0): the window loop itself waits for the callback before drawing again.
#include <GL/gl.h>
#include <wayland-egl.h>

#include <algorithm>
#include <cstring>
#include <string_view>
#include <vector>

#include "platform/display/RgbaImage.h"
#include "platform/display/WindowReadBack.h"
#include "platform/display/egl/Egl.h"
#include "platform/display/wayland/WaylandState.h"

#ifndef EGL_PLATFORM_WAYLAND_KHR
// For EGL headers that do not define the name.
#define EGL_PLATFORM_WAYLAND_KHR 0x31D8
#endif

namespace wayland {
namespace {

Error EglError(const char* what) { return Error(EglFailure(what)); }

// Exactly 8-bit RGB with no alpha (XRGB8888: opaque, as the compositor
// must show a cloth cleared to alpha 0), no depth or stencil, as the
// headless pbuffers draw; else the same with alpha. The first match EGL
// offers can be a 10-bit config that some compositors show black.
Result<EGLConfig> ChooseConfig(EGLDisplay display, bool& opaque) {
  const EGLint attributes[] = {EGL_SURFACE_TYPE,
                               EGL_WINDOW_BIT,
                               EGL_RENDERABLE_TYPE,
                               EGL_OPENGL_BIT,
                               EGL_RED_SIZE,
                               8,
                               EGL_GREEN_SIZE,
                               8,
                               EGL_BLUE_SIZE,
                               8,
                               EGL_NONE};
  EGLConfig configs[128];
  EGLint count = 0;
  if (!eglChooseConfig(display, attributes, configs, 128, &count) || count < 1) {
    return EglError("Wayland EGL: no 8-bit RGB window config for desktop OpenGL");
  }
  for (const EGLint alpha : {0, 8}) {
    if (const EGLConfig found = ExactConfig(display, configs, count, alpha); found != nullptr) {
      opaque = alpha == 0;
      return found;
    }
  }
  return Error("Wayland EGL: no window config with exactly 8 bits of red, green and blue");
}

class EglWindowSurface final : public GLSurface {
 public:
  EglWindowSurface(State& state, Target& target, wl_egl_window* window, EGLSurface surface,
                   EGLContext context)
      : _state(state),
        _target(target),
        _window(window),
        _surface(surface),
        _context(context),
        _width(std::max(1, target.pixelWidth())),
        _height(std::max(1, target.pixelHeight())) {
    _target.hasSurface = true;
  }
  ~EglWindowSurface() override {
    DestroyContext(_state.egl.display, _context, _surface);
    wl_egl_window_destroy(_window);
    _target.hasSurface = false;
  }

  // Already current costs nothing; the first time, swaps stop waiting for
  // the compositor (the loop waits for frame callbacks itself).
  bool makeCurrent() override {
    if (eglGetCurrentContext() == _context && eglGetCurrentSurface(EGL_DRAW) == _surface) {
      return true;
    }
    // The bound API is a per-thread setting that other EGL code may have changed, and the query
    // for the current context depends on it.
    eglBindAPI(EGL_OPENGL_API);
    if (eglMakeCurrent(_state.egl.display, _surface, _surface, _context) != EGL_TRUE) return false;
    // The interval applies to the surface that is current, so it can only be set after the switch.
    // If setting it fails, the next switch tries again.
    if (!_intervalSet) _intervalSet = eglSwapInterval(_state.egl.display, 0) == EGL_TRUE;
    return true;
  }
  void resize(int widthPixels, int heightPixels) override {
    // Clamped just as in the constructor and CreateEglSurface(), so that the stored size is the
    // window's real one and the comparison below can be trusted.
    const int width = std::max(widthPixels, 1);
    const int height = std::max(heightPixels, 1);
    if (width == _width && height == _height) return;
    wl_egl_window_resize(_window, width, height, 0, 0);
    _width = width;
    _height = height;
  }
  // A closed layer is never shown again: nothing to send.
  void present() override {
    if (_target.closed) return;
    // The frame request belongs to the surface's pending state, which the swap commits. Made after
    // the swap it would wait for another commit, while wantsFrame() held back the very drawing
    // that brings one. The context must be current by now.
    RequestFrame(_target);
    eglSwapBuffers(_state.egl.display, _surface);
  }
  Result<void> readRows(int top, int rows, RgbaImage& out) override;
  [[nodiscard]] int pixelWidth() const override { return _width; }
  [[nodiscard]] int pixelHeight() const override { return _height; }

 private:
  State& _state;
  Target& _target;
  wl_egl_window* _window;
  EGLSurface _surface;
  EGLContext _context;
  int _width;
  int _height;
  bool _intervalSet = false;
};

Result<void> EglWindowSurface::readRows(int top, int rows, RgbaImage& out) {
  // Reads the back buffer, so it has to happen before present(): a swap leaves that buffer's
  // contents undefined.
  if (!makeCurrent()) return EglError("Wayland EGL: cannot make the surface current to read it");
  Result<void> read = ReadWindowRows(GL_BACK, _width, _height, top, rows, out);
  if (!read) return read.error().within("Wayland");
  return {};
}

}  // namespace

Result<void> StartEgl(State& state) {
  const char* clientExtensions = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
  if (!EglListHas(clientExtensions, "EGL_KHR_platform_wayland") &&
      !EglListHas(clientExtensions, "EGL_EXT_platform_wayland")) {
    return Error("Wayland EGL: this EGL has no Wayland platform");
  }
  Egl& egl = state.egl;
  egl.display = eglGetPlatformDisplay(EGL_PLATFORM_WAYLAND_KHR, state.display, nullptr);
  if (egl.display == EGL_NO_DISPLAY) return EglError("Wayland EGL: no display");
  constexpr std::string_view kWho = "Wayland EGL";
  if (Result<void> started = InitializeEgl(egl.display, kWho); !started) {
    egl.display = EGL_NO_DISPLAY;
    return started;
  }
  if (Result<void> desktop = CheckDesktopGl(egl.display, kWho); !desktop) return desktop;
  if (!eglBindAPI(EGL_OPENGL_API)) return Error("Wayland EGL: this EGL offers no desktop OpenGL");
  Result<EGLConfig> config = ChooseConfig(egl.display, egl.opaqueConfig);
  if (!config) return config.error();
  egl.config = *config;
  return {};
}

void StopEgl(State& state) {
  // Makes this harmless when EGL never started or has been stopped already.
  if (state.egl.display == EGL_NO_DISPLAY) return;
  // Termination alone would leave a context that is still current alive, so this thread lets go of
  // it first.
  eglMakeCurrent(state.egl.display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
  eglTerminate(state.egl.display);
  state.egl.display = EGL_NO_DISPLAY;
}

Result<std::unique_ptr<GLSurface>> CreateEglSurface(State& state, Target& target) {
  if (target.hasSurface) return Error("Wayland: this surface already has an OpenGL context");
  eglBindAPI(EGL_OPENGL_API);
  const EGLContext context = CreateCompatibilityContext(state.egl.display, state.egl.config);
  if (context == EGL_NO_CONTEXT) {
    return EglError("Wayland EGL: cannot create a compatibility-profile OpenGL context");
  }
  wl_egl_window* window = wl_egl_window_create(target.surface, std::max(1, target.pixelWidth()),
                                               std::max(1, target.pixelHeight()));
  const EGLSurface surface =
      window != nullptr
          ? eglCreatePlatformWindowSurface(state.egl.display, state.egl.config, window, nullptr)
          : EGL_NO_SURFACE;
  if (surface == EGL_NO_SURFACE) {
    Error error = EglError("Wayland EGL: cannot create a window surface");
    if (window != nullptr) wl_egl_window_destroy(window);
    eglDestroyContext(state.egl.display, context);
    return error;
  }
  return std::unique_ptr<GLSurface>(
      std::make_unique<EglWindowSurface>(state, target, window, surface, context));
}

}  // namespace wayland
