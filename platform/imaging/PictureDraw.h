// The last step of loading a picture: decoding it into the importer's
// offscreen image.
#pragma once

#include "platform/imaging/ImagingStatus.h"

struct PictureImporter;

// Decodes the whole file, scales it into the destination's bounds, and stores
// it as opaque-or-straight-alpha 0xAARRGGBB pixels.
ImagingStatus DrawPicture(const PictureImporter& importer);
