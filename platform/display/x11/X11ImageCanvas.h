// A pixmap on an X display for an outside program to draw a picture on
// (XScreenSaver's xscreensaver-getimage draws the user's chosen image or the
// grabbed desktop on the pixmap it is given), then read back. The engine
// makes one, on a connection of its own, before the first frame.
#pragma once

#include <memory>
#include <string>

#include "platform/display/RgbaImage.h"
#include "platform/framework/foundation/Result.h"

class X11ImageCanvas {
 public:
  // A pixmap of the size and depth of window (0: the screen's root) on
  // displayName (empty: $DISPLAY); made and known to the server on return.
  // Connected as the display backend is: the same deadline for the server's
  // answers, and a lost connection one line through report and exit code 1.
  static Result<std::unique_ptr<X11ImageCanvas>> open(const std::string& displayName,
                                                      unsigned long window,
                                                      void (*report)(const Error& error));
  ~X11ImageCanvas();
  X11ImageCanvas(const X11ImageCanvas&) = delete;
  X11ImageCanvas& operator=(const X11ImageCanvas&) = delete;

  [[nodiscard]] unsigned long window() const { return _window; }
  [[nodiscard]] unsigned long pixmap() const { return _pixmap; }
  // The picture drawn on the pixmap, RGBA with the top row first: the part
  // the helper says it drew on (the window's _SCREENSAVER_IMAGE_GEOMETRY,
  // which open() clears), else all of it. An error for a grabbed desktop
  // all black, as a preview's over an empty desktop is: no picture to show.
  Result<RgbaImage> read();

 private:
  struct Area {
    int x, y, width, height;
  };
  [[nodiscard]] Area drawnArea() const;
  [[nodiscard]] bool drewDesktop() const;
  struct Connection;
  X11ImageCanvas(std::unique_ptr<Connection> connection, unsigned long window, unsigned long pixmap,
                 int width, int height);

  std::unique_ptr<Connection> _connection;
  unsigned long _window = 0;
  unsigned long _pixmap = 0;
  int _width = 0;
  int _height = 0;
};
