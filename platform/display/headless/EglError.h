// What went wrong in the last EGL call, by the name EGL gives it. The
// headless backend ends its failure messages with it.
#pragma once

#include <EGL/egl.h>

#include <string>

// "EGL_BAD_ALLOC" and the like; "EGL error 0x3abc" for a code EGL does not name.
std::string EglErrorName(EGLint code);
// "what: EGL_BAD_MATCH": what failed, with eglGetError()'s code by name
// (just "what" when EGL recorded none, as for a query that found nothing).
std::string EglFailure(const char* what);
