// Feeds arbitrary bytes to the picture loader as a file, with a headless
// OpenGL context current: the probe, every imaging step, the decode, the
// scale and the upload must end in a message or a texture, never a crash.
// The proxy answers only up to 64 x 64, so the probe walks its whole way down
// and each input is scaled and uploaded small: the same path, many times
// faster than at the 1024 x 1024 llvmpipe accepts.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "platform/display/headless/HeadlessBackend.h"
#include "render/GL.h"
#include "render/PictureLoader.h"
#include "tests/render/ProxyLimit.h"

namespace {
constexpr int kProxySide = 64;

// Everything one fuzzing process keeps between inputs.
struct Harness {
  HeadlessBackend display;
  std::unique_ptr<GLSurface> surface;
  std::string folder;
  std::string path;
  GLuint texture = 0;
};

Harness* gHarness = nullptr;  // made once, lives until exit

void RemoveInputFile() {
  unlink(gHarness->path.c_str());
  rmdir(gHarness->folder.c_str());
}

bool WriteInput(const std::uint8_t* data, std::size_t size) {
  const int fd = open(gHarness->path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) {
    return false;
  }
  bool ok = true;
  for (std::size_t done = 0; ok && done < size;) {
    const ssize_t n = write(fd, data + done, size - done);
    ok = n > 0;
    done += ok ? static_cast<std::size_t>(n) : 0;
  }
  return close(fd) == 0 && ok;
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  gHarness = new Harness;
  auto surface = gHarness->display.createSurface();
  if (!surface || !(*surface)->makeCurrent()) {
    std::fprintf(stderr, "picture_fuzzer: no headless GL: %s\n",
                 surface ? "cannot make its context current" : surface.error().message().c_str());
    std::abort();
  }
  gHarness->surface = std::move(*surface);
  char folder[] = "/tmp/brisalto-fuzz-XXXXXX";
  if (mkdtemp(folder) == nullptr) {
    std::abort();
  }
  gHarness->folder = folder;
  gHarness->path = gHarness->folder + "/input";
  std::atexit(RemoveInputFile);
  glGenTextures(1, &gHarness->texture);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (!WriteInput(data, size)) {
    std::abort();
  }
  SetProxyLimit(kProxySide);
  LoadPicture(gHarness->path.c_str(), gHarness->texture);
  return 0;
}
