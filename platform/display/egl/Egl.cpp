/*
 * Shared steps for starting and ending EGL: initialising a display, checking for desktop OpenGL,
 * choosing a config, making and destroying a context, and wording errors. A display has to pass
 * InitializeEgl before the other display calls can work on it. The two checks return an Error that
 * starts with the caller's name, while ExactConfig and CreateCompatibilityContext return a null
 * handle and leave the message to the caller.
 */
#include "platform/display/egl/Egl.h"

#include <cstdio>

#include "platform/display/GLDriverPin.h"

namespace {
struct NamedCode {
  EGLint code;
  const char* name;
};

constexpr NamedCode kCodes[] = {
    {EGL_SUCCESS, "EGL_SUCCESS"},
    {EGL_NOT_INITIALIZED, "EGL_NOT_INITIALIZED"},
    {EGL_BAD_ACCESS, "EGL_BAD_ACCESS"},
    {EGL_BAD_ALLOC, "EGL_BAD_ALLOC"},
    {EGL_BAD_ATTRIBUTE, "EGL_BAD_ATTRIBUTE"},
    {EGL_BAD_CONFIG, "EGL_BAD_CONFIG"},
    {EGL_BAD_CONTEXT, "EGL_BAD_CONTEXT"},
    {EGL_BAD_CURRENT_SURFACE, "EGL_BAD_CURRENT_SURFACE"},
    {EGL_BAD_DISPLAY, "EGL_BAD_DISPLAY"},
    {EGL_BAD_MATCH, "EGL_BAD_MATCH"},
    {EGL_BAD_NATIVE_PIXMAP, "EGL_BAD_NATIVE_PIXMAP"},
    {EGL_BAD_NATIVE_WINDOW, "EGL_BAD_NATIVE_WINDOW"},
    {EGL_BAD_PARAMETER, "EGL_BAD_PARAMETER"},
    {EGL_BAD_SURFACE, "EGL_BAD_SURFACE"},
    {EGL_CONTEXT_LOST, "EGL_CONTEXT_LOST"},
};
}  // namespace

std::string EglErrorName(EGLint code) {
  for (const NamedCode& named : kCodes) {
    if (named.code == code) return named.name;
  }
  char text[32];
  std::snprintf(text, sizeof text, "EGL error 0x%04x", static_cast<unsigned>(code));
  return text;
}

std::string EglFailure(const char* what) {
  // Reading the error also resets it, so this must run right after the failing call, before
  // another EGL call replaces the code.
  const EGLint code = eglGetError();
  return code == EGL_SUCCESS ? what : std::string(what) + ": " + EglErrorName(code);
}

bool EglListHas(const char* list, std::string_view word) {
  if (list == nullptr) return false;
  for (std::string_view rest = list; !rest.empty();) {
    const auto space = rest.find(' ');
    // Whole words are compared, so OpenGL is not found in a list holding only OpenGL_ES. For the
    // last word space is npos, and substr then takes all that remains.
    if (rest.substr(0, space) == word) return true;
    rest = space == std::string_view::npos ? std::string_view() : rest.substr(space + 1);
  }
  return false;
}

Result<void> InitializeEgl(EGLDisplay display, std::string_view who, std::string_view where) {
  if (!eglInitialize(display, nullptr, nullptr)) {
    const std::string what = std::string(who) + ": eglInitialize failed" + std::string(where);
    return Error(EglFailure(what.c_str()));
  }
  PinLoadedGLDrivers();
  return {};
}

Result<void> CheckDesktopGl(EGLDisplay display, std::string_view who) {
  if (!EglListHas(eglQueryString(display, EGL_CLIENT_APIS), "OpenGL")) {
    return Error(std::string(who) + ": this EGL offers no desktop OpenGL");
  }
  return {};
}

EGLConfig ExactConfig(EGLDisplay display, const EGLConfig* configs, EGLint count, EGLint alpha) {
  const EGLint wanted[][2] = {{EGL_RED_SIZE, 8},       {EGL_GREEN_SIZE, 8}, {EGL_BLUE_SIZE, 8},
                              {EGL_ALPHA_SIZE, alpha}, {EGL_DEPTH_SIZE, 0}, {EGL_STENCIL_SIZE, 0}};
  // EGL's own choice treats these sizes as minimums and may offer deeper configs, so each is
  // checked for equality. The first match in the given order wins; a failed query counts as a
  // mismatch.
  for (EGLint i = 0; i < count; ++i) {
    bool exact = true;
    for (const auto& [attribute, bits] : wanted) {
      EGLint value = -1;
      exact = exact && eglGetConfigAttrib(display, configs[i], attribute, &value) && value == bits;
    }
    if (exact) return configs[i];
  }
  return nullptr;
}

EGLContext CreateCompatibilityContext(EGLDisplay display, EGLConfig config) {
  // The profile mask applies to OpenGL contexts only, so the calling thread must have bound the
  // OpenGL API before this.
  const EGLint attributes[] = {EGL_CONTEXT_OPENGL_PROFILE_MASK,
                               EGL_CONTEXT_OPENGL_COMPATIBILITY_PROFILE_BIT, EGL_NONE};
  return eglCreateContext(display, config, EGL_NO_CONTEXT, attributes);
}

void DestroyContext(EGLDisplay display, EGLContext context, EGLSurface surface) {
  // EGL puts off destroying a context or surface while it is current, so it is released first.
  if (eglGetCurrentContext() == context) {
    eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
  }
  eglDestroySurface(display, surface);
  eglDestroyContext(display, context);
}
