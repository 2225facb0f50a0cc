// A private X server for display tests: Xvfb on a free display number
// picked at random (told ready by -displayfd), started by the constructor
// and stopped by the destructor. Tests that need a display own one, per
// suite or per test.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <set>
#include <string>

#include "platform/display/RgbaImage.h"

struct _XDisplay;  // Xlib's Display

class XvfbServer {
 public:
  explicit XvfbServer(int width = 1600, int height = 1200);
  XvfbServer(const XvfbServer&) = delete;
  XvfbServer& operator=(const XvfbServer&) = delete;
  ~XvfbServer();

  // False, with the reason in error(), when the server did not start.
  [[nodiscard]] bool ok() const { return !_display.empty(); }
  [[nodiscard]] const std::string& error() const { return _error; }
  // ":N", for DISPLAY or XOpenDisplay.
  [[nodiscard]] const std::string& display() const { return _display; }
  // Kills the server at once, as a crash would, and reaps it.
  void kill();
  // Stops the server as SIGSTOP does (it answers nobody until resumed), and
  // lets it go on again. The destructor resumes it first.
  void pause();
  void resume();

 private:
  pid_t _pid = -1;
  std::string _display;
  std::string _error;
};

// The top-level windows (children of the root) on the connection's screen,
// to show that a program made none of its own.
std::set<unsigned long> TopLevelWindows(_XDisplay* dpy);

// The program's own top-level window (titled "Brisalto"), or 0: now, or
// once it appears within the limit.
unsigned long BrisaltoWindow(_XDisplay* dpy);
unsigned long AwaitBrisaltoWindow(_XDisplay* dpy, std::chrono::milliseconds limit);

// The window's top-left width x height pixels as the server holds them, as
// opaque RGBA with the top row first; empty when they cannot be had.
RgbaImage GrabWindow(_XDisplay* dpy, unsigned long window, int width, int height);

// A mapped 320 x 240 window of the test's own on the server, left there
// after the test's connection closes, for the program to draw into; 0 when
// the server cannot be reached.
unsigned long LeaveWindow(const XvfbServer& server);

// From now on, a failed GrabWindow (a capture racing the program mapping,
// resizing or closing its window) is no error: the caller tries again. Any
// other X error stays fatal.
void TolerateFailedGrabs();
