// The last step of loading a picture: decoding it into the importer's
// offscreen image.
#pragma once

#include "platform/framework/imaging/ImagingStatus.h"

struct PictureImporter;

// The size from the picture's header, read the way GdkPixbuf reads it before
// it allocates anything: a TIFF claiming 100,000 x 100,000 is told here.
// Fails (decodeFailed) for pictures whose header is cut off (a TIFF keeps it
// at the end) or that the importer's format does not read.
ImagingStatus ReadPictureSize(const PictureImporter& importer, int* width, int* height);

// Checks the size from the header against kMaxPicturePixels, then decodes the
// whole file, both from the importer's open file; scales it into the
// destination's bounds and stores it as opaque-or-straight-alpha 0xAARRGGBB
// pixels.
ImagingStatus DrawPicture(const PictureImporter& importer);
