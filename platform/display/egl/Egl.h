// EGL as the headless and the Wayland backends both use it: a failure named
// by EGL's own code, the words of an extension list, a display initialised
// for desktop OpenGL, the config with exactly the bits the frames are drawn
// in, and one compatibility-profile context with its drawable. Internal to
// the backends (it includes EGL); each backend says its own words around it.
#pragma once

#include <EGL/egl.h>

#include <string>
#include <string_view>

#include "platform/framework/foundation/Result.h"

// "EGL_BAD_ALLOC" and the like; "EGL error 0x3abc" for a code EGL does not name.
std::string EglErrorName(EGLint code);
// "what: EGL_BAD_MATCH": what failed, with eglGetError()'s code by name
// (just "what" when EGL recorded none, as for a query that found nothing).
std::string EglFailure(const char* what);

// Whether a space-separated list (extensions, client APIs) has word; a
// null list has none.
bool EglListHas(const char* list, std::string_view word);

// eglInitialize on display and the GL driver it loaded pinned, or an error
// "<who>: eglInitialize failed<where>" with EGL's code.
Result<void> InitializeEgl(EGLDisplay display, std::string_view who, std::string_view where = {});
// An initialised display offers desktop OpenGL, or the error "<who>: this
// EGL offers no desktop OpenGL".
Result<void> CheckDesktopGl(EGLDisplay display, std::string_view who);

// Of the configs EGL matched, the first with exactly 8 bits of red, green,
// blue and alpha (alpha 0: none) and no depth or stencil; null when none.
EGLConfig ExactConfig(EGLDisplay display, const EGLConfig* configs, EGLint count, EGLint alpha);

// A compatibility-profile desktop OpenGL context on config (the API bound
// by the caller), or EGL_NO_CONTEXT.
EGLContext CreateCompatibilityContext(EGLDisplay display, EGLConfig config);

// Releases context if it is current, then destroys surface and context.
void DestroyContext(EGLDisplay display, EGLContext context, EGLSurface surface);
