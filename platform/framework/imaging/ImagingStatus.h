// What every step of the imaging stand-in reports, and the picture rectangle
// they share. The picture loader calls one step at a time, in order: file
// reference, file record, importer, bounds, offscreen image, draw.
#pragma once

#include <cstdint>

// The imaging stand-in's own status codes, as the imaging library it stands
// in for reports them: not the platform's Result, because the module's
// picture loader maps these codes to its six messages, and those stay as
// they are.
enum class ImagingStatus {
  ok,
  noPath,           // the path was null
  noSuchFile,       // nothing there, or a symbolic link to nothing
  notAFile,         // a directory, device, pipe or socket
  unreadable,       // a file that cannot be opened for reading
  unknownFormat,    // the content matches no picture format the importer reads
  emptyBounds,      // a rectangle without area, or one outside the image
  noMemory,         // the offscreen image could not be allocated
  noDestination,    // the importer was asked to draw before it had an image
  pictureTooLarge,  // the picture's header claims more than kMaxPicturePixels
  decodeFailed,     // corrupt or truncated picture data
};

// Top and left inclusive, bottom and right exclusive, in pixels; y grows down.
struct BoundsRect {
  std::int16_t top = 0;
  std::int16_t left = 0;
  std::int16_t bottom = 0;
  std::int16_t right = 0;
};

inline int BoundsWidth(const BoundsRect& r) { return r.right - r.left; }
inline int BoundsHeight(const BoundsRect& r) { return r.bottom - r.top; }

// Pictures are refused from their header beyond 8192 x 8192 pixels' worth:
// decoding one takes 256 MB before it is scaled down to a 1024 x 1024 texture.
inline constexpr std::int64_t kMaxPicturePixels = std::int64_t{1} << 26;
