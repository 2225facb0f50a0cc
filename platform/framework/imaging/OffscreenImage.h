// A 32-bit offscreen image the importer draws into and the picture loader
// uploads from.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/framework/imaging/ImagingStatus.h"

// Rows of 0xAARRGGBB native-endian words, row 0 the top, rowBytes apart. Rows
// are padded beyond 4 * width; the pixels never move while the image lives.
class OffscreenImage {
 public:
  OffscreenImage(const BoundsRect& bounds, std::size_t rowBytes,
                 std::unique_ptr<std::uint32_t[]> pixels);
  OffscreenImage(const OffscreenImage&) = delete;
  OffscreenImage& operator=(const OffscreenImage&) = delete;

  [[nodiscard]] const BoundsRect& bounds() const { return _bounds; }
  [[nodiscard]] int width() const { return BoundsWidth(_bounds); }
  [[nodiscard]] int height() const { return BoundsHeight(_bounds); }
  [[nodiscard]] std::size_t rowBytes() const { return _rowBytes; }
  [[nodiscard]] std::uint32_t* baseAddress() const { return _pixels.get(); }
  [[nodiscard]] std::uint32_t* row(int y) const;

 private:
  BoundsRect _bounds;
  std::size_t _rowBytes;
  std::unique_ptr<std::uint32_t[]> _pixels;
};

// The row stride of an offscreen image this wide: 4 * width rounded up to 64
// bytes, plus 64, so readers that assume tight rows go visibly wrong.
std::size_t OffscreenRowBytes(int width);
ImagingStatus NewOffscreenImage(const BoundsRect& bounds, std::unique_ptr<OffscreenImage>* image);
