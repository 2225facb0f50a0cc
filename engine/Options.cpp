#include "engine/Options.h"

#include <vector>

#include "engine/OptionTable.h"

#include "platform/foundation/OutsideText.h"

#ifndef BRISALTO_VERSION
// Must be a string literal, since VersionText joins it to its neighbours by literal concatenation.
#define BRISALTO_VERSION "unknown"
#endif

namespace {

using State = OptionState;

constexpr BackendName kBackendNames[] = {
    {"x11", Backend::X11}, {"wayland", Backend::Wayland}, {"headless", Backend::Headless}};

// ParseOptions wraps ApplyOne's errors with this, so the rules return plain errors and the hint
// appears once.
Error UsageError(const std::string& what) { return Error(what + " (see 'brisalto --help')"); }

// An option is "-name", "--name", "-name=value" or "--name=value"; the X
// toolkit's "+rv" and "+synchronous" are names of their own.
struct Token {
  // The three views point into the argument itself and are valid only as long as its text is.
  std::string_view spelled;  // as the user wrote it, without any "=value"
  std::string_view name;
  std::string_view value;
  bool hasValue = false;
};

// "--size=640x480" gives spelled "--size", name "size" and value "640x480". False means the
// argument is no option at all: it lacks a leading dash or plus, or has no name, as with "-", "--"
// or "--=x".
bool SplitOption(std::string_view arg, Token& token) {
  if (arg.size() < 2 || (arg[0] != '-' && arg[0] != '+')) {
    return false;
  }
  // A plus counts as part of the name, so "+rv" is looked up with it and stays distinct from
  // "-rv".
  const std::size_t dashes = arg[0] == '+' ? 0 : arg[1] == '-' ? 2 : 1;
  // Only the first equals sign splits, so "--xrm=a=b" has the value "a=b". Without one, equals is
  // npos and the substr below takes the whole argument.
  const auto equals = arg.find('=');
  token.spelled = arg.substr(0, equals);
  token.name = token.spelled.substr(dashes);
  // Kept apart from value because "--output=" does have a value, an empty one: the rule then
  // judges it, and the next argument is not taken instead.
  token.hasValue = equals != std::string_view::npos;
  if (token.hasValue) {
    token.value = arg.substr(equals + 1);
  }
  return !token.name.empty();
}

// Applies one option, taking its value from the next argument when needed.
Result<void> ApplyOne(State& state, std::span<const std::string_view> args, std::size_t& i) {
  Token token;
  if (!SplitOption(args[i], token)) {
    return Error("unexpected argument " + Quoted(args[i]));
  }
  const OptionRow* rule = FindOptionRow(token.name);
  if (rule == nullptr) {
    return Error("unknown option " + Quoted(token.spelled));
  }
  const std::string name = OptionSpelled(*rule);
  if (rule->value.empty()) {
    if (token.hasValue) {
      return Error("option " + name + " takes no value");
    }
    return rule->apply(state, {});
  }
  if (!token.hasValue) {
    if (i + 1 >= args.size()) {
      return Error("option " + name + " needs a value (" + std::string(rule->value) + ")");
    }
    token.value = args[++i];
  }
  return rule->apply(state, token.value);
}

// The options naming a place to draw that were given, in a fixed order.
std::vector<std::string_view> PlacesGiven(const State& state) {
  const PlacesAsked& p = state.places;
  std::vector<std::string_view> given;
  if (p.headless) {
    given.push_back("--headless");
  }
  if (p.output && !p.headless) {
    given.push_back("--output");
  }
  if (p.window) {
    given.push_back(state.options.fullscreen ? "--fullscreen" : "--window");
  }
  // XScreenSaver's settings start every preview with both: the window wins.
  if (p.root && !p.windowId) {
    given.push_back("--root");
  }
  if (p.windowId) {
    given.push_back("--window-id");
  }
  return given;
}

// An environment variable set to nothing counts as unset.
bool HasText(const char* value) { return value != nullptr && value[0] != '\0'; }

// The option that asked for this display mode. Without a display a display
// mode is only ever chosen by one (or by --backend: a window, then).
std::string_view ModeOption(const Options& options) {
  // CheckDisplayEnvironment has returned for headless runs before it asks, so the default case
  // stands for a window.
  switch (options.mode) {
    case RunMode::Root:
      return "--root";
    case RunMode::WindowId:
      return "--window-id";
    default:
      return options.fullscreen ? "--fullscreen" : "--window";
  }
}

bool WaylandPresent(const Environment& env) {
  return HasText(env.waylandDisplay) || env.waylandSocket;
}

std::string BackendOption(Backend backend) {
  for (const BackendName& name : kBackendNames) {
    if (name.backend == backend) return "--backend " + std::string(name.name);
  }
  return {};
}

// A display mode's backend: --backend when given; X11 for an X window
// (--window-id, --display, --root on the window XSCREENSAVER_WINDOW names);
// otherwise Wayland when a compositor is there, X11 when an X display is;
// Automatic when neither.
Backend ChooseBackend(const Options& options, const Environment& env) {
  if (options.backend != Backend::Automatic) return options.backend;
  // Reads options.mode, so ChooseMode must have set it before calling.
  const bool xScreenSaverWindow = options.mode == RunMode::Root && HasText(env.xscreensaverWindow);
  if (options.mode == RunMode::WindowId || xScreenSaverWindow || !options.displayName.empty()) {
    return Backend::X11;
  }
  // Wayland comes first when both kinds of display are there, as in a Wayland session that also
  // sets DISPLAY for X programs.
  if (WaylandPresent(env)) return Backend::Wayland;
  if (HasText(env.display)) return Backend::X11;
  // Reached when a display mode was asked for with nothing to draw on; CheckDisplayEnvironment
  // turns this into an error.
  return Backend::Automatic;
}

// A backend named with --backend must be able to draw what was asked.
Result<void> CheckBackendFits(const State& state, const std::vector<std::string_view>& given) {
  const Backend backend = state.options.backend;
  const bool headlessAsked = state.places.headless || state.places.output;
  const bool displayAsked = !given.empty() && !headlessAsked;
  if ((backend == Backend::Headless && displayAsked) ||
      ((backend == Backend::X11 || backend == Backend::Wayland) && headlessAsked)) {
    return UsageError(std::string(given[0]) + " and " + BackendOption(backend) +
                      " cannot be combined");
  }
  if (state.places.windowId && backend == Backend::Wayland) {
    return UsageError("--window-id and --backend wayland cannot be combined");
  }
  return {};
}

// Headless with --headless, --output or --backend headless, or when there is
// no display of either kind and neither a window nor a backend was asked
// for; otherwise one of the display modes, on the backend ChooseBackend picks.
Result<Options> ChooseMode(State& state, const Environment& env) {
  if (state.options.fullscreen) {
    state.places.window = true;
  }
  const auto given = PlacesGiven(state);
  if (given.size() > 1) {
    return UsageError(std::string(given[0]) + " and " + std::string(given[1]) +
                      " cannot be combined");
  }
  if (const Result<void> fits = CheckBackendFits(state, given); !fits) return fits.error();
  const PlacesAsked& p = state.places;
  Options& options = state.options;
  const bool noDisplay =
      !HasText(env.display) && options.displayName.empty() && !WaylandPresent(env);
  const bool headless = p.headless || p.output || options.backend == Backend::Headless ||
                        (given.empty() && options.backend == Backend::Automatic && noDisplay);
  options.mode = headless     ? RunMode::Headless
                 : p.windowId ? RunMode::WindowId
                 : p.root     ? RunMode::Root
                              : RunMode::Window;
  options.backend = headless ? Backend::Headless : ChooseBackend(options, env);
  // A window shows frames as the display takes them; not waiting is --delay 0 there.
  if (options.fast && !headless) {
    return UsageError(
        "--fast is for headless runs only (in a window, --delay 0 draws as fast as the display "
        "takes the frames)");
  }
  return options;
}

}  // namespace

