// A frame read back from a GL surface: 8-bit pixels, tightly packed (stride =
// 4 * width), RGBA with the top row first unless read in the driver's own
// layout (GLSurface::readAsHeld). Written to PNG by WritePng (engine/png/PngWriter.h).
#pragma once

#include <cstdint>
#include <vector>

// How an image's pixels lie: as everyone reads them, or as the headless
// pbuffer holds them (OpenGL's bottom row first, BGRA), which is copied back
// without a pass over the pixels and reordered by the PNG writer as it goes.
enum class PixelLayout { kRgbaTopFirst, kBgraBottomFirst };

struct RgbaImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;  // width * height * 4 bytes, in layout
  PixelLayout layout = PixelLayout::kRgbaTopFirst;
};
