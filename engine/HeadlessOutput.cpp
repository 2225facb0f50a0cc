/*
 * Resolves where a headless run's frames go and what they are called. PrepareHeadlessOutput
 * creates the directory, checks that a file can be made in it and records the directory, the digit
 * count and older frames. The naming functions build their text from that record, so it has to be
 * filled first. Older frames are recognised only at the digit count this run uses.
 */
#include "engine/HeadlessOutput.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "engine/NewFile.h"
#include "engine/Options.h"
#include "platform/foundation/OutsideText.h"

namespace fs = std::filesystem;

namespace {

// At least four digits: 250 frames give 4, 12000 give 5.
int DigitsFor(int frames) {
  int digits = 1;
  for (int n = frames; n >= 10; n /= 10) {
    ++digits;
  }
  return digits < 4 ? 4 : digits;
}

// Making the first file (unnamed, so nothing stays) is the one check that
// tells (also as root, on read-only mounts and /proc) whether frames can be
// written here.
Result<void> CanCreate(const std::string& path) {
  if (Result<NewFile> file = NewFile::create(path); !file) return file.error();
  return {};
}

// The number k of "frame-<k>.png" written with exactly digits digits, or 0.
int FrameNumber(const std::string& name, int digits) {
  constexpr std::string_view kPrefix = "frame-";
  constexpr std::string_view kSuffix = ".png";
  const std::size_t length = kPrefix.size() + static_cast<std::size_t>(digits) + kSuffix.size();
  if (name.size() != length || !name.starts_with(kPrefix) || !name.ends_with(kSuffix)) return 0;
  int number = 0;
  const char* first = name.data() + kPrefix.size();
  const char* last = first + digits;
  const auto [end, error] = std::from_chars(first, last, number);
  // from_chars takes a leading minus, so signs are refused here, and an end short of last means a
  // non-digit. With 4 digits, frame-0012.png gives 12 while frame-00a2.png gives 0, as does
  // frame-0000.png.
  return error == std::errc() && end == last && *first != '-' && *first != '+' ? number : 0;
}

// An earlier run's frames, named as this run names its own.
std::vector<int> OlderFrames(const std::string& directory, int digits) {
  std::vector<int> older;
  std::error_code ec;
  for (const fs::directory_entry& entry : fs::directory_iterator(directory, ec)) {
    const int number = FrameNumber(entry.path().filename().string(), digits);
    if (number > 0) older.push_back(number);
  }
  // Directory order is unspecified, and OlderFramesNote needs ascending numbers for its binary
  // search and for back() to be the highest.
  std::sort(older.begin(), older.end());
  return older;
}

}  // namespace

Result<HeadlessOutput> PrepareHeadlessOutput(const Options& options) {
  HeadlessOutput output;
  const fs::path target(options.output);
  fs::path directory = options.outputIsFile ? target.parent_path() : target;
  // A bare file name such as out.png has no parent path.
  if (directory.empty()) {
    directory = ".";
  }
  output.directory = directory.string();
  while (output.directory.size() > 1 && output.directory.back() == '/') {
    output.directory.pop_back();
  }
  output.digits = DigitsFor(options.frames);
  std::error_code ec;
  fs::create_directories(directory, ec);
  if (ec) {
    return Error("cannot create output directory " + Quoted(output.directory) + ": " +
                 ec.message());
  }
  if (!fs::is_directory(directory, ec)) {
    return Error("cannot use " + Quoted(output.directory) + " for output: not a directory");
  }
  // A link there is replaced, as any file; a directory cannot be.
  if (options.outputIsFile && fs::is_directory(fs::symlink_status(target, ec))) {
    return Error("cannot write " + Quoted(options.output) + ": is a directory");
  }
  std::string first;
  // FramePath reads the directory and digits, so both are set above.
  FramePath(options, output, 1, first);
  if (Result<void> writable = CanCreate(first); !writable) {
    return writable.error();
  }
  if (!options.outputIsFile) {
    output.olderFrames = OlderFrames(output.directory, output.digits);
  }
  return output;
}

namespace {
// Into a fixed buffer, so naming a frame allocates nothing.
struct FrameName {
  // A positive int has at most 10 digits, so prefix, digits, suffix and terminator need 21 bytes.
  char text[32];
  FrameName(const HeadlessOutput& output, int frame) {
    (void)std::snprintf(text, sizeof text, "frame-%0*d.png", output.digits, frame);
  }
};
}  // namespace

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

// Bounds both forms of path: the output file itself, or the directory, a slash and a name of at
// most 31 characters. A string reserved to this size is not reallocated by FramePath.
std::size_t FramePathCapacity(const Options& options, const HeadlessOutput& output) {
  return options.output.size() + output.directory.size() + 32;
}

std::string OlderFramesNote(const HeadlessOutput& output, int lastWritten) {
  // Finds the first older number above lastWritten. With older frames 2, 5 and 9, a last frame of
  // 5 leaves 9 alone, while 2 leaves 5 to 9.
  const auto first =
      std::upper_bound(output.olderFrames.begin(), output.olderFrames.end(), lastWritten);
  if (first == output.olderFrames.end()) return {};
  if (first + 1 == output.olderFrames.end()) {
    return "; an older frame " + FrameFileName(output, *first) + " remains";
  }
  return "; older frames from " + FrameFileName(output, *first) + " to " +
         FrameFileName(output, output.olderFrames.back()) + " remain";
}
