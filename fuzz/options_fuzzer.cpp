// libFuzzer target: any command line (NUL-separated arguments, the first
// byte choosing which environment variables are set) parses to a result or
// a one-line error, never a crash.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "engine/Options.h"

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
  Result<Options> options = ParseOptions(args, env);
  const Result<void> checked = options ? CheckDisplayEnvironment(*options, env) : Result<void>();
  const Error* error = !options ? &options.error() : !checked ? &checked.error() : nullptr;
  const bool oneLine = error == nullptr || (!error->message().empty() &&
                                            error->message().find('\n') == std::string::npos);
  if (!oneLine) std::abort();
  return 0;
}
