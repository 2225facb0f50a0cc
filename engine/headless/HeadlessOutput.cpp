#include "engine/headless/HeadlessOutput.h"

#include <algorithm>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "engine/options/Options.h"
#include "engine/png/NewFile.h"
#include "platform/framework/foundation/OutsideText.h"

namespace fs = std::filesystem;

namespace {

// Making the first file (unnamed, so nothing stays) is the one check that
// tells (also as root, on read-only mounts and /proc) whether frames can be
// written here.
Result<void> CanCreate(const std::string& path) {
  if (Result<NewFile> file = NewFile::create(path); !file) return file.error();
  return {};
}

// An earlier run's frames, named as this run names its own.
std::vector<int> OlderFrames(const std::string& directory, int digits) {
  std::vector<int> older;
  std::error_code ec;
  for (const fs::directory_entry& entry : fs::directory_iterator(directory, ec)) {
    const int number = FrameNumber(entry.path().filename().string(), digits);
    if (number > 0) older.push_back(number);
  }
  std::sort(older.begin(), older.end());
  return older;
}

}  // namespace

Result<HeadlessOutput> PrepareHeadlessOutput(const Options& options) {
  HeadlessOutput output = PlanHeadlessOutput(options);
  const fs::path target(options.output);
  const fs::path directory(output.directory);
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
  NewFile::removeLeftStandIns(output.directory);
  std::string first;
  FramePath(options, output, 1, first);
  if (Result<void> writable = CanCreate(first); !writable) {
    return writable.error();
  }
  if (!options.outputIsFile) {
    output.olderFrames = OlderFrames(output.directory, output.digits);
  }
  return output;
}
