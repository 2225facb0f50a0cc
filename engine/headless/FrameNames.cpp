/*
 * Turns the run's options into the folder and file names of its frames, and reads frame numbers
 * back out of such names. The plan comes first, since naming uses its folder and digit count.
 * Parsing takes a digit count too, so names of another width don't match.
 */
#include "engine/headless/FrameNames.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "engine/options/FrameFormat.h"
#include "engine/options/Options.h"

namespace {

// Divides by ten until one digit is left: 12000 frames give 5, while 90, zero or less give the
// minimum of 4.
int DigitsFor(int frames) {
  int digits = 1;
  for (int n = frames; n >= 10; n /= 10) {
    ++digits;
  }
  return digits < 4 ? 4 : digits;
}

// Into a fixed buffer, so naming a frame allocates nothing.
struct FrameName {
  char text[32];
  FrameName(const HeadlessOutput& output, int frame) {
    (void)std::snprintf(text, sizeof text, "frame-%0*d%.*s", output.digits, frame,
                        static_cast<int>(kFrameSuffix.size()), kFrameSuffix.data());
  }
};

}  // namespace

HeadlessOutput PlanHeadlessOutput(const Options& options) {
  HeadlessOutput output;
  const std::filesystem::path target(options.output);
  output.directory = (options.outputIsFile ? target.parent_path() : target).string();
  // A bare file name such as a.png has an empty parent path.
  if (output.directory.empty()) {
    output.directory = ".";
  }
  // FramePath adds its own slash; the size test keeps a root "/" whole.
  while (output.directory.size() > 1 && output.directory.back() == '/') {
    output.directory.pop_back();
  }
  output.digits = DigitsFor(options.frames);
  return output;
}

std::string FrameFileName(const HeadlessOutput& output, int frame) {
  return FrameName(output, frame).text;
}

void FramePath(const Options& options, const HeadlessOutput& output, int frame, std::string& path) {
  if (options.outputIsFile) {
    path.assign(options.output);
    return;
  }
  path.assign(output.directory);
  path.append("/");
  path.append(FrameName(output, frame).text);
}

// Adds both cases' lengths; the 32 covers the slash and a name of at most 31 characters.
std::size_t FramePathCapacity(const Options& options, const HeadlessOutput& output) {
  return options.output.size() + output.directory.size() + 32;
}

int FrameNumber(const std::string& name, int digits) {
  constexpr std::string_view kPrefix = "frame-";
  constexpr std::string_view kSuffix = kFrameSuffix;
  const std::size_t length = kPrefix.size() + static_cast<std::size_t>(digits) + kSuffix.size();
  if (name.size() != length || !name.starts_with(kPrefix) || !name.ends_with(kSuffix)) return 0;
  int number = 0;
  const char* first = name.data() + kPrefix.size();
  const char* last = first + digits;
  // from_chars accepts a minus, so "-001" would otherwise read as -1.
  if (*first == '-' || *first == '+') return 0;
  const auto [end, error] = std::from_chars(first, last, number);
  return error == std::errc() && end == last ? number : 0;
}

// Needs olderFrames sorted: with 1 to 120 there and 90 written, the search lands on 91.
std::string OlderFramesNote(const HeadlessOutput& output, int lastWritten) {
  const auto first =
      std::upper_bound(output.olderFrames.begin(), output.olderFrames.end(), lastWritten);
  if (first == output.olderFrames.end()) return {};
  if (first + 1 == output.olderFrames.end()) {
    return "; an older frame " + FrameFileName(output, *first) + " remains";
  }
  return "; older frames from " + FrameFileName(output, *first) + " to " +
         FrameFileName(output, output.olderFrames.back()) + " remain";
}
