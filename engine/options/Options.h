// The engine's command line: a pure parser from arguments and the
// environment variables that matter to the options the frame loop uses. main
// calls it once, then checks the environment a display mode needs; neither
// prints anything or touches anything but its result.
#pragma once

#include <chrono>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/display/WindowPlace.h"
#include "platform/display/x11/X11Visual.h"
#include "platform/foundation/Result.h"

// Where the frames go.
enum class RunMode {
  Headless,   // image files, no display
  Window,     // a window of the engine's own (full screen with --fullscreen)
  Root,       // the root window, or the one XSCREENSAVER_WINDOW names
  Wallpaper,  // the background below every window, on every output (Wayland)
  WindowId,   // an existing window someone else created
};

// The display backend that draws: chosen from the options and the
// environment unless --backend names one; each has a row in Backends.h.
enum class Backend {
  Automatic,  // only while parsing
  Headless,
  X11,
  Wayland,
};

struct Options {
  static constexpr int kDefaultWidth = 1280;
  static constexpr int kDefaultHeight = 720;
  static constexpr int kDefaultFrames = 90;
  static constexpr int kMaxSide = 16384;
  static constexpr int kMaxFrames = 1000000;
  static constexpr long long kMaxDelayMicroseconds = 3600LL * 1000 * 1000;

  RunMode mode = RunMode::Headless;
  Backend backend = Backend::Automatic;  // after parsing: Headless exactly when mode is
  int width = kDefaultWidth;
  int height = kDefaultHeight;
  bool sizeGiven = false;            // by --size or --geometry: the user's, for the window manager
  std::optional<WindowPlace> place;  // --geometry's +X+Y; none: the window manager chooses
  int frames = kDefaultFrames;
  bool framesGiven = false;  // in a window: stop after that many frames
  std::string output = "out";
  bool outputIsFile = false;  // a path ending in .png keeps only the last frame
  bool preview = false;
  bool fast = false;
  bool fullscreen = false;
  bool fps = false;         // the frame rate on screen, a pacing summary at exit
  std::string displayName;  // --display; empty: $DISPLAY
  X11Visual visual;         // --visual: the own X window's
  std::optional<std::chrono::microseconds> delay;  // --delay; none: the view's own interval
  std::string picture;             // --picture: a file or a folder; empty: the bundle's own
  bool xscreensaverImage = false;  // XScreenSaver's image settings give it, unless --picture
  std::string bundlePath;          // empty: the bundle installed beside the program
  unsigned long windowId = 0;      // WindowId: the target; Root: 0 means the real root
  std::string onlyOutput;          // Wallpaper: the one output a host gives; empty: every output
  // XSCREENSAVER_WINDOW is set: XScreenSaver runs the program, and may tear
  // down the window it gave while the program starts.
  bool underXScreenSaver = false;
  bool help = false;
  bool version = false;
  bool addToXScreenSaver = false;  // put Brisalto on the user's XScreenSaver list, then exit
};

// What the parser needs from the environment, looked up by the caller.
struct Environment {
  const char* display = nullptr;             // DISPLAY
  const char* xscreensaverWindow = nullptr;  // XSCREENSAVER_WINDOW
  const char* waylandDisplay = nullptr;      // WAYLAND_DISPLAY
  bool waylandSocket = false;  // a compositor's socket (or WAYLAND_SOCKET) without WAYLAND_DISPLAY
  const char* hostOutput = nullptr;  // SWAYLOCK_PLUGIN_OUTPUT_NAME: a lock hosting a wallpaper
};

// Whether a variable of the environment says something: set and not empty.
inline bool HasText(const char* value) { return value != nullptr && value[0] != '\0'; }

// args excludes the program name. An error is a usage error (exit code 2);
// it ends with a pointer to --help. The environment (and --display) decides
// the default mode and the backend, not whether a display mode can run. The
// options every XScreenSaver hack takes are accepted too: --display,
// --visual, --delay and the X toolkit's --geometry do what they say, the
// rest (--install, --mono, --pair, --name and the like) change nothing here.
// The options themselves, and --help's text, are rows of OptionTable.cpp.
Result<Options> ParseOptions(std::span<const std::string_view> args, const Environment& env);
Result<Options> ParseOptions(int argc, const char* const* argv, const Environment& env);

// What a display mode needs from the environment: a display of some kind,
// DISPLAY (or --display) for X11, and for --root on X11 the window
// XSCREENSAVER_WINDOW names, if it names one, into options.windowId.
// Nothing for headless or Wayland (connecting tells). An error here is a
// runtime error (exit code 1), not a usage error.
Result<void> CheckDisplayEnvironment(Options& options, const Environment& env);

// The text of --help (written from the option table) and --version.
std::string UsageText();
std::string VersionText();
