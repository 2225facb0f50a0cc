// A PNG file decoded with libpng into RGBA rows, top row first, for the tests
// that check what a program of the build wrote. Whoever includes it links
// PNG::PNG.
#pragma once

#include <png.h>

#include <string>

#include "platform/display/RgbaImage.h"

// The file's pixels, or an empty image when it is not a readable PNG.
inline RgbaImage ReadPng(const std::string& path) {
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  RgbaImage image;
  if (!png_image_begin_read_from_file(&png, path.c_str())) return image;
  png.format = PNG_FORMAT_RGBA;
  image.width = static_cast<int>(png.width);
  image.height = static_cast<int>(png.height);
  image.pixels.resize(PNG_IMAGE_SIZE(png));
  if (!png_image_finish_read(&png, nullptr, image.pixels.data(), 0, nullptr)) image = {};
  return image;
}
