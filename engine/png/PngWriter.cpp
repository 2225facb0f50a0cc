#include "engine/png/PngWriter.h"

#include <fcntl.h>
#include <png.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "engine/png/NewFile.h"
#include "platform/display/RgbaImage.h"
#include "platform/framework/foundation/OutsideText.h"

// The encoder's memory is one block reused from frame to frame: libpng and
// zlib take from it in order and give nothing back until the frame is done.
// What does not fit comes from malloc, and the block grows to fit next time.
struct PngScratch::Parts {
  std::vector<std::max_align_t> block;
  std::size_t used = 0;    // bytes taken from block this frame
  std::size_t needed = 0;  // bytes this frame asked for in all
  std::vector<unsigned char> buffer = std::vector<unsigned char>(std::size_t{1} << 16);
  std::vector<unsigned char> rgb;  // the row being written, its alpha dropped
  std::size_t buffered = 0;
  const NewFile* file = nullptr;
};

PngScratch::PngScratch() : _parts(std::make_unique<Parts>()) {}

PngScratch::~PngScratch() = default;

namespace {

using Parts = PngScratch::Parts;

constexpr std::size_t kAlign = alignof(std::max_align_t);

// libpng reports errors by longjmp; this holds no object with a destructor,
// so nothing is skipped when it jumps.
struct PngErrorSink {
  char message[200] = {};
  bool abandoned = false;
  Parts* parts = nullptr;
};

void OnPngError(png_structp png, png_const_charp message) {
  auto* sink = static_cast<PngErrorSink*>(png_get_error_ptr(png));
  std::snprintf(sink->message, sizeof sink->message, "%s", message);
  png_longjmp(png, 1);
}

void OnPngWarning(png_structp, png_const_charp) {}

bool InBlock(const Parts& parts, const void* pointer) {
  const auto* start = reinterpret_cast<const unsigned char*>(parts.block.data());
  const auto* at = static_cast<const unsigned char*>(pointer);
  return at >= start && at < start + parts.block.size() * sizeof(std::max_align_t);
}

png_voidp Take(png_structp png, png_alloc_size_t size) {
  Parts& parts = *static_cast<PngErrorSink*>(png_get_mem_ptr(png))->parts;
  const std::size_t rounded = (size + kAlign - 1) / kAlign * kAlign;
  parts.needed += rounded;
  if (parts.used + rounded <= parts.block.size() * sizeof(std::max_align_t)) {
    void* pointer = reinterpret_cast<unsigned char*>(parts.block.data()) + parts.used;
    parts.used += rounded;
    return pointer;
  }
  return std::malloc(size);
}

void Give(png_structp png, png_voidp pointer) {
  const Parts& parts = *static_cast<PngErrorSink*>(png_get_mem_ptr(png))->parts;
  if (!InBlock(parts, pointer)) std::free(pointer);
}

bool Drain(Parts& parts) {
  if (!parts.file->write(parts.buffer.data(), parts.buffered)) return false;
  parts.buffered = 0;
  return true;
}

void OnPngWrite(png_structp png, png_bytep data, png_size_t size) {
  Parts& parts = *static_cast<PngErrorSink*>(png_get_io_ptr(png))->parts;
  while (size > 0) {
    const std::size_t room = std::min(size, parts.buffer.size() - parts.buffered);
    std::memcpy(parts.buffer.data() + parts.buffered, data, room);
    parts.buffered += room;
    data += room;
    size -= room;
    if (parts.buffered == parts.buffer.size() && !Drain(parts))
      png_error(png, std::strerror(errno));
  }
}

void OnPngFlush(png_structp) {}

// One row's RGB from its RGBA (or BGRA) pixels, in one pass: what libpng
// would make of them with a filler and BGR order, so the file is the same.
void PackRgb(const std::uint8_t* from, unsigned char* to, int width, bool bgra) {
  const auto pixels = static_cast<std::size_t>(width);
  const std::size_t red = bgra ? 2 : 0;
  const std::size_t blue = 2 - red;
  for (std::size_t i = 0; i < pixels; ++i) {
    to[i * 3] = from[i * 4 + red];
    to[i * 3 + 1] = from[i * 4 + 1];
    to[i * 3 + 2] = from[i * 4 + blue];
  }
}

// Hands the rows to libpng; false, the reason in sink, when a row cannot be
// had or the frame is given up. No object with a destructor is alive where
// libpng may jump out (a failed write of the compressed data).
bool FeedRows(png_structp png, PngRows& rows, PngErrorSink& sink) {
  unsigned char* rgb = sink.parts->rgb.data();
  const bool bgra = rows.bgra();
  for (int y = 0; y < rows.height(); ++y) {
    if (rows.abandon()) {
      sink.abandoned = true;
      return false;
    }
    const std::uint8_t* pixels = nullptr;
    {
      const Result<const std::uint8_t*> row = rows.row(y);
      if (row) {
        pixels = *row;
      } else {
        std::snprintf(sink.message, sizeof sink.message, "%s", row.error().message().c_str());
      }
    }
    if (pixels == nullptr) return false;
    PackRgb(pixels, rgb, rows.width(), bgra);
    png_write_row(png, rgb);
  }
  return true;
}

// The compressor itself. Returns the reason on failure (sink.abandoned when
// the frame was given up), or null.
const char* Encode(PngRows& rows, int zlibLevel, PngErrorSink& sink) {
  png_structp png = png_create_write_struct_2(PNG_LIBPNG_VER_STRING, &sink, OnPngError,
                                              OnPngWarning, &sink, Take, Give);
  if (png == nullptr) return "out of memory for the PNG encoder";
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_write_struct(&png, nullptr);
    return "out of memory for the PNG encoder";
  }
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return sink.message;
  }
  png_set_write_fn(png, &sink, OnPngWrite, OnPngFlush);
  png_set_compression_level(png, zlibLevel);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
  png_set_IHDR(png, info, static_cast<png_uint_32>(rows.width()),
               static_cast<png_uint_32>(rows.height()), 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE);
  png_write_info(png, info);
  const bool fed = FeedRows(png, rows, sink);
  if (fed) png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return fed ? nullptr : sink.message;
}

