// The compositor's globals: what the backend binds, and outputs and seats
// that come and go while it runs.
#include <algorithm>
#include <cstring>

#include "platform/display/wayland/WaylandState.h"
#include "wlr-layer-shell-unstable-v1-client-protocol.h"
#include "xdg-shell-client-protocol.h"

namespace wayland {
namespace {

// The versions this backend is written against; a compositor may offer less.
constexpr std::uint32_t kCompositorVersion = 4;  // set_buffer_scale
constexpr std::uint32_t kWmBaseVersion = 3;
constexpr std::uint32_t kLayerShellVersion = 4;
constexpr std::uint32_t kOutputVersion = 4;  // scale, done, release, name
// Keyboards and pointers inherit the version of their seat, so raising this also lets newer events
// reach their listeners, which need a handler for each one.
constexpr std::uint32_t kSeatVersion = 5;

// Takes the lower of the two versions: asking for more than was offered is a protocol error that
// ends the connection, and asking for more than this code knows brings events its listeners have
// no slot for. A seat offered at 9 is bound at 5, one offered at 3 stays at 3.
template <typename T>
T* Bind(wl_registry* registry, std::uint32_t name, const wl_interface& interface,
        std::uint32_t offered, std::uint32_t wanted) {
  return static_cast<T*>(wl_registry_bind(registry, name, &interface, std::min(offered, wanted)));
}

// Answered during dispatch, so a loop that stops dispatching also stops answering, and the
// compositor may then treat the window as hung.
void WmBasePing(void* /*data*/, xdg_wm_base* wmBase, std::uint32_t serial) {
  xdg_wm_base_pong(wmBase, serial);
}
const xdg_wm_base_listener kWmBaseListener{WmBasePing};

void OutputGeometry(void*, wl_output*, std::int32_t, std::int32_t, std::int32_t, std::int32_t,
                    std::int32_t, const char*, const char*, std::int32_t) {}
void OutputMode(void* data, wl_output*, std::uint32_t flags, std::int32_t width,
                std::int32_t height, std::int32_t /*refresh*/) {
  auto* output = static_cast<Output*>(data);
  // A compositor may list modes that are not in use; only the current one may set the size.
  if ((flags & WL_OUTPUT_MODE_CURRENT) == 0) return;
  output->modeWidth = width;
  output->modeHeight = height;
}
void OutputDone(void* data, wl_output*) { static_cast<Output*>(data)->described = true; }
void OutputScale(void* data, wl_output*, std::int32_t factor) {
  // Kept at 1 or more because pixel sizes are products with a scale: a 0 would make them empty.
  static_cast<Output*>(data)->scale = std::max(1, factor);
}
void OutputName(void* data, wl_output*, const char* name) {
  static_cast<Output*>(data)->outputName = name != nullptr ? name : "";
}
void OutputDescription(void*, wl_output*, const char*) {}
const wl_output_listener kOutputListener{OutputGeometry, OutputMode, OutputDone,
                                         OutputScale,    OutputName, OutputDescription};

// The output lives on the heap because the listener and the targets keep its plain address, which
// must survive the vector growing.
void AddOutput(State& state, std::uint32_t name, std::uint32_t version) {
  auto output = std::make_unique<Output>();
  output->state = &state;
  output->name = name;
  // The same minimum that Bind takes, kept so that the destructor knows which requests the proxy
  // understands.
  output->version = std::min(version, kOutputVersion);
  output->proxy =
      Bind<wl_output>(state.registry, name, wl_output_interface, version, kOutputVersion);
  wl_output_add_listener(output->proxy, &kOutputListener, output.get());
  state.outputs.push_back(std::move(output));
}

void AddSeat(State& state, std::uint32_t name, std::uint32_t version) {
  auto seat = std::make_unique<Seat>();
  seat->state = &state;
  seat->name = name;
  seat->proxy = Bind<wl_seat>(state.registry, name, wl_seat_interface, version, kSeatVersion);
  ListenToSeat(*seat);
  state.seats.push_back(std::move(seat));
}

void Global(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
            std::uint32_t version) {
  State& state = *static_cast<State*>(data);
  // The registry announces interfaces as text, so they are matched by content; one that matches
  // nothing here is left unbound and its pointer in the state stays null.
  const auto is = [interface](const wl_interface& known) {
    return std::strcmp(interface, known.name) == 0;
  };
  if (is(wl_compositor_interface)) {
    state.compositorVersion = std::min(version, kCompositorVersion);
    state.compositor =
        Bind<wl_compositor>(registry, name, wl_compositor_interface, version, kCompositorVersion);
  } else if (is(xdg_wm_base_interface)) {
    state.wmBase =
        Bind<xdg_wm_base>(registry, name, xdg_wm_base_interface, version, kWmBaseVersion);
    xdg_wm_base_add_listener(state.wmBase, &kWmBaseListener, &state);
  } else if (is(zwlr_layer_shell_v1_interface)) {
    state.layerShell = Bind<zwlr_layer_shell_v1>(registry, name, zwlr_layer_shell_v1_interface,
                                                 version, kLayerShellVersion);
  } else if (is(wl_output_interface)) {
    AddOutput(state, name, version);
  } else if (is(wl_seat_interface)) {
    AddSeat(state, name, version);
  }
}

// An output's layer surface is closed by the compositor too; marking it
// here covers compositors that only remove the global. The output itself
// is released once its target is gone.
void GlobalRemove(void* data, wl_registry* /*registry*/, std::uint32_t name) {
  State& state = *static_cast<State*>(data);
  for (const auto& output : state.outputs) {
    if (output->name != name) continue;
    output->removed = true;
    for (const auto& target : state.targets) {
      // A target without an output never matches, so it stays open whichever output goes.
      if (target->output == output.get()) target->closed = true;
    }
  }
  // Erasing runs the seat's destructor, which also drops its keyboard, pointer and pending focus
  // check, whose listeners hold the seat's address.
  std::erase_if(state.seats, [name](const auto& seat) { return seat->name == name; });
}

const wl_registry_listener kRegistryListener{Global, GlobalRemove};

}  // namespace

Output::~Output() {
  if (proxy == nullptr) return;
  // The release request tells the compositor too; an older proxy can only be destroyed on this
  // side.
  if (version >= WL_OUTPUT_RELEASE_SINCE_VERSION) {
    wl_output_release(proxy);
  } else {
    wl_output_destroy(proxy);
  }
}

// Nothing is bound yet on return: globals arrive when the connection is dispatched, and the
// outputs and seats bound then describe themselves in later events still.
void ListenToRegistry(State& state) {
  state.registry = wl_display_get_registry(state.display);
  wl_registry_add_listener(state.registry, &kRegistryListener, &state);
}

void ReleaseRemovedOutputs(State& state) {
  std::erase_if(state.outputs, [&state](const auto& output) {
    if (!output->removed) return false;
    for (const auto& target : state.targets) {
      if (target->output == output.get()) return false;
      // The window's list holds bare proxies, so this one must leave it before the erased output's
      // destructor frees it.
      std::erase(target->entered, output->proxy);
    }
    return true;
  });
}

}  // namespace wayland
