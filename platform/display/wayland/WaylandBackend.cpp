#include "platform/display/wayland/WaylandBackend.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "platform/display/StartDeadline.h"
#include "platform/display/wayland/WaylandState.h"
#include "platform/framework/foundation/OutsideText.h"
#include "wlr-layer-shell-unstable-v1-client-protocol.h"
#include "xdg-shell-client-protocol.h"

namespace wayland {

State::~State() {
  StopEgl(*this);
  targets.clear();
  seats.clear();
  outputs.clear();
  if (layerShell != nullptr) {
    if (zwlr_layer_shell_v1_get_version(layerShell) >= ZWLR_LAYER_SHELL_V1_DESTROY_SINCE_VERSION) {
      zwlr_layer_shell_v1_destroy(layerShell);
    } else {
      wl_proxy_destroy(reinterpret_cast<wl_proxy*>(layerShell));
    }
  }
  if (wmBase != nullptr) xdg_wm_base_destroy(wmBase);
  if (compositor != nullptr) wl_compositor_destroy(compositor);
  if (registry != nullptr) wl_registry_destroy(registry);
  if (display != nullptr) wl_display_disconnect(display);
  if (xkb != nullptr) xkb_context_unref(xkb);
}

Target* State::find(TargetId id) const {
  const auto found = std::ranges::find_if(targets, [id](const auto& t) { return t->id == id; });
  return found != targets.end() ? found->get() : nullptr;
}

Output* State::outputOf(const wl_output* proxy) const {
  const auto found =
      std::ranges::find_if(outputs, [proxy](const auto& o) { return o->proxy == proxy; });
  return found != outputs.end() ? found->get() : nullptr;
}

namespace {

// What went wrong with the connection, as one line.
Error ConnectionError(const State& state) {
  const int code = wl_display_get_error(state.display);
  if (code == EPROTO) {
    const wl_interface* interface = nullptr;
    std::uint32_t id = 0;
    const std::uint32_t error = wl_display_get_protocol_error(state.display, &interface, &id);
    return Error("Wayland protocol error on " +
                 std::string(interface != nullptr ? interface->name : "an unknown object") +
                 " (code " + std::to_string(error) + ") from display " + Quoted(state.displayName));
  }
  return Error("lost the connection to Wayland display " + Quoted(state.displayName));
}

Error Missing(const State& state, const std::string& what) {
  return Error("Wayland display " + Quoted(state.displayName) + " has no " + what);
}

// The largest of the window's outputs, 1 before it is shown anywhere; a
// layer has its own output's.
int WantedScale(const State& state, const Target& target) {
  if (state.compositorVersion < WL_SURFACE_SET_BUFFER_SCALE_SINCE_VERSION) return 1;
  if (target.output != nullptr) return target.output->scale;
  int scale = 1;
  for (wl_output* proxy : target.entered) {
    if (const Output* output = state.outputOf(proxy)) scale = std::max(scale, output->scale);
  }
  return scale;
}

// The configured surface size, or when the compositor leaves it to us the
// size asked for (a window) or the output's (a layer).
void WantedSize(const State& state, const Target& target, int& width, int& height) {
  width = target.configuredWidth;
  height = target.configuredHeight;
  const Output* output = target.output;
  if (width <= 0) {
    width = output != nullptr ? output->modeWidth / output->scale : state.target.width;
  }
  if (height <= 0) {
    height = output != nullptr ? output->modeHeight / output->scale : state.target.height;
  }
  width = std::max(width, 1);
  height = std::max(height, 1);
}

// The whole surface is opaque: compositors need not draw what is below it.
void MarkOpaque(const State& state, const Target& target) {
  wl_region* region = wl_compositor_create_region(state.compositor);
  wl_region_add(region, 0, 0, target.width, target.height);
  wl_surface_set_opaque_region(target.surface, region);
  wl_region_destroy(region);
}

// Takes the wanted size and scale; true when they changed.
bool Follow(State& state, Target& target) {
  int width = 0;
  int height = 0;
  WantedSize(state, target, width, height);
  const int scale = WantedScale(state, target);
  if (target.announced && width == target.width && height == target.height &&
      scale == target.scale) {
    return false;
  }
  target.width = width;
  target.height = height;
  if (scale != target.scale || !target.announced) {
    target.scale = scale;
    if (state.compositorVersion >= WL_SURFACE_SET_BUFFER_SCALE_SINCE_VERSION) {
      wl_surface_set_buffer_scale(target.surface, scale);
    }
  }
  MarkOpaque(state, target);
  return true;
}

NSSize Pixels(const Target& target) {
  return {static_cast<float>(target.pixelWidth()), static_cast<float>(target.pixelHeight())};
}

// What is drawn each frame: the largest surface's size and how many there are.
struct FrameSurfaces {
  int width = 0;
  int height = 0;
  int count = 1;
};

FrameSurfaces SurfacesPerFrame(const State& state) {
  if (!IsLayered(state) && !state.target.fullscreen) {
    return {state.target.width, state.target.height, 1};
  }
  FrameSurfaces largest;
  for (const auto& output : state.outputs) {
    const long long pixels = static_cast<long long>(output->modeWidth) * output->modeHeight;
    if (pixels > static_cast<long long>(largest.width) * largest.height) {
      largest.width = output->modeWidth;
      largest.height = output->modeHeight;
    }
  }
  if (IsLayered(state)) largest.count = std::max(static_cast<int>(state.outputs.size()), 1);
  return largest;
}

// How long the compositor has to answer each of the start's round trips.
using start_deadline::kAnswerSeconds;

Error NotAnswered(const State& state) {
  return Error("Wayland display " + Quoted(state.displayName) + " did not answer within " +
               std::to_string(kAnswerSeconds) + " s");
}

void OnSyncDone(void* data, wl_callback* /*callback*/, std::uint32_t /*serial*/) {
  *static_cast<bool*>(data) = true;
}
const wl_callback_listener kSyncListener = {OnSyncDone};

// One wait of the round trip for the socket, within deadline: true when
// it went on (read, or interrupted), false once the deadline has passed.
// A read that fails leaves the error in the connection.
bool ReadWithin(wl_display* display, std::chrono::steady_clock::time_point deadline) {
  if (wl_display_prepare_read(display) != 0) return true;  // events queued: dispatch them first
  short wanted = POLLIN;
  if (wl_display_flush(display) < 0 && errno == EAGAIN) wanted |= POLLOUT;
  const auto left = deadline - std::chrono::steady_clock::now();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(left).count();
  if (ms <= 0) {
    wl_display_cancel_read(display);
    return false;
  }
  pollfd connection{wl_display_get_fd(display), wanted, 0};
  if (poll(&connection, 1, static_cast<int>(ms)) > 0 &&
      (connection.revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
    wl_display_read_events(display);
  } else {
    wl_display_cancel_read(display);
  }
  return true;
}

// wl_display_roundtrip waits for the answer for ever: a socket that accepts
// and then says nothing, or sends half a message, would hold the start for
// good, deaf to a stop. This one gives the compositor a few seconds.
Result<void> Roundtrip(State& state) {
  wl_display* display = state.display;
  bool done = false;
  wl_callback* sync = wl_display_sync(display);
  wl_callback_add_listener(sync, &kSyncListener, &done);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kAnswerSeconds);
  bool inTime = true;
  while (!done && inTime && wl_display_dispatch_pending(display) >= 0 &&
         wl_display_get_error(display) == 0 && !done) {
    inTime = ReadWithin(display, deadline);
  }
  wl_callback_destroy(sync);
  if (done) return {};
  return inTime ? ConnectionError(state) : NotAnswered(state);
}

// The EGL library's round trips (eglInitialize asks the compositor for its
// globals, on a queue of its own, and would wait for ever) get the time
// the backend's own get.
Result<void> StartEglWithin(State& state) {
  start_deadline::Begin(wl_display_get_fd(state.display));
  Result<void> started;
  {
    const start_deadline::Wait wait;
    started = StartEgl(state);
  }
  start_deadline::End();
  if (!started && start_deadline::Late()) return NotAnswered(state);
  return started;
}

// libwayland prints what it cannot read from the socket itself, without
// the program's name, before the call fails; the failure is the one line
// said (the backend reports nothing itself).
void DropLibraryLine(const char* /*format*/, va_list /*args*/) {}

Result<void> Connect(State& state, const char* displayName) {
  wl_log_set_handler_client(DropLibraryLine);
  // libwayland takes a connection handed over in WAYLAND_SOCKET before any name.
  const char* handed = displayName == nullptr ? std::getenv("WAYLAND_SOCKET") : nullptr;
  const char* named = displayName != nullptr ? displayName : std::getenv("WAYLAND_DISPLAY");
  state.displayName = handed != nullptr && handed[0] != '\0'
                          ? "WAYLAND_SOCKET=" + std::string(handed)
                      : named != nullptr && named[0] != '\0' ? named
                                                             : "wayland-0";
  state.display = wl_display_connect(displayName);
  if (state.display == nullptr) {
    return Error("cannot connect to Wayland display " + Quoted(state.displayName) + ": " +
                 std::strerror(errno != 0 ? errno : ENOENT));
  }
  state.xkb = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
  ListenToRegistry(state);
  // The globals, then what the outputs and seats say about themselves.
  if (Result<void> bound = Roundtrip(state); !bound) return bound;
  return Roundtrip(state);
}

Result<void> CheckGlobals(const State& state) {
  if (state.compositor == nullptr) return Missing(state, "compositor (wl_compositor)");
  if (IsLayered(state) && state.layerShell == nullptr) {
    return Missing(state, std::string("layer shell (zwlr_layer_shell_v1), which ") +
                              (IsScreenSaver(state) ? "--root" : "--wallpaper") + " needs");
  }
  if (!IsLayered(state) && state.wmBase == nullptr) {
    return Missing(state, "xdg-shell (xdg_wm_base), which a window needs");
  }
  return {};
}

}  // namespace
}  // namespace wayland

