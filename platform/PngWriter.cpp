/*
 * Writes an image as a PNG by way of a temporary file beside the target, so a failed encode leaves
 * an existing file at that path as it was. WritePng checks the image, creates the temporary, has
 * EncodeAndClose fill and close it, and renames it over the path only when all of that succeeded.
 * On failure it returns false with the reason in error.
 */
#include "platform/PngWriter.h"

#include <png.h>
#include <unistd.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/RgbaImage.h"

namespace {

// libpng reports errors by longjmp; this holds no object with a destructor,
// so nothing is skipped when it jumps.
struct PngErrorSink {
  char message[200] = {};
};

// libpng requires its error handler not to return. The text is copied before the jump, cut to the
// 199 bytes that fit.
void OnPngError(png_structp png, png_const_charp message) {
  auto* sink = static_cast<PngErrorSink*>(png_get_error_ptr(png));
  std::snprintf(sink->message, sizeof sink->message, "%s", message);
  png_longjmp(png, 1);
}

void OnPngWarning(png_structp, png_const_charp) {}

// The compressor itself; rows are already top first. Returns the libpng
// message on failure, or null.
const char* Encode(std::FILE* file, const RgbaImage& image, int zlibLevel, PngErrorSink& sink,
                   png_bytep* rows) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &sink, OnPngError, OnPngWarning);
  if (png == nullptr) return "cannot start the PNG encoder";
  png_infop info = png_create_info_struct(png);
  // An error in a libpng call below comes back here with setjmp nonzero and the reason already in
  // sink. A null info is caught before setjmp runs.
  if (info == nullptr || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return info == nullptr ? "cannot start the PNG encoder" : sink.message;
  }
  png_init_io(png, file);
  png_set_compression_level(png, zlibLevel);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
  png_set_IHDR(png, info, static_cast<png_uint_32>(image.width),
               static_cast<png_uint_32>(image.height), 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE);
  png_write_info(png, info);
  png_set_filler(png, 0, PNG_FILLER_AFTER);  // the rows are RGBA; the fourth byte is dropped
  png_write_image(png, rows);
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return nullptr;
}

std::string Reason(const std::string& path, const char* what) {
  return "cannot write " + path + ": " + what;
}

// The row pointers in EncodeAndClose rely on this: 640 x 480 must come with exactly 1228800 bytes,
// four a pixel.
bool IsValid(const RgbaImage& image) {
  const auto size = static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height);
  return image.width > 0 && image.height > 0 && image.pixels.size() == size * 4;
}

// Encodes into the already opened temporary file and closes it.
bool EncodeAndClose(std::FILE* file, const RgbaImage& image, const std::string& path, int zlibLevel,
                    std::string& error) {
  std::vector<png_bytep> rows(static_cast<std::size_t>(image.height));
  auto* first = const_cast<png_bytep>(image.pixels.data());  // libpng reads, never writes
  for (std::size_t row = 0; row < rows.size(); ++row) {
    rows[row] = first + row * static_cast<std::size_t>(image.width) * 4;
  }
  // failure may point into this buffer, so it has to outlive the building of the message.
  PngErrorSink sink;
  const char* failure = Encode(file, image, zlibLevel, sink, rows.data());
  const bool flushed = std::fflush(file) == 0;
  // Saved at once, since fclose may overwrite errno.
  const int flushErrno = errno;
  // Closed even when encoding failed; the caller must not use file afterwards.
  const bool closed = std::fclose(file) == 0;
  if (failure != nullptr) {
    error = Reason(path, failure);
  } else if (!flushed || !closed) {
    error = Reason(path, std::strerror(flushed ? errno : flushErrno));
  }
  return failure == nullptr && flushed && closed;
}

}  // namespace

bool WritePng(const RgbaImage& image, const std::string& path, std::string& error, int zlibLevel) {
  if (!IsValid(image)) {
    error = Reason(path, "the image is empty or its pixels do not match its size");
    return false;
  }
  // The same directory keeps the rename within one file system.
  std::string temporary = path + ".XXXXXX";
  const int descriptor = mkstemp(temporary.data());
  if (descriptor < 0) {
    error = Reason(path, std::strerror(errno));
    return false;
  }
  std::FILE* file = fdopen(descriptor, "wb");
  if (file == nullptr) {
    error = Reason(path, std::strerror(errno));
    // No stream took the descriptor over, so it is closed directly.
    close(descriptor);
    unlink(temporary.c_str());
    return false;
  }
  bool ok = EncodeAndClose(file, image, path, zlibLevel, error);
  if (ok && std::rename(temporary.c_str(), path.c_str()) != 0) {
    error = Reason(path, std::strerror(errno));
    ok = false;
  }
  if (!ok) unlink(temporary.c_str());
  return ok;
}
