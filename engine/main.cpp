// brisalto: runs the saver bundle in a window, on XScreenSaver's window, or
// headless to PNG files. Exit codes: 0 done, 1 runtime error, 2 usage error;
// stopped by SIGTERM or SIGINT, it cleans up and ends by that signal.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <string>
#include <utility>

#include "engine/options/CommandLine.h"
#include "engine/options/DisplayEnvironment.h"
#include "engine/process/Descriptors.h"
#include "engine/process/DriverCache.h"
#include "engine/process/Report.h"
#include "engine/process/Signals.h"
#include "engine/run/FrameLoop.h"
#include "engine/saver/PictureChoice.h"
#include "engine/saver/SaverModule.h"
#include "engine/xscreensaver/XScreenSaverFile.h"
#include "engine/xscreensaver/XScreenSaverImage.h"
#include "platform/framework/bundles/NSBundle.h"

namespace {

int Fail(const Error& error, int exitCode) {
  ReportError(error);
  return exitCode;
}

// The user's own picture (--picture), or else XScreenSaver's image, handed to
// the bundles' lookup before the module loads; the image's copy, which must
// outlive the run, is returned. When there is none to be had this says which
// and why; the module then says its own word at its first draw and waves the
// cloth bare (or carries its own picture).
std::unique_ptr<XScreenSaverImage> UseUsersPicture(const CommandLine& options) {
  if (!options.picture.empty()) {
    const Result<std::string> picture = ChoosePicture(options.picture, PickAtRandom);
    if (!picture) ReportError(picture.error());
    NSBundle::usePictureInstead(picture ? *picture : UnusablePicture(options.picture));
    return nullptr;
  }
  if (!options.xscreensaverImage) return nullptr;
  Result<std::unique_ptr<XScreenSaverImage>> fetched = XScreenSaverImage::fetch(options);
  if (!fetched) {
    if (!StopRequested()) {  // a stop meanwhile ends the run anyway
      Report("no picture from XScreenSaver's image settings, so the flag carries its own: %s",
             fetched.error().message().c_str());
    }
    return nullptr;
  }
  NSBundle::usePictureInstead((*fetched)->path());
  return std::move(*fetched);
}

int Run(int argc, char** argv) {
  const Environment env = ReadEnvironment();
  Result<CommandLine> parsed = ParseOptions(argc, argv, env);
  if (!parsed) {
    return Fail(parsed.error(), 2);
  }
  CommandLine& options = *parsed;
  if (options.help || options.version) {
    // Asked for the text, the caller must know when it did not get it whole
    // (a closed standard output is /dev/null by now).
    const bool closed = StandardOutputWasClosed();
    const bool written =
        !closed &&
        std::fputs(options.help ? UsageText().c_str() : VersionText().c_str(), stdout) >= 0 &&
        std::fflush(stdout) == 0;
    if (!written || std::ferror(stdout) != 0) {
      const char* why = std::strerror(closed ? EBADF : errno != 0 ? errno : EIO);
      return Fail(Error(std::string("cannot write the ") + (options.help ? "help" : "version") +
                        " to standard output: " + why),
                  1);
    }
    return 0;
  }
  if (options.addToXScreenSaver) {
    const Result<std::string> added = AddBrisaltoToXScreenSaver(std::getenv("HOME"));
    if (!added) {
      return Fail(added.error(), 1);
    }
    (void)std::fputs(added->c_str(), stdout);
    return 0;
  }
  if (const Result<void> display = CheckDisplayEnvironment(options, env); !display) {
    return Fail(display.error(), 1);
  }
  if (const Result<void> descriptors = CheckFreeDescriptors(); !descriptors) {
    return Fail(descriptors.error(), 1);
  }
  if (const Result<void> signals = InstallStopSignals(); !signals) {
    return Fail(signals.error(), 1);
  }
  KeepDriverCacheOutOfOthersFolders();
  const Result<std::string> bundlePath =
      options.bundlePath.empty() ? DefaultBundlePath() : Result<std::string>(options.bundlePath);
  if (!bundlePath) {
    return Fail(bundlePath.error(), 1);
  }
  // Kept for the run: the module reads the engine's copy of XScreenSaver's
  // image at its first draw.
  const std::unique_ptr<XScreenSaverImage> xscreensaverImage = UseUsersPicture(options);
  options.bundlePath = *bundlePath;
  const Result<std::unique_ptr<SaverModule>> saver = SaverModule::load(*bundlePath);
  if (!saver) {
    return Fail(saver.error(), 1);
  }
  return RunFrames(options, **saver);
}

int RunCatching(int argc, char** argv) {
  try {
    return Run(argc, argv);
  } catch (const std::bad_alloc&) {
    return Fail(Error("out of memory"), 1);
  } catch (const std::exception& e) {
    return Fail(Error(e.what()), 1);
  } catch (...) {
    return Fail(Error("unexpected error"), 1);
  }
}

}  // namespace

// Everything Run made is gone by the time it returns: the view, the display,
// the module. An error keeps its exit code even when a stop came first.
int main(int argc, char** argv) {
  // A file-size limit is a failed write that gets its line, in every mode
  // (--add-to-xscreensaver writes before the stop signals are set up).
  (void)std::signal(SIGXFSZ, SIG_IGN);
  if (!OpenStandardStreams()) {
    return 1;
  }
  const int code = RunCatching(argc, argv);
  if (code == 0) {
    EndByStopSignal();
  }
  return code;
}
