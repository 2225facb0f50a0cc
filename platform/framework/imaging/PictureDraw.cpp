#include <gdk-pixbuf/gdk-pixbuf.h>

#include "platform/framework/imaging/PictureDraw.h"

#include <string>

#include "platform/framework/foundation/FileKind.h"
#include "platform/framework/imaging/OffscreenImage.h"
#include "platform/framework/imaging/PictureImporter.h"

namespace {
// The importer's open file by a name GdkPixbuf can open.
std::string DecoderName(const PictureImporter& importer) {
  return OpenFileName(importer.file.get(), importer.path);
}

ImagingStatus CheckHeader(const PictureImporter& importer) {
  int width = 0;
  int height = 0;
  const ImagingStatus status = ReadPictureSize(importer, &width, &height);
  if (status == ImagingStatus::ok && std::int64_t{width} * height > kMaxPicturePixels) {
    return ImagingStatus::pictureTooLarge;
  }
  return status;
}

// The whole-file decoder, not the incremental loader: the loader hands back
// the rows it got from a truncated PNG as if the picture were complete.
GdkPixbuf* Decode(const PictureImporter& importer) {
  GError* error = nullptr;
  GdkPixbuf* picture = gdk_pixbuf_new_from_file(DecoderName(importer).c_str(), &error);
  g_clear_error(&error);
  return picture;
}

// Where the bounds fall inside the image, or false if they do not fit.
bool Region(const OffscreenImage& image, const BoundsRect& bounds, BoundsRect* region) {
  const BoundsRect& outer = image.bounds();
  if (BoundsWidth(bounds) <= 0 || BoundsHeight(bounds) <= 0) {
    return false;
  }
  if (bounds.left < outer.left || bounds.top < outer.top || bounds.right > outer.right ||
      bounds.bottom > outer.bottom) {
    return false;
  }
  *region = {static_cast<std::int16_t>(bounds.top - outer.top),
             static_cast<std::int16_t>(bounds.left - outer.left),
             static_cast<std::int16_t>(bounds.bottom - outer.top),
             static_cast<std::int16_t>(bounds.right - outer.left)};
  return true;
}

// GdkPixbuf's RGBA bytes become 0xAARRGGBB words in place, row by row.
void BytesToWords(const OffscreenImage& image, const BoundsRect& region) {
  for (int y = region.top; y < region.bottom; ++y) {
    std::uint32_t* row = image.row(y);
    const auto* bytes = reinterpret_cast<const unsigned char*>(row + region.left);
    for (int x = region.left; x < region.right; ++x, bytes += 4) {
      row[x] = std::uint32_t{bytes[3]} << 24 | std::uint32_t{bytes[0]} << 16 |
               std::uint32_t{bytes[1]} << 8 | std::uint32_t{bytes[2]};
    }
  }
}

// Bilinear is GdkPixbuf's good-quality filter: it interpolates when enlarging
// and averages the whole footprint when shrinking. Its hyperbolic filter is
// slower and, by GdkPixbuf's own account, no better. Scaling replaces the
// destination, alpha included: opaque pictures come out at 0xFF, others keep
// straight (unpremultiplied) colour.
void ScaleInto(GdkPixbuf* picture, const OffscreenImage& image, const BoundsRect& region) {
  GdkPixbuf* view = gdk_pixbuf_new_from_data(
      reinterpret_cast<guchar*>(image.baseAddress()), GDK_COLORSPACE_RGB, TRUE, 8, image.width(),
      image.height(), static_cast<int>(image.rowBytes()), nullptr, nullptr);
  const int width = BoundsWidth(region);
  const int height = BoundsHeight(region);
  const double scaleX = static_cast<double>(width) / gdk_pixbuf_get_width(picture);
  const double scaleY = static_cast<double>(height) / gdk_pixbuf_get_height(picture);
  gdk_pixbuf_scale(picture, view, region.left, region.top, width, height, region.left, region.top,
                   scaleX, scaleY, GDK_INTERP_BILINEAR);
  g_object_unref(view);
  BytesToWords(image, region);
}
}  // namespace

ImagingStatus ReadPictureSize(const PictureImporter& importer, int* width, int* height) {
  GdkPixbufFormat* format = gdk_pixbuf_get_file_info(DecoderName(importer).c_str(), width, height);
  if (format == nullptr || *width <= 0 || *height <= 0) {
    return ImagingStatus::decodeFailed;
  }
  gchar* name = gdk_pixbuf_format_get_name(format);
  const bool same = importer.formatName == name;
  g_free(name);
  return same ? ImagingStatus::ok : ImagingStatus::decodeFailed;
}

ImagingStatus DrawPicture(const PictureImporter& importer) {
  BoundsRect region;
  if (importer.destination == nullptr) {
    return ImagingStatus::noDestination;
  }
  if (!Region(*importer.destination, importer.bounds, &region)) {
    return ImagingStatus::emptyBounds;
  }
  const ImagingStatus header = CheckHeader(importer);
  if (header != ImagingStatus::ok) {
    return header;
  }
  GdkPixbuf* picture = Decode(importer);
  if (picture == nullptr) {
    return ImagingStatus::decodeFailed;
  }
  ScaleInto(picture, *importer.destination, region);
  g_object_unref(picture);
  return ImagingStatus::ok;
}
