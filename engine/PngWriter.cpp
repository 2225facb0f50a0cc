#include "engine/PngWriter.h"

#include <fcntl.h>
#include <png.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <csetjmp>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/display/RgbaImage.h"
#include "platform/foundation/OutsideText.h"

// The encoder's memory is one block reused from frame to frame: libpng and
// zlib take from it in order and give nothing back until the frame is done.
// What does not fit comes from malloc, and the block grows to fit next time.
struct PngScratch::Parts {
  std::vector<std::max_align_t> block;
  std::size_t used = 0;    // bytes taken from block this frame
  std::size_t needed = 0;  // bytes this frame asked for in all
  std::vector<unsigned char> buffer = std::vector<unsigned char>(std::size_t{1} << 16);
  std::size_t buffered = 0;
  int fd = -1;
  std::string temporary;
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
  for (std::size_t done = 0; done < parts.buffered;) {
    const ssize_t n = ::write(parts.fd, parts.buffer.data() + done, parts.buffered - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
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

void WriteRows(png_structp png, const RgbaImage& image) {
  const auto stride = static_cast<std::size_t>(image.width) * 4;
  auto* row = const_cast<png_bytep>(image.pixels.data());  // libpng reads, never writes
  for (int y = 0; y < image.height; ++y, row += stride) png_write_row(png, row);
}

// The compressor itself; rows are already top first. Returns the libpng
// message on failure, or null.
const char* Encode(const RgbaImage& image, int zlibLevel, PngErrorSink& sink) {
  png_structp png = png_create_write_struct_2(PNG_LIBPNG_VER_STRING, &sink, OnPngError,
                                              OnPngWarning, &sink, Take, Give);
  if (png == nullptr) return "cannot start the PNG encoder";
  png_infop info = png_create_info_struct(png);
  if (info == nullptr || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return info == nullptr ? "cannot start the PNG encoder" : sink.message;
  }
  png_set_write_fn(png, &sink, OnPngWrite, OnPngFlush);
  png_set_compression_level(png, zlibLevel);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
  png_set_IHDR(png, info, static_cast<png_uint_32>(image.width),
               static_cast<png_uint_32>(image.height), 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE);
  png_write_info(png, info);
  png_set_filler(png, 0, PNG_FILLER_AFTER);  // the rows are RGBA; the fourth byte is dropped
  WriteRows(png, image);
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return nullptr;
}

Error Reason(const std::string& path, const char* what) {
  return Error("cannot write " + Quoted(path) + ": " + what);
}

bool IsValid(const RgbaImage& image) {
  const auto size = static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height);
  return image.width > 0 && image.height > 0 && image.pixels.size() == size * 4;
}

// A new file beside path, created 0666 so the umask (and any default ACL)
// applies as to any other file; its name in parts.temporary.
int CreateTemporary(const std::string& path, Parts& parts) {
  static std::atomic<unsigned> serial{0};
  for (int attempt = 0; attempt < 100; ++attempt) {
    char suffix[32] = ".";
    const unsigned value = (static_cast<unsigned>(getpid()) << 12) + serial.fetch_add(1);
    *std::to_chars(suffix + 1, suffix + sizeof suffix - 1, value, 36).ptr = '\0';
    parts.temporary.assign(path).append(suffix).append(".tmp");
    const int fd = open(parts.temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

// Encodes into the open temporary file and closes it.
Result<void> EncodeAndClose(const RgbaImage& image, const std::string& path, int zlibLevel,
                            Parts& parts) {
  PngErrorSink sink;
  sink.parts = &parts;
  parts.used = parts.needed = parts.buffered = 0;
  const char* failure = Encode(image, zlibLevel, sink);
  const bool drained = failure != nullptr || Drain(parts);
  const int drainErrno = errno;
  const bool closed = ::close(parts.fd) == 0;
  if (parts.needed > parts.block.size() * sizeof(std::max_align_t)) {
    parts.block.resize((parts.needed + kAlign - 1) / kAlign);
  }
  if (failure != nullptr) {
    return Reason(path, failure);
  }
  if (!drained || !closed) {
    return Reason(path, std::strerror(drained ? errno : drainErrno));
  }
  return {};
}

}  // namespace

Result<void> WritePng(const RgbaImage& image, const std::string& path, int zlibLevel,
                      PngScratch& scratch) {
  if (!IsValid(image)) {
    return Reason(path, "the image is empty or its pixels do not match its size");
  }
  Parts& parts = scratch.parts();
  parts.fd = CreateTemporary(path, parts);
  if (parts.fd < 0) {
    return Reason(path, std::strerror(errno));
  }
  Result<void> written = EncodeAndClose(image, path, zlibLevel, parts);
  if (written && std::rename(parts.temporary.c_str(), path.c_str()) != 0) {
    written = Reason(path, std::strerror(errno));
  }
  if (!written) unlink(parts.temporary.c_str());
  return written;
}

Result<void> WritePng(const RgbaImage& image, const std::string& path, int zlibLevel) {
  PngScratch scratch;
  return WritePng(image, path, zlibLevel, scratch);
}
