#include "engine/options/Backends.h"

#include <algorithm>

namespace {

bool WaylandOffered(const Environment& env) {
  return HasText(env.waylandDisplay) || env.waylandSocket;
}

bool X11Offered(const Environment& env) { return HasText(env.display); }

// A compositor wins over DISPLAY, which Xwayland sets beside it.
constexpr BackendRow kRows[] = {
    {.id = Backend::X11,
     .name = "x11",
     .display = true,
     .existingWindows = true,
     .displayOption = true,
     .offered = X11Offered,
     .rank = 1},
    {.id = Backend::Wayland,
     .name = "wayland",
     .display = true,
     .existingWindows = false,
     .displayOption = false,
     .offered = WaylandOffered,
     .rank = 0},
    {.id = Backend::Headless,
     .name = "headless",
     .display = false,
     .existingWindows = false,
     .displayOption = false,
     .offered = nullptr,
     .rank = 2},
};

}  // namespace

std::span<const BackendRow> BackendRows() { return kRows; }

const BackendRow& BackendRowOf(Backend id) {
  const auto* found = std::find_if(std::begin(kRows), std::end(kRows),
                                   [id](const BackendRow& r) { return r.id == id; });
  return found != std::end(kRows) ? *found : kRows[std::size(kRows) - 1];
}
