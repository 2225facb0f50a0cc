/*
 * Chooses a decoder for an open file by matching the content type sniffed from its first bytes
 * against GdkPixbuf's formats, narrowed to a fixed list. FindPictureImporter comes first because
 * it creates the importer; the two setters then fill in the bounds and the destination that
 * drawing needs.
 */
#include <fcntl.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <string_view>
#include <utility>

#include "platform/framework/imaging/PictureImporter.h"

namespace {
// Raster formats with a signature to sniff whose decoders report the
// picture's size from its header before allocating for it, so the size limit
// holds. Vector and text-based formats (SVG, XPM, XBM) are not read.
constexpr std::array<std::string_view, 6> kAcceptedFormats = {"png", "jpeg", "tiff",
                                                              "gif", "bmp",  "pnm"};

bool IsAccepted(const char* name) {
  for (std::string_view accepted : kAcceptedFormats) {
    if (accepted == name) {
      return true;
    }
  }
  return false;
}

std::string ContentType(int fd) {
  std::array<guchar, 4096> head{};
  // pread leaves the file offset alone, which matters because the importer's duplicate descriptor
  // shares that offset with the record's.
  const ssize_t length = pread(fd, head.data(), head.size(), 0);
  // A failed read returns -1; passing 0 instead keeps it from becoming a huge unsigned length, and
  // the guess then rests on no data, as for an empty file.
  gchar* type = g_content_type_guess(nullptr, head.data(), length > 0 ? length : 0, nullptr);
  std::string result = type;
  g_free(type);
  return result;
}

bool FormatHandles(GdkPixbufFormat* format, const std::string& contentType) {
  gchar** mimeTypes = gdk_pixbuf_format_get_mime_types(format);
  bool handles = false;
  for (gchar** mime = mimeTypes; *mime != nullptr && !handles; ++mime) {
    gchar* type = g_content_type_from_mime_type(*mime);
    // A subtype of a type the format lists matches too, not just the type itself.
    handles = type != nullptr && g_content_type_is_a(contentType.c_str(), type);
    g_free(type);
  }
  g_strfreev(mimeTypes);
  return handles;
}

// The same content sniffing GdkPixbuf's loader does, but with no file name
// to fall back on.
std::string FormatForContent(const std::string& contentType) {
  std::string name;
  GSList* formats = gdk_pixbuf_get_formats();
  // The first match in GdkPixbuf's own order wins, since a non-empty name ends the loop.
  for (GSList* item = formats; item != nullptr && name.empty(); item = item->next) {
    auto* format = static_cast<GdkPixbufFormat*>(item->data);
    gchar* formatName = gdk_pixbuf_format_get_name(format);
    if (IsAccepted(formatName) && !gdk_pixbuf_format_is_disabled(format) &&
        FormatHandles(format, contentType)) {
      name = formatName;
    }
    g_free(formatName);
  }
  // Frees the list cells only; the formats belong to GdkPixbuf.
  g_slist_free(formats);
  return name;
}
}  // namespace

ImagingStatus FindPictureImporter(const FileRecord& record,
                                  std::unique_ptr<PictureImporter>* importer) {
  const std::string format = FormatForContent(ContentType(record.file.get()));
  if (format.empty()) {
    return ImagingStatus::unknownFormat;
  }
  // The importer gets its own descriptor, so it can still read the file after the record has
  // closed its one.
  FileDescriptor file(fcntl(record.file.get(), F_DUPFD_CLOEXEC, 0));
  if (file.get() < 0) {
    return ImagingStatus::unreadable;
  }
  *importer = std::make_unique<PictureImporter>();
  (*importer)->path = record.path;
  (*importer)->file = std::move(file);
  (*importer)->formatName = format;
  return ImagingStatus::ok;
}

ImagingStatus SetImporterBounds(PictureImporter& importer, const BoundsRect& bounds) {
  if (BoundsWidth(bounds) <= 0 || BoundsHeight(bounds) <= 0) {
    // Refused bounds leave the importer's earlier ones in place.
    return ImagingStatus::emptyBounds;
  }
  importer.bounds = bounds;
  return ImagingStatus::ok;
}

void SetImporterDestination(PictureImporter& importer, OffscreenImage* image) {
  importer.destination = image;
}