Error Reason(const std::string& path, const char* what) {
  return Error("cannot write " + Quoted(path) + ": " + what);
}

// Encodes into the open file; the reason it could not (kept in sink), or null.
const char* EncodeInto(const NewFile& file, PngRows& rows, int zlibLevel, PngErrorSink& sink) {
  Parts& parts = *sink.parts;
  parts.file = &file;
  parts.used = parts.needed = parts.buffered = 0;
  const char* failure = Encode(rows, zlibLevel, sink);
  if (failure == nullptr && !Drain(parts)) {
    std::snprintf(sink.message, sizeof sink.message, "%s", std::strerror(errno));
    failure = sink.message;
  }
  parts.file = nullptr;
  // Grown for the next frame; when that cannot be had, the encoder takes
  // more from malloc next time instead (and this frame is whole anyway).
  if (parts.needed > parts.block.size() * sizeof(std::max_align_t)) {
    try {
      parts.block.resize((parts.needed + kAlign - 1) / kAlign);
    } catch (const std::bad_alloc&) {
    }
  }
  return failure;
}

bool IsValid(const RgbaImage& image) {
  const auto size = static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height);
  return image.width > 0 && image.height > 0 && image.pixels.size() == size * 4;
}

}  // namespace

const std::uint8_t* ImageRow(const RgbaImage& image, int y) {
  const int stored = image.layout == PixelLayout::kBgraBottomFirst ? image.height - 1 - y : y;
  return image.pixels.data() + static_cast<std::size_t>(stored) * image.width * 4;
}

Result<PngWrite> WritePngRows(PngRows& rows, const std::string& path, int zlibLevel,
                              PngScratch& scratch) {
  try {
    scratch.parts().rgb.resize(static_cast<std::size_t>(std::max(rows.width(), 0)) * 3);
  } catch (const std::bad_alloc&) {
    return Reason(path, "out of memory for the PNG encoder");
  }
  Result<NewFile> file = NewFile::create(path);
  if (!file) return file.error();
  PngErrorSink sink;
  sink.parts = &scratch.parts();
  if (const char* failure = EncodeInto(*file, rows, zlibLevel, sink)) {
    if (sink.abandoned) return PngWrite::kAbandoned;
    return Reason(path, failure);
  }
  if (!rows.mayPublish()) return PngWrite::kAbandoned;
  if (Result<void> published = file->publish(); !published) return published.error();
  return PngWrite::kWritten;
}

Result<void> WritePng(const RgbaImage& image, const std::string& path, int zlibLevel,
                      PngScratch& scratch) {
  if (!IsValid(image)) {
    return Reason(path, "the image is empty or its pixels do not match its size");
  }
  ImageRows rows(image);
  const Result<PngWrite> written = WritePngRows(rows, path, zlibLevel, scratch);
  if (!written) return written.error();
  return {};
}

Result<void> WritePng(const RgbaImage& image, const std::string& path, int zlibLevel) {
  PngScratch scratch;
  return WritePng(image, path, zlibLevel, scratch);
}

int ImageRows::width() const { return _image.width; }
int ImageRows::height() const { return _image.height; }
Result<const std::uint8_t*> ImageRows::row(int y) { return ImageRow(_image, y); }
bool ImageRows::bgra() const { return _image.layout == PixelLayout::kBgraBottomFirst; }