std::span<const BackendName> BackendNames() { return kBackendNames; }

Result<Options> ParseOptions(std::span<const std::string_view> args, const Environment& env) {
  State state;
  // ApplyOne may advance i by one more when it takes the next argument as a value.
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (const Result<void> applied = ApplyOne(state, args, i); !applied) {
      return UsageError(applied.error().message());
    }
  }
  // These skip ChooseMode, so clashing placements go unreported beside --help, and mode and
  // backend are not worked out. An unknown option or bad value is still an error, even after
  // --help, because the loop has run first.
  if (state.options.help || state.options.version || state.options.addToXScreenSaver) {
    return state.options;
  }
  return ChooseMode(state, env);
}

// Options is taken by reference because the --root case fills in windowId.
Result<void> CheckDisplayEnvironment(Options& options, const Environment& env) {
  if (options.mode == RunMode::Headless || options.help || options.version ||
      options.backend == Backend::Wayland) {
    return {};
  }
  // Still Automatic after ChooseBackend, so neither kind of display was found.
  if (options.backend == Backend::Automatic) {
    return Error(std::string(ModeOption(options)) +
                 " needs an X display or a Wayland compositor, and neither DISPLAY nor " +
                 "WAYLAND_DISPLAY is set");
  }
  // What is left is X11, which can have been chosen without any display, for example by --backend
  // x11 or --window-id.
  if (!HasText(env.display) && options.displayName.empty()) {
    return Error(std::string(ModeOption(options)) +
                 " needs an X display, and neither DISPLAY nor --display is set");
  }
  if (options.mode == RunMode::Root) {
    // Zero stands for the root window, and stays when XSCREENSAVER_WINDOW is unset or empty. A
    // variable that has text but no valid id is an error instead of a fall back to the root
    // window.
    options.windowId = 0;
    if (HasText(env.xscreensaverWindow) &&
        !ParseWindowId(env.xscreensaverWindow, options.windowId)) {
      return Error("XSCREENSAVER_WINDOW is not a window id: " + Quoted(env.xscreensaverWindow));
    }
  }
  return {};
}

Result<Options> ParseOptions(int argc, const char* const* argv, const Environment& env) {
  std::vector<std::string_view> args;
  // Starts at 1 to skip the program's name. The views borrow argv's text, and the rules that keep
  // text make a std::string of it.
  for (int i = 1; i < argc; ++i) {
    args.emplace_back(argv[i]);
  }
  return ParseOptions(args, env);
}

std::string VersionText() { return "brisalto " BRISALTO_VERSION "\n"; }
