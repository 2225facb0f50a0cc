// --xscreensaver-image: the flag carries the picture XScreenSaver's own image
// settings give (a random file from the user's image folder, or the grabbed
// desktop), fetched through XScreenSaver's helper xscreensaver-getimage as
// its image display modes fetch theirs: the helper draws on a pixmap of the
// engine's and names the file it chose, if any. main fetches it once, before
// the module loads, when --picture is not given.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "engine/Options.h"
#include "platform/foundation/Result.h"

// The folder of XScreenSaver's programs the helper is run from: fixed when
// the engine is built, never looked up in $PATH.
std::string XScreenSaverHelperFolder();

class XScreenSaverImage {
 public:
  // The helper's longest run: beyond it, it is ended and the flag keeps its
  // own picture.
  static constexpr std::chrono::milliseconds kHelperTime{2000};

  // For the window options draw on (XScreenSaver's, a --window-id, else the
  // root window of the X display). An error says why there is none.
  static Result<std::unique_ptr<XScreenSaverImage>> fetch(const Options& options);
  ~XScreenSaverImage();
  XScreenSaverImage(const XScreenSaverImage&) = delete;
  XScreenSaverImage& operator=(const XScreenSaverImage&) = delete;

  // The picture file: the one the helper chose, or the engine's copy of
  // what it drew (a grabbed desktop), removed when this goes.
  [[nodiscard]] const std::string& path() const { return _path; }

 private:
  XScreenSaverImage(std::string path, bool copy) : _path(std::move(path)), _copy(copy) {}
  std::string _path;
  bool _copy = false;
};
