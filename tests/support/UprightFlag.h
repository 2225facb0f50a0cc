// The four-quadrant test picture and the check that a frame shows it as an
// upright flag, for the tests that run the saver on a display: a flag drawn
// upside down, mirrored or into a stale viewport shows in the check.
#pragma once

#include <string>

#include "platform/display/RgbaImage.h"

// Writes the test picture as a TIFF: red top left, green top right, blue
// bottom left, yellow bottom right. False if it could not be written.
bool WriteQuadrantPicture(const std::string& path);

// True when each quadrant's colour covers some of the image and sits on its
// own side of the centre; why says what was seen, colour by colour.
bool ShowsUprightFlag(const RgbaImage& image, std::string& why);
