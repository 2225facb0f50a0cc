// brisalto: runs the saver bundle in a window, on XScreenSaver's window, or
// headless to PNG files. Exit codes: 0 done, 1 runtime error, 2 usage error.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <string>

#include "engine/DriverSettings.h"
#include "engine/HeadlessRunner.h"
#include "engine/Options.h"
#include "engine/SaverHost.h"
#include "engine/Signals.h"
#include "engine/WindowRunner.h"

namespace {

int Fail(const std::string& message, int exitCode) {
  (void)std::fprintf(stderr, "brisalto: %s\n", message.c_str());
  return exitCode;
}

int Run(int argc, char** argv) {
  const Environment env{std::getenv("DISPLAY"), std::getenv("XSCREENSAVER_WINDOW")};
  const ParseResult parsed = ParseOptions(argc, argv, env);
  if (!parsed.error.empty()) {
    return Fail(parsed.error, parsed.exitCode);
  }
  const Options& options = parsed.options;
  if (options.help || options.version) {
    (void)std::fputs(options.help ? UsageText().c_str() : VersionText().c_str(), stdout);
    return 0;
  }
  if (!InstallStopSignals()) {
    return Fail(std::string("cannot set up signals: ") + std::strerror(errno), 1);
  }
  const std::string bundlePath =
      options.bundlePath.empty() ? DefaultBundlePath() : options.bundlePath;
  if (bundlePath.empty()) {
    return Fail("cannot find the program's own path to locate its bundle", 1);
  }
  // Before any GL library starts. --fast renders as fast as the driver can.
  if (options.mode == RunMode::Headless && !options.fast) {
    ApplyDriverDefaults(static_cast<long long>(options.width) * options.height);
  }
  std::string error;
  const std::unique_ptr<SaverHost> host = SaverHost::load(bundlePath, error);
  if (host == nullptr) {
    return Fail(error, 1);
  }
  return options.mode == RunMode::Headless ? RunHeadless(options, *host)
                                           : RunWindow(options, *host);
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return Run(argc, argv);
  } catch (const std::exception& e) {
    return Fail(e.what(), 1);
  } catch (...) {
    return Fail("unexpected error", 1);
  }
}
