// The format headless frames are written in, one concept for the engine:
// the suffix their names end in (frame-0001.png), by which --output names
// one FILE rather than a folder, and, in FrameWriter.cpp, the encoder
// (WriteFrame) every frame is written through.
#pragma once

#include <string_view>

inline constexpr std::string_view kFrameSuffix = ".png";
