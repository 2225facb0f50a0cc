/*
 * Keeps the constant table of backends and the parsers for X11's own options. A row's offered
 * function is asked with the Environment, and rank settles which offered row an automatic choice
 * takes; headless has no such function. OptionRows joins the X11 option rows to the general ones,
 * and their functions write into state.options.x11 or give back an Error.
 */
#include "engine/options/Backends.h"

#include <algorithm>
#include <iterator>
#include <string>

#include "platform/framework/foundation/OutsideText.h"

namespace {

// ReadEnvironment sets waylandSocket only when WAYLAND_DISPLAY is unset or empty, so each half
// covers what the other leaves out.
bool WaylandOffered(const Environment& env) {
  return HasText(env.waylandDisplay) || env.waylandSocket;
}

bool X11Offered(const Environment& env) { return HasText(env.display); }

Result<void> ApplyDisplay(OptionState& state, std::string_view value) {
  if (value.empty()) {
    return Error("--display needs the name of an X display, such as :0");
  }
  state.options.x11.display = std::string(value);
  return {};
}

// The X visual classes by name, in the order of their numbers.
constexpr std::string_view kVisualClasses[] = {"staticgray",  "grayscale", "staticcolor",
                                               "pseudocolor", "truecolor", "directcolor"};

// What XScreenSaver's hacks take: default, best, GL, color, gray (or grey),
// mono, a class name in any case, or a visual id in decimal or 0x hex.
bool ParseVisual(std::string_view text, X11Visual& visual) {
  using Kind = X11Visual::Kind;
  const std::string name = LowerCase(text);
  // Starts afresh, so a second --visual keeps no class, depth or id from the first.
  visual = X11Visual{};
  visual.spelled = std::string(text);
  if (name == "gl" || name == "color") return true;
  if (name == "default" || name == "best") {
    visual.kind = name == "best" ? Kind::kBest : Kind::kDefault;
    return true;
  }
  visual.kind = Kind::kClass;
  if (name == "gray" || name == "grey" || name == "mono") {
    visual.classes = 1u << 0 | 1u << 1;  // StaticGray, GrayScale
    visual.depth = name == "mono" ? 1 : 0;
    return true;
  }
  for (unsigned c = 0; c < std::size(kVisualClasses); ++c) {
    if (name == kVisualClasses[c]) {
      // Bit c stands for class number c: truecolor is at index 4, so classes becomes 16, while the
      // gray pair above is bits 0 and 1, or 3.
      visual.classes = 1u << c;
      return true;
    }
  }
  // No name matched, so the text must be a number: 0x21 gives id 33, while 0 or an unknown word
  // fails and becomes ApplyVisual's error.
  visual.kind = Kind::kId;
  return ParseWindowId(text, visual.id);
}

Result<void> ApplyVisual(OptionState& state, std::string_view value) {
  if (!ParseVisual(value, state.options.x11.visual)) {
    return Error("bad --visual " + Quoted(value) +
                 ": expected default, best, GL, a visual class such as TrueColor, or a visual id");
  }
  return {};
}

// X11's own: they fill CommandLine::x11.
constexpr OptionRow kX11Options[] = {
    {"display", "DISPLAY", OptionGroup::kDisplay, "the X display to draw on (default: $DISPLAY)",
     ApplyDisplay},
    {"visual", "VISUAL", OptionGroup::kDisplay,
     "the visual of the X window of its own: default, best, GL, a class such as "
     "TrueColor, or a visual id",
     ApplyVisual},
};

// A compositor wins over DISPLAY, which Xwayland sets beside it.
constexpr BackendRow kRows[] = {
    {.id = BackendId::X11,
     .name = "x11",
     .display = true,
     .existingWindows = true,
     .displayOption = true,
     .offered = X11Offered,
     .rank = 1,
     .options = kX11Options},
    {.id = BackendId::Wayland,
     .name = "wayland",
     .display = true,
     .existingWindows = false,
     .displayOption = false,
     .offered = WaylandOffered,
     .rank = 0,
     .options = {}},
    {.id = BackendId::Headless,
     .name = "headless",
     .display = false,
     .existingWindows = false,
     .displayOption = false,
     .offered = nullptr,
     .rank = 2,
     .options = {}},
};

}  // namespace

std::span<const BackendRow> BackendRows() { return kRows; }

const BackendRow& BackendRowOf(BackendId id) {
  const auto* found = std::find_if(std::begin(kRows), std::end(kRows),
                                   [id](const BackendRow& r) { return r.id == id; });
  // An id without a row falls back to the last row, so headless must stay last in kRows.
  return found != std::end(kRows) ? *found : kRows[std::size(kRows) - 1];
}
