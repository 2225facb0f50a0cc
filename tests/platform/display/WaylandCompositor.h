// A private headless Wayland compositor for display tests, with a runtime
// directory of its own: weston (pixman renderer, screenshots allowed) as
// whoever runs the test, or sway (pixman, no input devices) as an ordinary
// user: sway refuses root, so under root it runs as "nobody", and so do the
// clients the test starts on it. Started by the constructor, stopped by the
// destructor; a test owns one per suite or per test, as with XvfbServer.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/display/RgbaImage.h"

class Subprocess;

class WaylandCompositor {
 public:
  enum class Kind { kWeston, kSway };
  struct Settings {
    Kind kind = Kind::kWeston;
    int width = 640;  // every output's mode
    int height = 480;
    std::string westonShell = "desktop-shell.so";  // weston only
    // sway only: the background client (swaybg) showing kBackground; without
    // it nothing is on the background layer but what the test's client puts.
    bool swaybg = true;
  };
  // The background every test compositor shows where no client draws.
  static constexpr std::uint8_t kBackground[3] = {255, 0, 255};

  explicit WaylandCompositor(const Settings& settings);
  WaylandCompositor(const WaylandCompositor&) = delete;
  WaylandCompositor& operator=(const WaylandCompositor&) = delete;
  ~WaylandCompositor();

  // False, with the reason in error(), when it did not start.
  [[nodiscard]] bool ok() const { return _error.empty(); }
  [[nodiscard]] const std::string& error() const { return _error; }
  // WAYLAND_DISPLAY, a socket name inside the runtime directory.
  [[nodiscard]] const std::string& socket() const { return _socket; }
  // The socket's full path, for a client in the test's own process.
  [[nodiscard]] std::string socketPath() const { return _runtime + "/" + _socket; }
  // What a client of this compositor needs in its environment.
  [[nodiscard]] std::vector<std::string> environment() const;
  // The command line that runs argv as the compositor's user.
  [[nodiscard]] std::vector<std::string> asUser(const std::vector<std::string>& argv) const;
  // A path to the file or folder at path that the compositor's user can
  // read: path itself, or (when that user is another) a copy at the same
  // place in a tree of its own, made once per path.
  std::string reachable(const std::string& path);

  // Runs a client to its end as the compositor's user; its exit code (-1
  // when it did not end within limit), with what it printed in *output.
  int run(const std::vector<std::string>& argv, std::string* output = nullptr,
          std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
  // Starts a client as the compositor's user and leaves it running; it is
  // killed when the returned process is dropped.
  [[nodiscard]] std::unique_ptr<Subprocess> launch(const std::vector<std::string>& argv) const;
  // sway: a keyboard on the seat while the returned client runs (a virtual
  // one, from wtype waiting an hour): a headless sway has none of its own.
  [[nodiscard]] std::unique_ptr<Subprocess> keyboard() const;
  // sway: a command through swaymsg; true when sway took it.
  bool swaymsg(const std::string& command) const;
  // The names of the outputs (sway), in the compositor's order.
  [[nodiscard]] std::vector<std::string> outputs() const;
  // The compositor's picture: one output's (sway; grim) or the whole
  // screen's (weston; its screenshooter). Empty when it cannot be had.
  [[nodiscard]] RgbaImage screenshot(const std::string& output = {}) const;

  // Kills the compositor at once, as a crash would, and reaps it.
  void kill();
  // Stops the compositor as SIGSTOP does (it answers nobody until resumed),
  // and lets it go on again. The destructor resumes it first.
  void pause();
  void resume();

 private:
  bool dropsPrivileges() const { return _uid >= 0; }
  void startWeston(const Settings& settings);
  void startSway(const Settings& settings);
  bool waitUntilReady();
  void shareLeakSuppressions();
  [[nodiscard]] bool shellFadedIn() const;

  Kind _kind;
  Settings _settings;
  std::unique_ptr<Subprocess> _process;
  int _uid = -1;  // the user it runs as when not the test's own
  int _gid = -1;
  std::string _runtime;  // XDG_RUNTIME_DIR
  std::string _cache;    // XDG_CACHE_HOME of the other user's clients
  std::string _socket;
  std::string _swaySocket;
  std::string _log;
  std::string _error;
  std::string _leakOptions;  // LSAN_OPTIONS for the other user's clients
  std::vector<std::pair<std::string, std::string>> _copies;
};

// A file's pixels as RGBA, or an empty image.
RgbaImage ReadPicture(const std::string& path);
