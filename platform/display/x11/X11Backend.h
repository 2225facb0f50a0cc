// The display backend on a real X server: GLX contexts drawing into one X
// window, either its own top-level window, an existing window (XScreenSaver's
// preview) or the (virtual) root. The engine's window loop opens it, installs
// it, and between frames waits on it and pumps its events. X has one target
// and no frame requests: the target wants a frame whenever it can be seen (a
// window given or the root always), and the pump says when the own window is
// hidden or shown again.
#pragma once

#include <ctime>
#include <memory>
#include <string>

#include "platform/display/Backend.h"
#include "platform/display/Placement.h"
#include "platform/display/x11/X11Options.h"
#include "platform/framework/foundation/Geometry.h"
#include "platform/framework/foundation/Result.h"

// Which window the frames go to.
struct X11Target {
  Placement placement = Placement::kOwnWindow;
  // kExistingWindow: the window; kScreenSaver: the window standing in for the
  // root (XSCREENSAVER_WINDOW), or 0 for the virtual root.
  unsigned long windowId = 0;
  bool fullscreen = false;  // kOwnWindow only: covers the screen
  int width = 1280;         // kOwnWindow's size when not full screen
  int height = 720;
  // kOwnWindow when not full screen: the size is the user's (-geometry,
  // --size); the window manager is told, with options.place.
  bool sizeGiven = false;
  X11Options options;  // kOwnWindow only: its visual and place (open takes the display)
  // kExistingWindow, kScreenSaver: a window that is not there when it is looked
  // at ends the run as one destroyed later does (the first pump quits), not
  // with an error. Under XScreenSaver, which tears a window down while its
  // display mode starts when a dismissal is quick, that is normal.
  bool missingWindowQuits = false;
  // Called once with the target's size after connecting (one surface).
  BeforeDriverLoads beforeDriverLoads;
  // How the backend tells what it learns between calls: an X error nobody
  // asked about, or a connection lost where no call can return it, just
  // before that ends the process (exit code 1). Null: the message alone on
  // standard error.
  void (*report)(const Error& error) = nullptr;
};

class X11Backend final : public Backend {
 public:
  // Connects to displayName (null: $DISPLAY) and prepares the target; the
  // own window is created and mapped, an existing one only watched. An
  // error naming the display when it cannot, or when the server has not
  // answered within a few seconds (every call on the server until the
  // first frame is presented shares them).
  static Result<std::unique_ptr<X11Backend>> open(const X11Target& target,
                                                  const char* displayName = nullptr);
  ~X11Backend() override;

  // A GLX context on the target window; an error naming the X error when
  // the server refuses one.
  Result<std::unique_ptr<GLSurface>> createSurface() override;

  // The one target: surfaces always go to it.
  void selectTarget(TargetId /*target*/) override {}
  [[nodiscard]] bool wantsFrame(TargetId /*target*/) const override { return shown(); }
  void waitForEvents(const timespec* timeout, int wakeFd) override;
  // The first pump announces the window. The target window gone (destroyed,
  // or found gone as it was drawn) is a quit; a lost connection is an error
  // naming the display, from this pump on.
  Result<void> pumpEvents(WindowEvents& events) override;

  // The target window's size. X11 sizes are already pixels, so the
  // backing scale is always 1.
  [[nodiscard]] NSSize windowSize() const;
  [[nodiscard]] unsigned long window() const;
  [[nodiscard]] bool ownsWindow() const;
  // False while the own window cannot be seen: not mapped yet, unmapped or
  // iconified, or its drawing wholly covered. Always true for a window
  // given or the root, which are drawn whenever they exist.
  [[nodiscard]] bool shown() const;

  struct State;

 private:
  explicit X11Backend(std::unique_ptr<State> state);
  std::unique_ptr<State> _x;
  bool _announced = false;
  bool _shown = true;  // as the loop was last told
};
