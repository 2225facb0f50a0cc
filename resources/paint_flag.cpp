// Paints the module's picture, the Brisalto flag, and saves it as a TIFF:
// a violet field, a saffron quarter disc with a white arc in the upper fly, a
// mint band along the foot and a white eight-pointed star at the hoist. Top, bottom, left and right
// all differ, so a flipped or mirrored texture shows at once. Usage: brisalto_paint_flag OUT.tiff
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <array>
#include <cmath>
#include <cstdio>

namespace {
constexpr int kSize = 1024;
constexpr int kSamples = 4;  // per side and pixel, for smooth edges

struct Colour {
  double r, g, b;
};
constexpr Colour kViolet{65, 36, 107};
constexpr Colour kSaffron{242, 169, 0};
constexpr Colour kMint{60, 200, 160};
constexpr Colour kWhite{250, 250, 245};

constexpr double kStarU = 0.22;  // the star's centre, from the hoist
constexpr double kStarV = 0.32;  // and from the top
constexpr double kPi = 3.14159265358979323846;

bool InStar(double u, double v) {
  const double dx = u - kStarU;
  const double dy = v - kStarV;
  const double radius = std::hypot(dx, dy);
  // Eight points: each edge runs straight from a point (0.12) to a notch (0.05).
  const double sector = kPi / 8.0;
  double angle = std::fmod(std::atan2(dy, dx) + 2.0 * kPi, 2.0 * sector);
  if (angle > sector) {
    angle = 2.0 * sector - angle;
  }
  const double outer = 0.12;
  const double inner = 0.05;
  // Point P = (outer, 0), notch N = inner at angle sector; test side of PN.
  const double px = outer, py = 0.0;
  const double nx = inner * std::cos(sector), ny = inner * std::sin(sector);
  const double x = radius * std::cos(angle), y = radius * std::sin(angle);
  return (nx - px) * (y - py) - (ny - py) * (x - px) >= 0.0;
}

// u runs from the hoist (0) to the fly (1), v from the top (0) to the foot (1).
Colour ColourAt(double u, double v) {
  if (InStar(u, v)) {
    return kWhite;
  }
  const double corner = std::hypot(1.0 - u, v);  // from the top of the fly
  if (corner < 0.40) {
    return kSaffron;
  }
  if (corner < 0.44) {
    return kWhite;
  }
  if (corner < 0.56) {
    return kSaffron;
  }
  if (v > 0.76 && v < 0.88) {
    return kMint;
  }
  return kViolet;
}

Colour PixelAt(int x, int y) {
  Colour sum{0, 0, 0};
  for (int sy = 0; sy < kSamples; ++sy) {
    for (int sx = 0; sx < kSamples; ++sx) {
      const Colour c =
          ColourAt((x + (sx + 0.5) / kSamples) / kSize, (y + (sy + 0.5) / kSamples) / kSize);
      sum = {sum.r + c.r, sum.g + c.g, sum.b + c.b};
    }
  }
  const double n = kSamples * kSamples;
  return {sum.r / n, sum.g / n, sum.b / n};
}

void Paint(GdkPixbuf* flag) {
  guchar* pixels = gdk_pixbuf_get_pixels(flag);
  const int stride = gdk_pixbuf_get_rowstride(flag);
  for (int y = 0; y < kSize; ++y) {
    for (int x = 0; x < kSize; ++x) {
      const Colour c = PixelAt(x, y);
      guchar* p = pixels + y * stride + x * 3;
      p[0] = static_cast<guchar>(std::lround(c.r));
      p[1] = static_cast<guchar>(std::lround(c.g));
      p[2] = static_cast<guchar>(std::lround(c.b));
    }
  }
}
}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: brisalto_paint_flag OUT.tiff\n", stderr);
    return 2;
  }
  GdkPixbuf* flag = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, kSize, kSize);
  Paint(flag);
  GError* error = nullptr;
  // Compression 8 is Deflate: flat colour packs down to a few tens of KB.
  const gboolean saved =
      gdk_pixbuf_save(flag, argv[1], "tiff", &error, "compression", "8", nullptr);
  g_object_unref(flag);
  if (!saved) {
    std::fprintf(stderr, "brisalto_paint_flag: %s\n", error->message);
    g_error_free(error);
    return 1;
  }
  return 0;
}
