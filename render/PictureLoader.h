// The picture texture loader: probes the largest texture size the GL accepts,
// has the imaging stand-in decode and scale the file to it, and uploads it into
// the given texture name. Called once, from the first frame's picture step,
// with the surface's context current. Failures print one line and return.
#pragma once

#include <cstdint>

void LoadPicture(const char* path, std::uint32_t textureName);
