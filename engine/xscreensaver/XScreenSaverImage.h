// --xscreensaver-image: the flag carries the picture XScreenSaver's own image
// settings give (a random file from the user's image folder, or the grabbed
// desktop), fetched through XScreenSaver's helper xscreensaver-getimage as
// its image display modes fetch theirs: the helper draws it on a pixmap of
// the engine's (and says on the window which part it drew on), and the
// engine hands the module a copy of that part. xscreensaver-getimage names
// no file the module could read instead: it prints nothing, and leaves only
// a title on the window. main fetches it once, before the module loads, when
// --picture is not given; the first frame waits for it (under the daemon
// about 20 ms for the desktop, 60 ms for a file of the folder).
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "engine/options/CommandLine.h"
#include "platform/framework/foundation/Result.h"

// The folder of XScreenSaver's programs the helper is run from: fixed when
// the engine is built, never looked up in $PATH.
std::string XScreenSaverHelperFolder();

class XScreenSaverImage {
 public:
  // The helper's longest run: beyond it, it is ended and the flag keeps its
  // own picture.
  static constexpr std::chrono::milliseconds kHelperTime{2000};

  // For the window options draw on (XScreenSaver's, a --window-id, else an
  // unmapped one of the engine's as large as the screen, which the helper
  // may map to grab the desktop around it). An error says why there is none.
  static Result<std::unique_ptr<XScreenSaverImage>> fetch(const CommandLine& options);
  ~XScreenSaverImage();
  XScreenSaverImage(const XScreenSaverImage&) = delete;
  XScreenSaverImage& operator=(const XScreenSaverImage&) = delete;

  // The engine's copy of the picture drawn, a binary PPM in a file of this
  // process's alone, with no name in any folder: reached by its descriptor's
  // name in /proc/self/fd, gone when this goes (or the process ends).
  [[nodiscard]] const std::string& path() const { return _path; }

 private:
  explicit XScreenSaverImage(int copy);
  int _copy;
  std::string _path;
};
