/*
 * Turns EGL error codes into text for failure messages. EglFailure fetches the pending code and
 * EglErrorName looks it up in a fixed table, falling back to hexadecimal.
 */
#include "platform/display/headless/EglError.h"

#include <cstdio>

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
  // Room enough: 12 characters of prefix, at most 8 hexadecimal digits and the terminator make 21.
  char text[32];
  std::snprintf(text, sizeof text, "EGL error 0x%04x", static_cast<unsigned>(code));
  return text;
}

std::string EglFailure(const char* what) {
  // eglGetError also resets the code, so this must run straight after the failed call, and only
  // once for it.
  const EGLint code = eglGetError();
  return code == EGL_SUCCESS ? what : std::string(what) + ": " + EglErrorName(code);
}
