// A frame read back from a GL surface: 8-bit RGBA, rows top first, tightly
// packed (stride = 4 * width). Written to PNG by WritePng (engine/PngWriter.h).
#pragma once

#include <cstdint>
#include <vector>

struct RgbaImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;  // width * height * 4 bytes, top row first
};
