/*
 * Writes small four-quadrant pictures to disk, choosing an encoder by format and sample layout.
 * WritePicture picks the route, each route takes its samples from Row, and Row takes its colours
 * from QuadrantColours, so a test can compare decoded pixels with that same table. SaveHandTiff
 * and ClaimedSizeTiff both go through Tiff, which joins the directory, the extra values and the
 * strip. StderrCapture and OpeningAsNobody change process or thread state when constructed and
 * restore it when destroyed, so their scope decides what they affect.
 */
#include "tests/platform/framework/PictureFiles.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <png.h>
#include <sys/fsuid.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

namespace {
bool Grey(PictureLayout layout) {
  return layout == PictureLayout::grey8 || layout == PictureLayout::grey16;
}
bool Deep(PictureLayout layout) {
  return layout == PictureLayout::grey16 || layout == PictureLayout::rgb16;
}
int Channels(PictureLayout layout) {
  if (Grey(layout) || layout == PictureLayout::palette8) {
    return 1;
  }
  return layout == PictureLayout::rgba8 ? 4 : 3;
}

// An odd size gives its spare column or row to the right or bottom. In a 300x200 picture (150, 99)
// gives 0 + 1 = 1, top right, and (149, 100) gives 2, bottom left.
int Quadrant(int x, int y, const PictureRecipe& recipe) {
  return (y >= recipe.height / 2 ? 2 : 0) + (x >= recipe.width / 2 ? 1 : 0);
}

// One row of samples in the layout.
std::vector<std::uint8_t> Row(const PictureRecipe& recipe, int y) {
  const auto colours = QuadrantColours(recipe.layout);
  std::vector<std::uint8_t> row;
  for (int x = 0; x < recipe.width; ++x) {
    const int q = Quadrant(x, y, recipe);
    const Rgba8 c = colours[q];
    std::vector<std::uint8_t> samples;
    if (recipe.layout == PictureLayout::palette8) {
      // The sample is the palette index itself, so both palette writers must list their colours in
      // quadrant order.
      samples = {static_cast<std::uint8_t>(q)};
    } else if (Grey(recipe.layout)) {
      // Red, green and blue are equal in the grey colours, so one of them is the whole sample.
      samples = {c.r};
    } else {
      samples = {c.r, c.g, c.b};
      if (recipe.layout == PictureLayout::rgba8) {
        samples.push_back(c.a);
      }
    }
    // 16-bit samples are the 8-bit ones times 257: both bytes alike, so
    // either byte order reads the same.
    for (std::uint8_t s : samples) {
      row.push_back(s);
      if (Deep(recipe.layout)) {
        row.push_back(s);
      }
    }
  }
  return row;
}

// The pixbuf holds 8-bit RGB or RGBA only, so Row lines up with it just for the rgb8 and rgba8
// layouts.
bool SaveWithPixbuf(const std::string& path, const PictureRecipe& recipe) {
  const bool alpha = recipe.layout == PictureLayout::rgba8;
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, alpha, 8, recipe.width, recipe.height);
  for (int y = 0; y < recipe.height; ++y) {
    const auto row = Row(recipe, y);
    // Pixbuf rows may be padded at the end, so each one starts at a multiple of the rowstride, not
    // of the row's own length.
    std::copy(row.begin(), row.end(),
              gdk_pixbuf_get_pixels(pixbuf) + y * gdk_pixbuf_get_rowstride(pixbuf));
  }
  GError* error = nullptr;
  const bool saved = gdk_pixbuf_save(pixbuf, path.c_str(), recipe.format.c_str(), &error, nullptr);
  g_clear_error(&error);
  g_object_unref(pixbuf);
  return saved;
}

int PngColourType(PictureLayout layout) {
  if (Grey(layout)) {
    return PNG_COLOR_TYPE_GRAY;
  }
  if (layout == PictureLayout::palette8) {
    return PNG_COLOR_TYPE_PALETTE;
  }
  return layout == PictureLayout::rgba8 ? PNG_COLOR_TYPE_RGBA : PNG_COLOR_TYPE_RGB;
}

