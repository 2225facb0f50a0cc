// Where headless frames go: makes the output directory (with its parents)
// and checks, before any frame is rendered, that a file can be created in it
// and that the FILE.png is no directory; notes the frames of an earlier run
// that this one will not replace; names the frame files. Used by the
// headless runner.
#pragma once

#include <string>
#include <vector>

#include "platform/foundation/Result.h"

struct Options;

struct HeadlessOutput {
  std::string directory;  // holds the frames, or the one FILE.png
  int digits = 4;         // frame-0001.png; wider when there are more frames
  // Frame numbers of an earlier run's files named as this run names its
  // own, in order. Those this run does not write over are left as they are
  // (they are the user's), and the summary says so.
  std::vector<int> olderFrames;
};

// Where the frames go, or why they cannot be written there.
Result<HeadlessOutput> PrepareHeadlessOutput(const Options& options);
// "frame-<k>.png", k at least output.digits wide.
std::string FrameFileName(const HeadlessOutput& output, int frame);
// DIR/frame-<k>.png (or the FILE.png) into path, reusing its capacity.
void FramePath(const Options& options, const HeadlessOutput& output, int frame, std::string& path);
// Room for any frame path of this output.
std::size_t FramePathCapacity(const Options& options, const HeadlessOutput& output);
// For the summary: "; older frames from frame-0091.png to frame-0120.png remain"
// (or the one frame) for those of olderFrames above the last frame written,
// empty when there are none.
std::string OlderFramesNote(const HeadlessOutput& output, int lastWritten);
