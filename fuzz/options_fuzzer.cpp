// libFuzzer target: any command line (NUL-separated arguments, the first
// byte choosing which environment variables are set) parses to a result or
// a one-line error, never a crash. What a parsed headless run then names
// keeps its promises: every frame's path fits the room the writer keeps for
// it (so naming a frame allocates nothing), frame names keep their width and
// read back as their numbers, and the output path shows in a message as one
// line without a control byte, whatever bytes it holds.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "engine/headless/FrameNames.h"
#include "engine/options/CommandLine.h"
#include "platform/framework/foundation/OutsideText.h"

namespace {

bool OneLine(const std::string& message) {
  return !message.empty() && message.find('\n') == std::string::npos;
}

bool Printable(const std::string& message) {
  return std::none_of(message.begin(), message.end(),
                      [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
}

// The frame paths and names of a parsed headless run.
bool NamesKeepTheirPromises(const Options& options) {
  const HeadlessOutput output = PlanHeadlessOutput(options);
  const std::size_t room = FramePathCapacity(options, output);
  for (const int frame : {1, options.frames / 2 + 1, options.frames}) {
    std::string path;
    FramePath(options, output, frame, path);
    const std::string name = FrameFileName(output, frame);
    if (path.size() > room || FrameNumber(name, output.digits) != frame) return false;
    if (!options.outputIsFile && !path.ends_with("/" + name)) return false;
  }
  const std::string shown = "cannot write " + Quoted(options.output) + ": reason";
  return Printable(shown) && Printable(OlderFramesNote(output, 0));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  std::vector<std::string_view> args;
  for (std::size_t start = 0; start <= text.size();) {
    const std::size_t end = std::min(text.find('\0', start), text.size());
    args.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  const Environment env{data[0] & 1 ? ":0" : nullptr, data[0] & 2 ? "0x2a" : nullptr};
  Result<CommandLine> options = ParseOptions(args, env);
  const Result<void> checked = options ? CheckDisplayEnvironment(*options, env) : Result<void>();
  const Error* error = !options ? &options.error() : !checked ? &checked.error() : nullptr;
  if (error != nullptr && !OneLine(error->message())) std::abort();
  if (options && options->mode == RunMode::Headless && !NamesKeepTheirPromises(*options)) {
    std::abort();
  }
  return 0;
}