bool SaveWithLibpng(const std::string& path, const PictureRecipe& recipe) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) {
    return false;
  }
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_init_io(png, file);
  png_set_IHDR(png, info, recipe.width, recipe.height, Deep(recipe.layout) ? 16 : 8,
               PngColourType(recipe.layout), PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  std::array<png_color, 4> palette{};
  const auto colours = QuadrantColours(recipe.layout);
  for (int i = 0; i < 4; ++i) {
    palette[i] = {colours[i].r, colours[i].g, colours[i].b};
  }
  if (recipe.layout == PictureLayout::palette8) {
    // The palette must be attached before png_write_info, which writes the chunks that precede the
    // image data.
    png_set_PLTE(png, info, palette.data(), 4);
  }
  png_write_info(png, info);
  for (int y = 0; y < recipe.height; ++y) {
    // The temporary row lives until the end of this statement, which is long enough for libpng to
    // consume it.
    png_write_row(png, Row(recipe, y).data());
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  // Closing flushes what stdio still buffers, so a full disk can first show up here.
  return std::fclose(file) == 0;
}

// Little-endian TIFF pieces.
void Put16(std::string& out, unsigned v) {
  // Low byte first: 0x1234 goes out as 34 12.
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>(v >> 8 & 0xFF);
}
void Put32(std::string& out, std::uint32_t v) {
  Put16(out, v & 0xFFFF);
  Put16(out, v >> 16);
}

// Stand-ins for offsets: to the values after the directory, and to the strip.
constexpr std::uint32_t kExtra = 0xFFFFFFFFu;
// Tiff replaces any entry value equal to one of these two markers, so a real width or height must
// stay below 0xFFFFFFFE.
constexpr std::uint32_t kStrip = 0xFFFFFFFEu;

// The value is the number itself when it fits in four bytes, otherwise a marker that Tiff turns
// into a file offset.
struct TiffEntry {
  unsigned tag, type;  // type 3 SHORT, 4 LONG
  std::uint32_t count, value;
};

// Header, one directory right after it, then values that do not fit inline,
// then the strip: the layout of the many hand-made and old TIFFs about.
std::string Tiff(const std::vector<TiffEntry>& entries, const std::string& extra,
                 const std::string& strip) {
  // Eight bytes of header, two for the entry count, twelve per entry and four for the next
  // directory's offset: ten entries end at byte 134.
  const std::uint32_t directoryEnd = 8 + 2 + 12 * static_cast<std::uint32_t>(entries.size()) + 4;
  std::string out = "II";
  Put16(out, 42);
  Put32(out, 8);
  Put16(out, static_cast<unsigned>(entries.size()));
  for (const TiffEntry& e : entries) {
    Put16(out, e.tag);
    Put16(out, e.type);
    Put32(out, e.count);
    std::uint32_t value = e.value;
    if (value == kExtra) {
      // There is a single block of extra values and this is its start, so only one entry of a
      // directory can use it.
      value = directoryEnd;
    }
    if (value == kStrip) {
      value = directoryEnd + static_cast<std::uint32_t>(extra.size());
    }
    // A lone SHORT sits in the first two bytes of the four-byte value field, and the rest is
    // padding.
    if (e.type == 3 && e.count == 1) {
      Put16(out, value);
      Put16(out, 0);
    } else {
      Put32(out, value);
    }
  }
  // A next-directory offset of zero ends the chain.
  Put32(out, 0);
  return out + extra + strip;
}

bool SaveHandTiff(const std::string& path, const PictureRecipe& recipe) {
  const unsigned samples = static_cast<unsigned>(Channels(recipe.layout));
  const unsigned bits = Deep(recipe.layout) ? 16 : 8;
  std::string strip;
  for (int y = 0; y < recipe.height; ++y) {
    const auto row = Row(recipe, y);
    strip.append(row.begin(), row.end());
  }
  std::string extra;
  unsigned photometric = Grey(recipe.layout) ? 1 : 2;
  // TIFF wants the tags in ascending order. Bits per sample fits inline for one sample, while
  // three samples need the extra block.
  std::vector<TiffEntry> entries = {
      {256, 4, 1, static_cast<std::uint32_t>(recipe.width)},
      {257, 4, 1, static_cast<std::uint32_t>(recipe.height)},
      {258, 3, samples, samples == 1 ? bits : kExtra},
      {259, 3, 1, 1},
      {262, 3, 1, photometric},
      {273, 4, 1, kStrip},
      {277, 3, 1, samples},
      {278, 4, 1, static_cast<std::uint32_t>(recipe.height)},
      {279, 4, 1, static_cast<std::uint32_t>(strip.size())},
      {284, 3, 1, 1},
  };
  // One-sample layouts leave the extra block empty, which lets the palette below have it to
  // itself.
  if (samples > 1) {
    for (unsigned i = 0; i < samples; ++i) {
      Put16(extra, bits);
    }
  }
  if (recipe.layout == PictureLayout::palette8) {
    // Index 4 is tag 262, so an entry inserted before it would shift this; 3 means palette colour.
    entries[4].value = 3;
    const auto colours = QuadrantColours(recipe.layout);
    // A TIFF colour map holds all the reds, then the greens, then the blues, with 256 of each for
    // 8-bit indices. The unused entries repeat colour 0.
    for (int channel = 0; channel < 3; ++channel) {
      for (int i = 0; i < 256; ++i) {
        const Rgba8 c = colours[i < 4 ? i : 0];
        const std::uint8_t v = channel == 0 ? c.r : channel == 1 ? c.g : c.b;
        // Widens 8 bits to 16 over the full range: 230 becomes 59110, or 0xE6E6.
        Put16(extra, v * 257u);
      }
    }
    entries.push_back({320, 3, 768, kExtra});
  }
  WriteBytes(path, Tiff(entries, extra, strip));
  return true;
}
}  // namespace

