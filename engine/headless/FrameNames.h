// Where a headless run's frames go and what they are called: the folder and
// the frame-<k>.png names (with as many digits as the run needs), the names
// of an earlier run's frames, and the summary's note on those that remain.
// Pure: the headless output prepares the folder from it, the write sink names
// each frame by it, the options fuzzer holds it to its promises.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

struct Options;

struct HeadlessOutput {
  std::string directory;  // holds the frames, or the one FILE.png
  int digits = 4;         // frame-0001.png; wider when there are more frames
  // Frame numbers of an earlier run's files named as this run names its
  // own, in order. Those this run does not write over are left as they are
  // (they are the user's), and the summary says so.
  std::vector<int> olderFrames;
};

// The folder and the names' width for these options (no older frames yet).
HeadlessOutput PlanHeadlessOutput(const Options& options);
// "frame-<k>.png", k at least output.digits wide.
std::string FrameFileName(const HeadlessOutput& output, int frame);
// DIR/frame-<k>.png (or the FILE.png) into path, reusing its capacity.
void FramePath(const Options& options, const HeadlessOutput& output, int frame, std::string& path);
// Room for any frame path of this output.
std::size_t FramePathCapacity(const Options& options, const HeadlessOutput& output);
// k of a file named frame-<k>.png with exactly digits digits, or 0.
int FrameNumber(const std::string& name, int digits);
// For the summary: "; older frames from frame-0091.png to frame-0120.png remain"
// (or the one frame) for those of olderFrames above the last frame written,
// empty when there are none.
std::string OlderFramesNote(const HeadlessOutput& output, int lastWritten);
