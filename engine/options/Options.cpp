#include "engine/options/CommandLine.h"

#include <algorithm>
#include <vector>

#include "engine/options/Backends.h"
#include "engine/options/OptionTable.h"

#include "platform/framework/foundation/OutsideText.h"

#ifndef BRISALTO_VERSION
#define BRISALTO_VERSION "unknown"
#endif

namespace {

using State = OptionState;

Error UsageError(const std::string& what) { return Error(what + " (see 'brisalto --help')"); }

// An option is "-name", "--name", "-name=value" or "--name=value"; the X
// toolkit's "+rv" and "+synchronous" are names of their own.
struct Token {
  std::string_view spelled;  // as the user wrote it, without any "=value"
  std::string_view name;
  std::string_view value;
  bool hasValue = false;
};

bool SplitOption(std::string_view arg, Token& token) {
  if (arg.size() < 2 || (arg[0] != '-' && arg[0] != '+')) {
    return false;
  }
  const std::size_t dashes = arg[0] == '+' ? 0 : arg[1] == '-' ? 2 : 1;
  const auto equals = arg.find('=');
  token.spelled = arg.substr(0, equals);
  token.name = token.spelled.substr(dashes);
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
  if (p.wallpaper) {
    given.push_back("--wallpaper");
  }
  if (p.windowId) {
    given.push_back("--window-id");
  }
  return given;
}

// The option that asked for this display mode. Without a display a display
// mode is only ever chosen by one (or by --backend: a window, then).
std::string_view ModeOption(const Options& options) {
  switch (options.mode) {
    case RunMode::Root:
      return "--root";
    case RunMode::WindowId:
      return "--window-id";
    case RunMode::Wallpaper:
      return "--wallpaper";
    default:
      return options.fullscreen ? "--fullscreen" : "--window";
  }
}

std::string BackendOption(BackendId backend) {
  return "--backend " + std::string(BackendRowOf(backend).name);
}

// Whether any display backend is offered by the environment.
bool DisplayOffered(const Environment& env) {
  return std::any_of(BackendRows().begin(), BackendRows().end(), [&](const BackendRow& row) {
    return row.display && row.offered != nullptr && row.offered(env);
  });
}

// A display mode's backend: --backend when given; for what only one kind
// of backend draws into (someone else's window: --window-id, --root on the
// window XSCREENSAVER_WINDOW names; a display --display names), the first
// row that can; otherwise the offered display backend of the lowest rank
// (Wayland when a compositor is there, X11 when an X display is);
// Automatic when none is.
BackendId ChooseBackend(const CommandLine& options, const Environment& env) {
  if (options.backend != BackendId::Automatic) return options.backend;
  const bool xScreenSaverWindow = options.mode == RunMode::Root && HasText(env.xscreensaverWindow);
  const bool existingWindow = options.mode == RunMode::WindowId || xScreenSaverWindow;
  const bool named = !options.x11.display.empty();
  const BackendRow* chosen = nullptr;
  for (const BackendRow& row : BackendRows()) {
    if ((existingWindow && row.existingWindows) || (named && row.displayOption)) return row.id;
    if (row.display && row.offered != nullptr && row.offered(env) &&
        (chosen == nullptr || row.rank < chosen->rank)) {
      chosen = &row;
    }
  }
  return chosen != nullptr ? chosen->id : BackendId::Automatic;
}

// A backend named with --backend must be able to draw what was asked.
Result<void> CheckBackendFits(const State& state, const std::vector<std::string_view>& given) {
  const BackendId backend = state.options.backend;
  const bool headlessAsked = state.places.headless || state.places.output;
  const bool displayAsked = !given.empty() && !headlessAsked;
  if (backend == BackendId::Automatic) return {};
  const BackendRow& row = BackendRowOf(backend);
  if ((!row.display && displayAsked) || (row.display && headlessAsked)) {
    return UsageError(std::string(given[0]) + " and " + BackendOption(backend) +
                      " cannot be combined");
  }
  if (state.places.windowId && !row.existingWindows) {
    return UsageError("--window-id and " + BackendOption(backend) + " cannot be combined");
  }
  return {};
}

// Headless with --headless, --output or --backend headless, or when there is
// no display of either kind and neither a window nor a backend was asked
// for; otherwise one of the display modes, on the backend ChooseBackend picks.
Result<CommandLine> ChooseMode(State& state, const Environment& env) {
  state.options.underXScreenSaver = HasText(env.xscreensaverWindow);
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
  CommandLine& options = state.options;
  const bool noDisplay = options.x11.display.empty() && !DisplayOffered(env);
  const bool headless = p.headless || p.output || options.backend == BackendId::Headless ||
                        (given.empty() && options.backend == BackendId::Automatic && noDisplay);
  options.mode = headless      ? RunMode::Headless
                 : p.windowId  ? RunMode::WindowId
                 : p.root      ? RunMode::Root
                 : p.wallpaper ? RunMode::Wallpaper
                               : RunMode::Window;
  options.backend = headless ? BackendId::Headless : ChooseBackend(options, env);
  // X11's desktop background is the root window, which --root draws on.
  if (options.mode == RunMode::Wallpaper && options.backend == BackendId::X11) {
    return UsageError(
        "--wallpaper needs a Wayland compositor (on X11, --root draws on the "
        "root window)");
  }
  if (options.mode == RunMode::Wallpaper && HasText(env.hostOutput)) {
    options.wayland.onlyOutput = env.hostOutput;
  }
  // A window shows frames as the display takes them; not waiting is --delay 0 there.
  if (options.fast && !headless) {
    return UsageError(
        "--fast is for headless runs only (in a window, --delay 0 draws as fast as the display "
        "takes the frames)");
  }
  return options;
}

}  // namespace

Result<CommandLine> ParseOptions(std::span<const std::string_view> args, const Environment& env) {
  State state;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (const Result<void> applied = ApplyOne(state, args, i); !applied) {
      return UsageError(applied.error().message());
    }
  }
  if (state.options.help || state.options.version || state.options.addToXScreenSaver) {
    return state.options;
  }
  return ChooseMode(state, env);
}

Result<void> CheckDisplayEnvironment(CommandLine& options, const Environment& env) {
  if (options.mode == RunMode::Headless || options.help || options.version) return {};
  if (options.backend == BackendId::Automatic) {
    return Error(std::string(ModeOption(options)) +
                 " needs an X display or a Wayland compositor, and neither DISPLAY nor " +
                 "WAYLAND_DISPLAY is set");
  }
  // Only a backend whose displays DISPLAY names needs it here; others find
  // out by connecting.
  if (!BackendRowOf(options.backend).displayOption) return {};
  if (!HasText(env.display) && options.x11.display.empty()) {
    return Error(std::string(ModeOption(options)) +
                 " needs an X display, and neither DISPLAY nor --display is set");
  }
  if (options.mode == RunMode::Root) {
    options.windowId = 0;
    if (HasText(env.xscreensaverWindow) &&
        !ParseWindowId(env.xscreensaverWindow, options.windowId)) {
      return Error("XSCREENSAVER_WINDOW is not a window id: " + Quoted(env.xscreensaverWindow));
    }
  }
  return {};
}

Result<CommandLine> ParseOptions(int argc, const char* const* argv, const Environment& env) {
  std::vector<std::string_view> args;
  for (int i = 1; i < argc; ++i) {
    args.emplace_back(argv[i]);
  }
  return ParseOptions(args, env);
}

std::string VersionText() { return "brisalto " BRISALTO_VERSION "\n"; }