std::array<Rgba8, 4> QuadrantColours(PictureLayout layout) {
  if (Grey(layout)) {
    return {{{0x20, 0x20, 0x20, 255},
             {0x60, 0x60, 0x60, 255},
             {0xA0, 0xA0, 0xA0, 255},
             {0xE0, 0xE0, 0xE0, 255}}};
  }
  // Only rgba8 has translucent colours, in the bottom two quadrants, so lost alpha shows there.
  const std::uint8_t fade = layout == PictureLayout::rgba8 ? 96 : 255;
  return {{{230, 30, 30, 255}, {30, 200, 40, 255}, {30, 40, 220, fade}, {240, 220, 20, fade}}};
}

bool WritePicture(const std::string& path, const PictureRecipe& recipe) {
  const bool plain = recipe.layout == PictureLayout::rgb8 || recipe.layout == PictureLayout::rgba8;
  if (recipe.format == "png") {
    return plain ? SaveWithPixbuf(path, recipe) : SaveWithLibpng(path, recipe);
  }
  if (recipe.format == "tiff") {
    return plain ? SaveWithPixbuf(path, recipe) : SaveHandTiff(path, recipe);
  }
  return SaveWithPixbuf(path, recipe);
}

std::string ClaimedSizeTiff(std::uint32_t width, std::uint32_t height) {
  std::string extra;
  for (int i = 0; i < 3; ++i) {
    Put16(extra, 8);
  }
  // The strip's 48 bytes are 16 RGB pixels whatever size is claimed, so a huge claim still costs
  // almost nothing to build.
  return Tiff({{256, 4, 1, width},
               {257, 4, 1, height},
               {258, 3, 3, kExtra},
               {259, 3, 1, 1},
               {262, 3, 1, 2},
               {273, 4, 1, kStrip},
               {277, 3, 1, 3},
               {278, 4, 1, height},
               {279, 4, 1, 48},
               {284, 3, 1, 1}},
              extra, std::string(48, '\x7f'));
}

// A file that cannot be opened reads as an empty string.
std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteBytes(const std::string& path, const std::string& bytes) {
  // The temporary stream closes at the end of the statement, so the bytes are written out before
  // the function returns.
  std::ofstream(path, std::ios::binary) << bytes;
}

StderrCapture::StderrCapture() {
  // Text buffered earlier must go to the old target, not into the capture.
  std::fflush(stderr);
  _saved = dup(STDERR_FILENO);
  std::FILE* file = std::tmpfile();
  // The duplicate keeps the unnamed temporary file alive after its stream is closed.
  _file = dup(fileno(file));
  std::fclose(file);
  dup2(_file, STDERR_FILENO);
}

StderrCapture::~StderrCapture() { finish(); }

std::string StderrCapture::finish() {
  // A second call returns nothing, which lets the destructor run after an explicit finish().
  if (_saved < 0) {
    return {};
  }
  // Anything still buffered has to reach the file before descriptor 2 is switched back.
  std::fflush(stderr);
  dup2(_saved, STDERR_FILENO);
  close(_saved);
  _saved = -1;
  std::string text;
  char buffer[4096];
  // Both descriptors share one file offset, left at the end by the writes, so reading needs a
  // rewind.
  lseek(_file, 0, SEEK_SET);
  for (ssize_t n; (n = read(_file, buffer, sizeof buffer)) > 0;) {
    text.append(buffer, n);
  }
  close(_file);
  return text;
}

OpeningAsNobody::OpeningAsNobody() {
  // Other users are already held to file modes, so nothing is switched or restored for them.
  if (geteuid() != 0) {
    return;
  }
  // This holds for the calling thread alone, so the object must be destroyed on the thread that
  // made it.
  setfsuid(65534);
  _switched = true;
}

OpeningAsNobody::~OpeningAsNobody() {
  if (_switched) {
    setfsuid(0);
  }
}