using wayland::State;
using wayland::Target;

Result<std::unique_ptr<WaylandBackend>> WaylandBackend::open(const WaylandTarget& target,
                                                             const char* displayName) {
  auto state = std::make_unique<State>();
  state->target = target;
  if (Result<void> connected = wayland::Connect(*state, displayName); !connected) {
    return connected.error();
  }
  if (Result<void> complete = wayland::CheckGlobals(*state); !complete) return complete.error();
  if (target.beforeDriverLoads) {
    const wayland::FrameSurfaces drawn = wayland::SurfacesPerFrame(*state);
    if (Result<void> prepared = target.beforeDriverLoads(drawn.width, drawn.height, drawn.count);
        !prepared) {
      return prepared.error();
    }
  }
  if (Result<void> egl = wayland::StartEglWithin(*state); !egl) return egl.error();
  if (wayland::IsLayered(*state)) {
    wayland::CoverNewOutputs(*state);
  } else {
    wayland::CreateWindowTarget(*state);
  }
  // The first configure of each surface, so that the first pump has them.
  if (Result<void> configured = wayland::Roundtrip(*state); !configured) return configured.error();
  return std::unique_ptr<WaylandBackend>(new WaylandBackend(std::move(state)));
}

WaylandBackend::WaylandBackend(std::unique_ptr<State> state) : _state(std::move(state)) {}

