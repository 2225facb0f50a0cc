// The picture importer, backed by GdkPixbuf: chosen for a file by its content,
// then told where and how large to draw.
#pragma once

#include <memory>
#include <string>

#include "platform/framework/imaging/FileRef.h"
#include "platform/framework/imaging/ImagingStatus.h"

class OffscreenImage;

// A decoder chosen for one file, with where and how large to draw it.
struct PictureImporter {
  std::string path;        // the record's, for what is said about it
  FileDescriptor file;     // the record's file, open: what is decoded
  std::string formatName;  // the GdkPixbuf format, e.g. "tiff", "png", "jpeg"
  BoundsRect bounds;
  OffscreenImage* destination = nullptr;  // not owned
};

// Picks the decoder by the content of the record's open file, never by its
// name; the importer keeps that file open.
ImagingStatus FindPictureImporter(const FileRecord& record,
                                  std::unique_ptr<PictureImporter>* importer);
// The picture will be scaled to fill these bounds exactly, aspect not kept.
ImagingStatus SetImporterBounds(PictureImporter& importer, const BoundsRect& bounds);
void SetImporterDestination(PictureImporter& importer, OffscreenImage* image);
