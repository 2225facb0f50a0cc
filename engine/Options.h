// The engine's command line: a pure parser from arguments and the two
// environment variables that matter to the options the runners use. main
// calls it once, then checks the environment a display mode needs; neither
// prints anything or touches anything but its result.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "platform/foundation/Result.h"

// Where the frames go.
enum class RunMode {
  Headless,  // image files, no display
  Window,    // a window of the engine's own (full screen with --fullscreen)
  Root,      // the root window, or the one XSCREENSAVER_WINDOW names
  WindowId,  // an existing window someone else created
};

struct Options {
  static constexpr int kDefaultWidth = 1280;
  static constexpr int kDefaultHeight = 720;
  static constexpr int kDefaultFrames = 90;
  static constexpr int kMaxSide = 16384;
  static constexpr int kMaxFrames = 1000000;

  RunMode mode = RunMode::Headless;
  int width = kDefaultWidth;
  int height = kDefaultHeight;
  int frames = kDefaultFrames;
  bool framesGiven = false;  // in a window: stop after that many frames
  std::string output = "out";
  bool outputIsFile = false;  // a path ending in .png keeps only the last frame
  bool preview = false;
  bool fast = false;
  bool fullscreen = false;
  bool fps = false;
  std::string bundlePath;      // empty: the bundle installed beside the program
  unsigned long windowId = 0;  // WindowId: the target; Root: 0 means the real root
  bool help = false;
  bool version = false;
  bool addToXScreenSaver = false;  // put Brisalto on the user's XScreenSaver list, then exit
};

// What the parser needs from the environment, looked up by the caller.
struct Environment {
  const char* display = nullptr;             // DISPLAY
  const char* xscreensaverWindow = nullptr;  // XSCREENSAVER_WINDOW
};

// args excludes the program name. An error is a usage error (exit code 2);
// it ends with a pointer to --help. DISPLAY only decides the default mode.
Result<Options> ParseOptions(std::span<const std::string_view> args, const Environment& env);
Result<Options> ParseOptions(int argc, const char* const* argv, const Environment& env);

// What a display mode needs from the environment: DISPLAY set, and for
// --root the window XSCREENSAVER_WINDOW names, if it names one, into
// options.windowId. Nothing for headless. An error here is a runtime error
// (exit code 1), not a usage error.
Result<void> CheckDisplayEnvironment(Options& options, const Environment& env);

// The text of --help and --version.
std::string UsageText();
std::string VersionText();
