// Writes a frame read back from a GL surface (platform/display/RgbaImage.h) as a PNG,
// top row first. The engine's headless mode calls it once per frame, so it
// favours speed over size; the file appears complete or not at all.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/framework/foundation/Result.h"

struct RgbaImage;

// What writing needs besides the image, kept by a caller that writes many
// frames (one per writer thread): the encoder's memory and the file buffer.
// Sized by the first frame, so that writing each later frame of that size
// allocates nothing.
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

// Where a frame's rows come from as it is written, top row first: an image
// in memory, or a surface read back a band at a time. It is also asked,
// as the write goes, whether the frame is still wanted.
class PngRows {
 public:
  PngRows() = default;
  PngRows(const PngRows&) = delete;
  PngRows& operator=(const PngRows&) = delete;
  virtual ~PngRows() = default;

  [[nodiscard]] virtual int width() const = 0;
  [[nodiscard]] virtual int height() const = 0;
  // Row y as width() RGBA pixels (BGRA when bgra(); the alpha is dropped),
  // asked for in order; valid until the next call. An error when the row
  // cannot be had.
  virtual Result<const std::uint8_t*> row(int y) = 0;
  [[nodiscard]] virtual bool bgra() const { return false; }
  // Asked between rows: true gives the frame up, leaving nothing behind.
  virtual bool abandon() { return false; }
  // Asked once the file is whole, before it takes its name: false gives it
  // up. A writer of many frames may wait here for the frames before it.
  virtual bool mayPublish() { return true; }
};

// The rows of an image in memory, which must outlive the write.
class ImageRows : public PngRows {
 public:
  explicit ImageRows(const RgbaImage& image) : _image(image) {}
  [[nodiscard]] int width() const override;
  [[nodiscard]] int height() const override;
  Result<const std::uint8_t*> row(int y) override;
  [[nodiscard]] bool bgra() const override;

 private:
  const RgbaImage& _image;
};

enum class PngWrite { kWritten, kAbandoned };

// The headless frames' zlib level: speed over size.
constexpr int kFrameZlibLevel = 1;

// Writes the rows to path as an unnamed file in path's folder that takes
// the name once whole (NewFile.h), so any name the file system accepts works
// and nothing of a failed or abandoned write stays; the file's mode is that
// of any new file (0666 less the umask). An error naming the file, with the
// reason the system gave (a full disk, a size limit), when it cannot.
// zlibLevel is 0 (store) to 9 (smallest). The file is opaque RGB: a frame on
// a screen has no alpha, and the clear colour's alpha of 0 would otherwise
// show the background as transparent.
Result<PngWrite> WritePngRows(PngRows& rows, const std::string& path, int zlibLevel,
                              PngScratch& scratch);
// Row y (counted from the top) of an image in either layout.
const std::uint8_t* ImageRow(const RgbaImage& image, int y);
// An image in memory, written whole.
Result<void> WritePng(const RgbaImage& image, const std::string& path, int zlibLevel,
                      PngScratch& scratch);
// The same with scratch of its own, for a single file.
Result<void> WritePng(const RgbaImage& image, const std::string& path, int zlibLevel = 1);
