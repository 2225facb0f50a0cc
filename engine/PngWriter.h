// Writes a frame read back from a GL surface (platform/display/RgbaImage.h) as a PNG,
// top row first. The engine's headless mode calls it once per frame, so it
// favours speed over size; the file appears complete or not at all.
#pragma once

#include <memory>
#include <string>

#include "platform/foundation/Result.h"

struct RgbaImage;

// What writing needs besides the image, kept by a caller that writes many
// frames (one per writer thread): the encoder's memory, the file buffer and
// the temporary name. Sized by the first frame, so that writing each later
// frame of that size allocates nothing.
class PngScratch {
 public:
  PngScratch();
  PngScratch(const PngScratch&) = delete;
  PngScratch& operator=(const PngScratch&) = delete;
  ~PngScratch();

  struct Parts;
  Parts& parts() { return *_parts; }

 private:
  std::unique_ptr<Parts> _parts;
};

// Writes image to path through a temporary file in the same directory that is
// renamed into place; the file's mode is that of any new file (0666 less the
// umask). An error naming the file, and no file left behind, when it
// cannot. zlibLevel is 0 (store) to 9 (smallest). The file is opaque RGB: a
// frame on a screen has no alpha, and the clear colour's alpha of 0 would
// otherwise show the background as transparent.
Result<void> WritePng(const RgbaImage& image, const std::string& path, int zlibLevel,
                      PngScratch& scratch);
// The same with scratch of its own, for a single file.
Result<void> WritePng(const RgbaImage& image, const std::string& path, int zlibLevel = 1);
