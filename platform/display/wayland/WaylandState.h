// What the Wayland backend knows between calls: the connection, the
// compositor's globals, its outputs and seats, the surfaces drawn on
// (targets) and EGL. Private to platform/display/wayland/: the listeners in
// its .cpp files fill it in while the connection dispatches, and
// WaylandBackend turns it into the window loop's events afterwards.
#pragma once

#include <EGL/egl.h>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/display/wayland/WaylandBackend.h"

struct xdg_wm_base;
struct xdg_surface;
struct xdg_toplevel;
struct zwlr_layer_shell_v1;
struct zwlr_layer_surface_v1;

namespace wayland {

struct State;

// One wl_output and what it last said about itself.
struct Output {
  State* state = nullptr;
  std::uint32_t name = 0;  // the registry's name for the global
  std::uint32_t version = 0;
  wl_output* proxy = nullptr;
  int scale = 1;      // integer buffer scale
  int modeWidth = 0;  // current mode, in pixels
  int modeHeight = 0;
  std::string outputName;  // the compositor's name for it (version 4), such as "DP-1"
  bool described = false;  // a first "done" has arrived
  bool covered = false;    // a layer was made for it
  bool removed = false;    // the global went away; released once its target is gone

  Output() = default;
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;
  ~Output();
};

// One surface the frames go to: the own window, or the layer (screen saver
// or wallpaper) of one output.
struct Target {
  State* state = nullptr;
  TargetId id = 0;
  wl_surface* surface = nullptr;
  xdg_surface* xdgSurface = nullptr;  // own window
  xdg_toplevel* toplevel = nullptr;
  zwlr_layer_surface_v1* layer = nullptr;  // screen-saver or wallpaper layer
  Output* output = nullptr;                // the layer's output
  std::vector<wl_output*> entered;         // outputs the window is shown on

  // Surface-local size the compositor configured (0: ours to choose) and
  // the size and scale the view has.
  int configuredWidth = 0;
  int configuredHeight = 0;
  int width = 0;
  int height = 0;
  int scale = 1;
  bool configured = false;  // a configure was acknowledged: drawing may start
  bool announced = false;   // the loop has a view for it
  bool exposed = false;
  bool closed = false;           // the compositor will show it no more
  wl_callback* frame = nullptr;  // a frame callback not yet done
  bool hasSurface = false;       // a GL surface draws to it
  bool committed = false;        // a frame went to the compositor

  Target() = default;
  Target(const Target&) = delete;
  Target& operator=(const Target&) = delete;
  ~Target();

  [[nodiscard]] int pixelWidth() const { return width * scale; }
  [[nodiscard]] int pixelHeight() const { return height * scale; }
};

// A seat's keyboard and pointer, as far as ending the saver needs them.
struct Seat {
  State* state = nullptr;
  std::uint32_t name = 0;
  wl_seat* proxy = nullptr;
  wl_keyboard* keyboard = nullptr;
  wl_pointer* pointer = nullptr;
  xkb_keymap* keymap = nullptr;
  xkb_state* keys = nullptr;
  bool keyboardFocus = false;         // one of our surfaces has the keyboard
  wl_callback* focusCheck = nullptr;  // a round trip asked while it had not
  bool pointerInside = false;
  wl_fixed_t pointerX = 0;  // where the pointer entered or last was
  wl_fixed_t pointerY = 0;

  Seat() = default;
  Seat(const Seat&) = delete;
  Seat& operator=(const Seat&) = delete;
  ~Seat();
};

struct Egl {
  EGLDisplay display = EGL_NO_DISPLAY;
  EGLConfig config = nullptr;
  bool opaqueConfig = false;  // no alpha channel: the compositor shows it opaque
};

struct State {
  WaylandTarget target;
  std::string displayName;  // for messages
  wl_display* display = nullptr;
  wl_registry* registry = nullptr;
  wl_compositor* compositor = nullptr;
  std::uint32_t compositorVersion = 0;
  xdg_wm_base* wmBase = nullptr;
  zwlr_layer_shell_v1* layerShell = nullptr;
  xkb_context* xkb = nullptr;
  std::vector<std::unique_ptr<Output>> outputs;
  std::vector<std::unique_ptr<Seat>> seats;
  std::vector<std::unique_ptr<Target>> targets;
  TargetId nextId = 0;
  TargetId selected = -1;
  Egl egl;
  bool quit = false;
  int lostErrno = 0;  // set when reading or writing the connection failed

  State() = default;
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  ~State();

  [[nodiscard]] Target* find(TargetId id) const;
  [[nodiscard]] Output* outputOf(const wl_output* proxy) const;
};

// Registry: binds the globals the backend uses and follows outputs and
// seats coming and going.
void ListenToRegistry(State& state);
// Outputs whose global went away, once no target is shown on them any more.
void ReleaseRemovedOutputs(State& state);

// Whether frames go to one layer surface per output (the screen saver's
// overlays, the wallpaper's backgrounds), or to the own window.
inline bool IsLayered(const State& state) {
  return state.target.placement == Placement::kScreenSaver ||
         state.target.placement == Placement::kBackground;
}
inline bool IsScreenSaver(const State& state) {
  return state.target.placement == Placement::kScreenSaver;
}

// Targets: the own window, or one layer surface per output.
Target& CreateWindowTarget(State& state);
Target& CreateLayerTarget(State& state, Output& output);
// Layer surfaces for outputs that have described themselves and have none
// yet (of the wallpaper's one output, when it has one).
void CoverNewOutputs(State& state);
// Asks for a frame callback, to be sent with the next commit.
void RequestFrame(Target& target);

// Input that ends the saver: keys, and on the layer also pointer motion and buttons.
void ListenToSeat(Seat& seat);
// The screen saver ends when, once it has committed a frame, a seat's
// keyboard is with another client and still is after a round trip: the
// compositor gives an exclusive overlay the keyboard unless something is
// above it or holds the input (a screen locker).
void CheckKeyboardFocus(State& state);

// EGL on the connection: display, config; the window loop's GL surfaces.
Result<void> StartEgl(State& state);
void StopEgl(State& state);
Result<std::unique_ptr<GLSurface>> CreateEglSurface(State& state, Target& target);

}  // namespace wayland
