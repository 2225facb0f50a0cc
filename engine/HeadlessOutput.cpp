#include "engine/HeadlessOutput.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "engine/Options.h"
#include "platform/foundation/OutsideText.h"

namespace fs = std::filesystem;

namespace {

int DigitsFor(int frames) {
  int digits = 1;
  for (int n = frames; n >= 10; n /= 10) {
    ++digits;
  }
  return digits < 4 ? 4 : digits;
}

// Creating and removing a file is the one check that tells (also as root,
// on read-only mounts and /proc) whether frames can be written here.
Result<void> CanCreateFileIn(const std::string& directory) {
  std::string probe = directory + "/.brisalto-probe-XXXXXX";
  const int fd = mkstemp(probe.data());
  if (fd < 0) {
    return Error("cannot write to " + Quoted(directory) + ": " + std::strerror(errno));
  }
  close(fd);
  unlink(probe.c_str());
  return {};
}

}  // namespace

Result<HeadlessOutput> PrepareHeadlessOutput(const Options& options) {
  HeadlessOutput output;
  const fs::path target(options.output);
  fs::path directory = options.outputIsFile ? target.parent_path() : target;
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
  if (Result<void> writable = CanCreateFileIn(output.directory); !writable) {
    return writable.error();
  }
  return output;
}

namespace {
// Into a fixed buffer, so naming a frame allocates nothing.
struct FrameName {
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

std::size_t FramePathCapacity(const Options& options, const HeadlessOutput& output) {
  return options.output.size() + output.directory.size() + 32;
}
