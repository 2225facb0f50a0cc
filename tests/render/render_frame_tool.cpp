// Writes frame 1 of the untextured cloth as a PNG, for looking at:
//   render_frame_tool [out.png] [width height]
// Defaults to untextured-frame1.png at 640 x 480.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "engine/png/PngWriter.h"
#include "platform/display/RgbaImage.h"
#include "tests/support/GLTestContext.h"
#include "tests/support/SceneFrame.h"

// Draws the frame into a headless context of the requested size, writes it to the given path and
// prints that path. A size that is not positive exits with 2 before a context is made; a failed
// context or write exits with 1.
int main(int argc, char** argv) {
  const std::string path = argc > 1 ? argv[1] : "untextured-frame1.png";
  // A width without a height is ignored. Text that is no number becomes 0 and is refused below.
  const int width = argc > 3 ? std::atoi(argv[2]) : 640;
  const int height = argc > 3 ? std::atoi(argv[3]) : 480;
  if (width <= 0 || height <= 0) {
    std::fprintf(stderr, "render_frame_tool: width and height must be positive\n");
    return 2;
  }
  GLTestContext gl(width, height);
  if (const auto ready = gl.Ready(); !ready) {
    std::fprintf(stderr, "render_frame_tool: %s\n", ready.message());
    return 1;
  }
  WaveFixture wave;
  DrawFirstFrame(wave, static_cast<float>(width), static_cast<float>(height));
  if (const Result<void> written = WritePng(gl.ReadFrame(), path); !written) {
    std::fprintf(stderr, "render_frame_tool: %s\n", written.error().message().c_str());
    return 1;
  }
  std::printf("%s\n", path.c_str());
  return 0;
}
