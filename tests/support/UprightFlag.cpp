/*
 * Paints a picture of four solid colour quadrants and later judges a rendered frame by where those
 * colours ended up. The check samples the frame, sorts each sampled pixel into a quadrant colour
 * or none, and averages the positions per colour. Quadrant values index the colour table, the sums
 * and the names alike, so their order must agree.
 */
#include "tests/support/UprightFlag.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>

namespace {

// The test picture, quadrant by quadrant: top left, top right, bottom left, bottom right.
enum Quadrant { kRed, kGreen, kBlue, kYellow, kNone };
constexpr std::array<std::array<guchar, 3>, 4> kQuadrantColours{
    {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 0}}};

// Lighting darkens the cloth, so a colour is judged by which channels lead.
Quadrant Classify(const std::uint8_t* rgb) {
  const int r = rgb[0], g = rgb[1], b = rgb[2];
  const int top = std::max({r, g, b});
  if (top < 40) return kNone;
  // A channel leads above 60% of the brightest and is absent below 40%; anything between matches
  // no colour. For (120, 110, 20), 1100 > 720 and 200 < 480, so it is yellow.
  const auto high = [top](int c) { return c * 10 > top * 6; };
  const auto low = [top](int c) { return c * 10 < top * 4; };
  if (high(r) && high(g) && low(b)) return kYellow;
  if (high(r) && low(g) && low(b)) return kRed;
  if (high(g) && low(r) && low(b)) return kGreen;
  if (high(b) && low(r) && low(g)) return kBlue;
  return kNone;
}

}  // namespace

bool WriteQuadrantPicture(const std::string& path) {
  constexpr int kSide = 256;
  GdkPixbuf* picture = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, kSide, kSide);
  guchar* pixels = gdk_pixbuf_get_pixels(picture);
  const int stride = gdk_pixbuf_get_rowstride(picture);
  for (int y = 0; y < kSide; ++y) {
    for (int x = 0; x < kSide; ++x) {
      const auto& colour = kQuadrantColours[(y >= kSide / 2 ? 2 : 0) + (x >= kSide / 2 ? 1 : 0)];
      // Rows may be padded, so the offset uses the stride rather than three times the width.
      std::copy(colour.begin(), colour.end(), pixels + y * stride + x * 3);
    }
  }
  GError* error = nullptr;
  const bool saved = gdk_pixbuf_save(picture, path.c_str(), "tiff", &error, nullptr);
  if (error != nullptr) g_error_free(error);
  g_object_unref(picture);
  return saved;
}

// Red and blue must sit left of the centre, red and green above it.
bool ShowsUprightFlag(const RgbaImage& image, std::string& why) {
  std::array<double, 4> sumX{}, sumY{}, count{};
  for (int y = 0; y < image.height; y += 2) {
    for (int x = 0; x < image.width; x += 2) {
      const Quadrant q = Classify(&image.pixels[(y * image.width + x) * 4]);
      if (q == kNone) continue;
      sumX[q] += x;
      sumY[q] += y;
      ++count[q];
    }
  }
  const double samples = (image.width / 2.0) * (image.height / 2.0);
  const char* names[] = {"red", "green", "blue", "yellow"};
  for (int q = 0; q < 4; ++q) {
    // A colour never seen divides zero by zero and gives NaN here; its zero count then fails the
    // coverage test below.
    const double cx = sumX[q] / count[q] / image.width, cy = sumY[q] / count[q] / image.height;
    const bool left = q == kRed || q == kBlue, top = q == kRed || q == kGreen;
    char line[160];
    std::snprintf(line, sizeof line, "%s covers %.1f%% at (%.2f, %.2f); ", names[q],
                  100 * count[q] / samples, cx, cy);
    why += line;
    // Stops at the first failing colour, so why ends with that one.
    if (count[q] < samples * 0.03 || (cx < 0.5) != left || (cy < 0.5) != top) return false;
  }
  return true;
}
