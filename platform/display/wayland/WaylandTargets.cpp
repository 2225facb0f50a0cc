// The surfaces frames go to and their roles: an xdg-shell toplevel of our
// own, or a layer-shell surface covering one output: the screen saver's on
// the overlay layer, above everything, the wallpaper's on the background
// layer, below every window. Their listeners record
// what the compositor asked (sizes, closing, frames); WaylandBackend's pump
// passes it on to the window loop.
#include <algorithm>

#include "platform/display/wayland/WaylandState.h"
#include "wlr-layer-shell-unstable-v1-client-protocol.h"
#include "xdg-shell-client-protocol.h"

namespace wayland {
namespace {

constexpr const char* kTitle = "Brisalto";
constexpr const char* kAppId = "brisalto";

// The window is shown where it entered; its scale follows those outputs.
void SurfaceEnter(void* data, wl_surface* /*surface*/, wl_output* output) {
  auto* target = static_cast<Target*>(data);
  if (std::ranges::find(target->entered, output) == target->entered.end()) {
    target->entered.push_back(output);
  }
}
void SurfaceLeave(void* data, wl_surface* /*surface*/, wl_output* output) {
  std::erase(static_cast<Target*>(data)->entered, output);
}
const wl_surface_listener kSurfaceListener{SurfaceEnter, SurfaceLeave};

// Acknowledged at once: the pump resizes the view before the next frame is
// drawn, so the next commit already answers it.
void XdgSurfaceConfigure(void* data, xdg_surface* surface, std::uint32_t serial) {
  auto* target = static_cast<Target*>(data);
  xdg_surface_ack_configure(surface, serial);
  target->configured = true;
  target->exposed = true;
}
const xdg_surface_listener kXdgSurfaceListener{XdgSurfaceConfigure};

void ToplevelConfigure(void* data, xdg_toplevel* /*toplevel*/, std::int32_t width,
                       std::int32_t height, wl_array* /*states*/) {
  auto* target = static_cast<Target*>(data);
  target->configuredWidth = std::max(0, width);
  target->configuredHeight = std::max(0, height);
}
void ToplevelClose(void* data, xdg_toplevel* /*toplevel*/) {
  static_cast<Target*>(data)->state->quit = true;
}
void ToplevelBounds(void*, xdg_toplevel*, std::int32_t, std::int32_t) {}
void ToplevelCapabilities(void*, xdg_toplevel*, wl_array*) {}
const xdg_toplevel_listener kToplevelListener{ToplevelConfigure, ToplevelClose, ToplevelBounds,
                                              ToplevelCapabilities};

void LayerConfigure(void* data, zwlr_layer_surface_v1* layer, std::uint32_t serial,
                    std::uint32_t width, std::uint32_t height) {
  auto* target = static_cast<Target*>(data);
  zwlr_layer_surface_v1_ack_configure(layer, serial);
  target->configuredWidth = static_cast<int>(width);
  target->configuredHeight = static_cast<int>(height);
  target->configured = true;
  target->exposed = true;
}
void LayerClosed(void* data, zwlr_layer_surface_v1* /*layer*/) {
  static_cast<Target*>(data)->closed = true;
}
const zwlr_layer_surface_v1_listener kLayerListener{LayerConfigure, LayerClosed};

void FrameDone(void* data, wl_callback* callback, std::uint32_t /*time*/) {
  auto* target = static_cast<Target*>(data);
  if (target->frame == callback) target->frame = nullptr;
  wl_callback_destroy(callback);
}
const wl_callback_listener kFrameListener{FrameDone};

Target& NewTarget(State& state) {
  auto target = std::make_unique<Target>();
  target->state = &state;
  target->id = state.nextId++;
  target->surface = wl_compositor_create_surface(state.compositor);
  wl_surface_add_listener(target->surface, &kSurfaceListener, target.get());
  state.targets.push_back(std::move(target));
  return *state.targets.back();
}

}  // namespace

Target::~Target() {
  if (frame != nullptr) wl_callback_destroy(frame);
  if (layer != nullptr) zwlr_layer_surface_v1_destroy(layer);
  if (toplevel != nullptr) xdg_toplevel_destroy(toplevel);
  if (xdgSurface != nullptr) xdg_surface_destroy(xdgSurface);
  if (surface != nullptr) wl_surface_destroy(surface);
}

Target& CreateWindowTarget(State& state) {
  Target& target = NewTarget(state);
  target.xdgSurface = xdg_wm_base_get_xdg_surface(state.wmBase, target.surface);
  xdg_surface_add_listener(target.xdgSurface, &kXdgSurfaceListener, &target);
  target.toplevel = xdg_surface_get_toplevel(target.xdgSurface);
  xdg_toplevel_add_listener(target.toplevel, &kToplevelListener, &target);
  xdg_toplevel_set_title(target.toplevel, kTitle);
  xdg_toplevel_set_app_id(target.toplevel, kAppId);
  if (state.target.fullscreen) xdg_toplevel_set_fullscreen(target.toplevel, nullptr);
  wl_surface_commit(target.surface);  // no buffer yet: asks for the first configure
  return target;
}

// Anchored to every edge with size 0: the compositor gives it the whole
// output, under or over panels alike (exclusive zone -1); the screen saver
// with the keyboard, the wallpaper without.
Target& CreateLayerTarget(State& state, Output& output) {
  Target& target = NewTarget(state);
  target.output = &output;
  const bool saver = IsScreenSaver(state);
  target.layer = zwlr_layer_shell_v1_get_layer_surface(
      state.layerShell, target.surface, output.proxy,
      saver ? ZWLR_LAYER_SHELL_V1_LAYER_OVERLAY : ZWLR_LAYER_SHELL_V1_LAYER_BACKGROUND, kAppId);
  zwlr_layer_surface_v1_add_listener(target.layer, &kLayerListener, &target);
  zwlr_layer_surface_v1_set_size(target.layer, 0, 0);
  zwlr_layer_surface_v1_set_anchor(
      target.layer, ZWLR_LAYER_SURFACE_V1_ANCHOR_TOP | ZWLR_LAYER_SURFACE_V1_ANCHOR_BOTTOM |
                        ZWLR_LAYER_SURFACE_V1_ANCHOR_LEFT | ZWLR_LAYER_SURFACE_V1_ANCHOR_RIGHT);
  zwlr_layer_surface_v1_set_exclusive_zone(target.layer, -1);
  zwlr_layer_surface_v1_set_keyboard_interactivity(
      target.layer, saver ? ZWLR_LAYER_SURFACE_V1_KEYBOARD_INTERACTIVITY_EXCLUSIVE
                          : ZWLR_LAYER_SURFACE_V1_KEYBOARD_INTERACTIVITY_NONE);
  wl_surface_commit(target.surface);
  return target;
}

// Once each: a layer the compositor closed on an output that stays is not
// opened again. A compositor that names no outputs has every one covered.
void CoverNewOutputs(State& state) {
  const std::string& only = state.target.options.onlyOutput;
  for (const auto& output : state.outputs) {
    if (!output->described || output->removed || output->covered) continue;
    if (!only.empty() && !output->outputName.empty() && output->outputName != only) continue;
    output->covered = true;
    CreateLayerTarget(state, *output);
  }
}

// Before the next frame of a screen-saver layer the compositor has had one
// to show, and has given the keyboard to whichever surface it puts on top.
void RequestFrame(Target& target) {
  if (target.layer != nullptr && target.committed && IsScreenSaver(*target.state)) {
    CheckKeyboardFocus(*target.state);
  }
  target.committed = true;
  if (target.frame != nullptr) wl_callback_destroy(target.frame);
  target.frame = wl_surface_frame(target.surface);
  wl_callback_add_listener(target.frame, &kFrameListener, &target);
}

}  // namespace wayland
