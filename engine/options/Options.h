// The engine's options that every backend reads: the mode, the backend, the
// size, the frames, the picture. Each display backend's own options are a
// block of its own beside these (CommandLine.h), so no backend type is here.
#pragma once

#include <chrono>
#include <optional>
#include <string>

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
enum class BackendId {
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
  BackendId backend = BackendId::Automatic;  // after parsing: Headless exactly when mode is
  int width = kDefaultWidth;
  int height = kDefaultHeight;
  bool sizeGiven = false;  // by --size or --geometry: the user's, for the window manager
  int frames = kDefaultFrames;
  bool framesGiven = false;  // in a window: stop after that many frames
  std::string output = "out";
  bool outputIsFile = false;  // a path ending in .png keeps only the last frame
  bool preview = false;
  bool fast = false;
  bool fullscreen = false;
  bool fps = false;  // the frame rate on screen, a pacing summary at exit
  std::optional<std::chrono::microseconds> delay;  // --delay; none: the view's own interval
  std::string picture;             // --picture: a file or a folder; empty: the bundle's own
  bool xscreensaverImage = false;  // XScreenSaver's image settings give it, unless --picture
  std::string bundlePath;          // empty: the bundle installed beside the program
  unsigned long windowId = 0;      // WindowId: the target; Root: 0 means the real root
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

// The text of --help (written from the option table) and --version.
std::string UsageText();
std::string VersionText();
