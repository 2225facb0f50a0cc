// Where headless frames go: makes the output directory (with its parents)
// and checks a file can be created in it before any frame is rendered, and
// names the frame files. Used by the headless runner.
#pragma once

#include <string>

#include "platform/foundation/Result.h"

struct Options;

struct HeadlessOutput {
  std::string directory;  // holds the frames, or the one FILE.png
  int digits = 4;         // frame-0001.png; wider when there are more frames
};

// Where the frames go, or why they cannot be written there.
Result<HeadlessOutput> PrepareHeadlessOutput(const Options& options);
// "frame-<k>.png", k at least output.digits wide.
std::string FrameFileName(const HeadlessOutput& output, int frame);
// DIR/frame-<k>.png (or the FILE.png) into path, reusing its capacity.
void FramePath(const Options& options, const HeadlessOutput& output, int frame, std::string& path);
// Room for any frame path of this output.
std::size_t FramePathCapacity(const Options& options, const HeadlessOutput& output);
