/*
 * Allocates a pixel buffer with padded rows and hands it to an image that owns it and finds each
 * row by the stride.
 */
#include <new>

#include "platform/framework/imaging/OffscreenImage.h"

OffscreenImage::OffscreenImage(const BoundsRect& bounds, std::size_t rowBytes,
                               std::unique_ptr<std::uint32_t[]> pixels)
    : _bounds(bounds), _rowBytes(rowBytes), _pixels(std::move(pixels)) {}

std::uint32_t* OffscreenImage::row(int y) const {
  // The stride counts bytes but the pointer steps in 4-byte words, hence the division; y is not
  // range-checked.
  return _pixels.get() + static_cast<std::size_t>(y) * (_rowBytes / 4);
}

std::size_t OffscreenRowBytes(int width) {
  const std::size_t tight = 4 * static_cast<std::size_t>(width);
  // Width 100: 400 bytes round up to 448, and the extra 64 make 512.
  return ((tight + 63) & ~std::size_t{63}) + 64;
}

ImagingStatus NewOffscreenImage(const BoundsRect& bounds, std::unique_ptr<OffscreenImage>* image) {
  if (BoundsWidth(bounds) <= 0 || BoundsHeight(bounds) <= 0) {
    return ImagingStatus::emptyBounds;
  }
  const std::size_t rowBytes = OffscreenRowBytes(BoundsWidth(bounds));
  const std::size_t words = rowBytes / 4 * static_cast<std::size_t>(BoundsHeight(bounds));
  // The trailing () zeroes every pixel; nothrow makes a failed allocation null, reported as
  // noMemory.
  std::unique_ptr<std::uint32_t[]> pixels(new (std::nothrow) std::uint32_t[words]());
  if (!pixels) {
    return ImagingStatus::noMemory;
  }
  *image = std::make_unique<OffscreenImage>(bounds, rowBytes, std::move(pixels));
  return ImagingStatus::ok;
}
