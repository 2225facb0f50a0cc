/*
 * Records each proxy size asked for and makes sizes over the limit read back as 0, with the
 * refusal passed from the upload to the query after it through a shared flag, so that a query
 * speaks for the latest proxy upload.
 */
#include "tests/render/ProxyLimit.h"

#include <dlfcn.h>

#include "render/GL.h"

namespace {
int gMaxSide = -1;
bool gLastRefused = false;
std::vector<ProxySize> gTried;

template <typename Function>
Function* Real(Function*, const char* name) {
  // RTLD_NEXT looks past this executable's own definition, so a hook does not find and call
  // itself.
  return reinterpret_cast<Function*>(dlsym(RTLD_NEXT, name));
}
}  // namespace

void SetProxyLimit(int maxSide) {
  gMaxSide = maxSide;
  gTried.clear();
}

std::vector<ProxySize> ProxySizesTried() { return gTried; }

extern "C" void glTexImage2D(GLenum target, GLint level, GLint internalFormat, GLsizei width,
                             GLsizei height, GLint border, GLenum format, GLenum type,
                             const GLvoid* pixels) {
  static auto* real = Real(&glTexImage2D, "glTexImage2D");
  if (target == GL_PROXY_TEXTURE_2D) {
    gTried.push_back({width, height});
    // One side over is enough: a limit of 512 refuses 512 x 1024.
    gLastRefused = gMaxSide >= 0 && (width > gMaxSide || height > gMaxSide);
  }
  real(target, level, internalFormat, width, height, border, format, type, pixels);
}

extern "C" void glGetTexLevelParameteriv(GLenum target, GLint level, GLenum name, GLint* params) {
  static auto* real = Real(&glGetTexLevelParameteriv, "glGetTexLevelParameteriv");
  real(target, level, name, params);
  if (target == GL_PROXY_TEXTURE_2D && gLastRefused) {
    *params = 0;
  }
}