WaylandBackend::~WaylandBackend() = default;

Result<std::unique_ptr<GLSurface>> WaylandBackend::createSurface() {
  Target* target = _state->find(_state->selected);
  if (target == nullptr) return Error("Wayland: no surface to draw on");
  return wayland::CreateEglSurface(*_state, *target);
}

void WaylandBackend::selectTarget(TargetId target) { _state->selected = target; }

bool WaylandBackend::wantsFrame(TargetId target) const {
  const Target* shown = _state->find(target);
  return shown != nullptr && shown->announced && !shown->closed && shown->frame == nullptr;
}

// Reads the socket only when nothing is queued already: events that the
// EGL library's own reads queued for us are dispatched by the next pump.
void WaylandBackend::waitForEvents(const timespec* timeout, int wakeFd) {
  wl_display* display = _state->display;
  if (_state->lostErrno != 0 || wl_display_prepare_read(display) != 0) return;
  short wanted = POLLIN;
  if (wl_display_flush(display) < 0) {
    if (errno != EAGAIN) {
      _state->lostErrno = errno;
      wl_display_cancel_read(display);
      return;
    }
    wanted |= POLLOUT;  // the rest is sent by the next wait
  }
  pollfd fds[2] = {{wl_display_get_fd(display), wanted, 0}, {wakeFd, POLLIN, 0}};
  // EINTR is fine too: the caller looks at what woke it next.
  ppoll(fds, wakeFd < 0 ? 1 : 2, timeout, nullptr);
  if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) == 0) {
    wl_display_cancel_read(display);
    return;
  }
  if (wl_display_read_events(display) < 0) _state->lostErrno = errno != 0 ? errno : EPIPE;
}

Result<void> WaylandBackend::pumpEvents(WindowEvents& events) {
  State& state = *_state;
  if (state.lostErrno != 0 || wl_display_dispatch_pending(state.display) < 0 ||
      wl_display_get_error(state.display) != 0) {
    return wayland::ConnectionError(state);
  }
  deliver(events);
  if (wl_display_flush(state.display) < 0 && errno != EAGAIN) {
    state.lostErrno = errno;
    return wayland::ConnectionError(state);
  }
  return {};
}

// Targets in the order they were made: gone ones leave (their views first),
// new ones are announced, the others resized and exposed as asked.
void WaylandBackend::deliver(WindowEvents& events) {
  State& state = *_state;
  if (wayland::IsLayered(state)) wayland::CoverNewOutputs(state);
  for (const auto& owned : state.targets) {
    Target& target = *owned;
    if (target.closed) {
      if (target.announced) events.targetGone(target.id);
      target.announced = false;
      continue;
    }
    if (!target.configured) continue;
    const bool wasAnnounced = target.announced;
    const bool changed = wayland::Follow(state, target);
    if (!wasAnnounced) {
      target.announced = true;
      target.exposed = false;
      selectTarget(target.id);
      events.targetAppeared(target.id, wayland::Pixels(target));
      continue;
    }
    if (changed) events.targetResized(target.id, wayland::Pixels(target));
    if (target.exposed) events.targetExposed(target.id);
    target.exposed = false;
  }
  std::erase_if(state.targets, [](const auto& t) { return t->closed && !t->hasSurface; });
  wayland::ReleaseRemovedOutputs(state);
  if (state.quit) events.quitRequested();
}
