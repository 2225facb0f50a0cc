// The imaging stand-in: file references, a picture importer backed by GdkPixbuf
// and a 32-bit offscreen image. The picture loader calls one operation per step,
// in order; each reports ImagingStatus::ok or why that step failed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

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

// An existing regular file, by its canonical path.
struct FileRef {
  std::string path;
};

// What reading the file's record found: it opened for reading, at this size.
struct FileRecord {
  std::string path;
  std::int64_t size = 0;
};

// Resolves path (following symbolic links) to a regular file.
ImagingStatus MakeFileRef(const char* path, FileRef* ref);
// Stats the file and checks it opens for reading; fails if it went away since.
ImagingStatus ReadFileRecord(const FileRef& ref, FileRecord* record);

// Rows of 0xAARRGGBB native-endian words, row 0 the top, rowBytes apart. Rows
// are padded beyond 4 * width; the pixels never move while the image lives.
class OffscreenImage {
 public:
  OffscreenImage(const BoundsRect& bounds, std::size_t rowBytes,
                 std::unique_ptr<std::uint32_t[]> pixels);
  OffscreenImage(const OffscreenImage&) = delete;
  OffscreenImage& operator=(const OffscreenImage&) = delete;

  [[nodiscard]] const BoundsRect& bounds() const { return bounds_; }
  [[nodiscard]] int width() const { return BoundsWidth(bounds_); }
  [[nodiscard]] int height() const { return BoundsHeight(bounds_); }
  [[nodiscard]] std::size_t rowBytes() const { return rowBytes_; }
  [[nodiscard]] std::uint32_t* baseAddress() const { return pixels_.get(); }
  [[nodiscard]] std::uint32_t* row(int y) const;

 private:
  BoundsRect bounds_;
  std::size_t rowBytes_;
  std::unique_ptr<std::uint32_t[]> pixels_;
};

// The row stride of an offscreen image this wide: 4 * width rounded up to 64
// bytes, plus 64, so readers that assume tight rows go visibly wrong.
std::size_t OffscreenRowBytes(int width);
ImagingStatus NewOffscreenImage(const BoundsRect& bounds, std::unique_ptr<OffscreenImage>* image);

// A decoder chosen for one file, with where and how large to draw it.
struct PictureImporter {
  std::string path;
  std::string formatName;  // the GdkPixbuf format, e.g. "tiff", "png", "jpeg"
  BoundsRect bounds;
  OffscreenImage* destination = nullptr;  // not owned
};

// Picks the decoder by the file's content, never by its name.
ImagingStatus FindPictureImporter(const FileRecord& record,
                                  std::unique_ptr<PictureImporter>* importer);
// The picture will be scaled to fill these bounds exactly, aspect not kept.
ImagingStatus SetImporterBounds(PictureImporter& importer, const BoundsRect& bounds);
void SetImporterDestination(PictureImporter& importer, OffscreenImage* image);
// Decodes the whole file, scales it into the destination's bounds, and stores
// it as opaque-or-straight-alpha 0xAARRGGBB pixels.
ImagingStatus DrawPicture(const PictureImporter& importer);
