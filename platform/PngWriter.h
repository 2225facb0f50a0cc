// Writes a frame read back from a GL surface (platform/RgbaImage.h) as a PNG,
// top row first. The engine's headless mode calls it once per frame, so it
// favours speed over size; the file appears complete or not at all.
#pragma once

#include <string>

struct RgbaImage;

// Writes image to path through a temporary file in the same directory that is
// renamed into place. False, with a one-line reason in error and no file left
// behind, when it cannot. zlibLevel is 0 (store) to 9 (smallest). The file
// is opaque RGB: a frame on a screen has no alpha, and the clear colour's
// alpha of 0 would otherwise show the background as transparent.
bool WritePng(const RgbaImage& image, const std::string& path, std::string& error,
              int zlibLevel = 1);
