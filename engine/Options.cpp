#include "engine/Options.h"

#include <charconv>
#include <cstdint>
#include <utility>
#include <vector>

#include "platform/foundation/OutsideText.h"

#ifndef BRISALTO_VERSION
#define BRISALTO_VERSION "unknown"
#endif

namespace {

// The options that pick a place to draw, to check they are not combined.
struct Placement {
  bool headless = false;
  bool output = false;
  bool window = false;  // --window or --fullscreen
  bool root = false;
  bool windowId = false;
};

struct State {
  Options options;
  Placement placement;
};

using Apply = Result<void> (*)(State&, std::string_view value);

struct OptionRule {
  std::string_view name;
  std::string_view valueHint;  // empty: a flag without a value
  Apply apply;
};

// A whole decimal (or hexadecimal) number in [low, max], or false.
bool ParseInRange(std::string_view text, int base, std::uint64_t low, std::uint64_t max,
                  std::uint64_t& out) {
  std::uint64_t value = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value, base);
  if (text.empty() || ec != std::errc{} || ptr != end || value < low || value > max) {
    return false;
  }
  out = value;
  return true;
}

bool ParsePositive(std::string_view text, int base, std::uint64_t max, std::uint64_t& out) {
  return ParseInRange(text, base, 1, max, out);
}

Result<void> ApplySize(State& state, std::string_view value) {
  const Error bad("bad --size " + Quoted(value) + ": expected WxH, each side 1 to " +
                  std::to_string(Options::kMaxSide));
  const auto cross = value.find_first_of("xX");
  if (cross == std::string_view::npos) {
    return bad;
  }
  std::uint64_t width = 0, height = 0;
  if (!ParsePositive(value.substr(0, cross), 10, Options::kMaxSide, width) ||
      !ParsePositive(value.substr(cross + 1), 10, Options::kMaxSide, height)) {
    return bad;
  }
  state.options.width = static_cast<int>(width);
  state.options.height = static_cast<int>(height);
  return {};
}

Result<void> ApplyFrames(State& state, std::string_view value) {
  std::uint64_t frames = 0;
  if (!ParsePositive(value, 10, Options::kMaxFrames, frames)) {
    return Error("bad --frames " + Quoted(value) + ": expected a whole number from 1 to " +
                 std::to_string(Options::kMaxFrames));
  }
  state.options.frames = static_cast<int>(frames);
  state.options.framesGiven = true;
  return {};
}

bool EndsWithPng(std::string_view path) {
  if (path.size() <= 4) {
    return false;
  }
  std::string tail(path.substr(path.size() - 4));
  for (char& c : tail) {
    c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  }
  return tail == ".png" && path[path.size() - 5] != '/';
}

Result<void> ApplyOutput(State& state, std::string_view value) {
  if (value.empty()) {
    return Error("--output needs a directory or a FILE.png");
  }
  state.options.output = std::string(value);
  state.options.outputIsFile = EndsWithPng(value);
  state.placement.output = true;
  return {};
}

Result<void> ApplyBundle(State& state, std::string_view value) {
  if (value.empty()) {
    return Error("--bundle needs the path of a .saver bundle");
  }
  state.options.bundlePath = std::string(value);
  return {};
}

std::string LowerCase(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  }
  return lower;
}

bool ParseWindowId(std::string_view text, unsigned long& out) {
  const bool hex = text.starts_with("0x") || text.starts_with("0X");
  std::uint64_t id = 0;
  if (!ParsePositive(hex ? text.substr(2) : text, hex ? 16 : 10, 0xFFFFFFFFu, id)) {
    return false;
  }
  out = static_cast<unsigned long>(id);
  return true;
}

Result<void> ApplyWindowId(State& state, std::string_view value) {
  if (!ParseWindowId(value, state.options.windowId)) {
    return Error("bad --window-id " + Quoted(value) +
                 ": expected a nonzero window id, decimal or 0x hex");
  }
  state.placement.windowId = true;
  return {};
}

Result<void> ApplyDisplay(State& state, std::string_view value) {
  if (value.empty()) {
    return Error("--display needs the name of an X display, such as :0");
  }
  state.options.displayName = std::string(value);
  return {};
}

// The X visual classes by name, in the order of their numbers.
constexpr std::string_view kVisualClasses[] = {"staticgray",  "grayscale", "staticcolor",
                                               "pseudocolor", "truecolor", "directcolor"};

// What XScreenSaver's hacks take: default, best, GL, color, gray (or grey),
// mono, a class name in any case, or a visual id in decimal or 0x hex.
bool ParseVisual(std::string_view text, VisualChoice& visual) {
  using Kind = VisualChoice::Kind;
  const std::string name = LowerCase(text);
  visual = VisualChoice{};
  visual.spelled = std::string(text);
  if (name == "gl" || name == "color") return true;
  if (name == "default" || name == "best") {
    visual.kind = name == "best" ? Kind::Best : Kind::Default;
    return true;
  }
  visual.kind = Kind::Class;
  if (name == "gray" || name == "grey" || name == "mono") {
    visual.classes = 1u << 0 | 1u << 1;  // StaticGray, GrayScale
    visual.depth = name == "mono" ? 1 : 0;
    return true;
  }
  for (unsigned c = 0; c < std::size(kVisualClasses); ++c) {
    if (name == kVisualClasses[c]) {
      visual.classes = 1u << c;
      return true;
    }
  }
  visual.kind = Kind::Id;
  return ParseWindowId(text, visual.id);
}

Result<void> ApplyVisual(State& state, std::string_view value) {
  if (!ParseVisual(value, state.options.visual)) {
    return Error("bad --visual " + Quoted(value) +
                 ": expected default, best, GL, a visual class such as TrueColor, or a visual id");
  }
  return {};
}

Result<void> ApplyDelay(State& state, std::string_view value) {
  std::uint64_t microseconds = 0;
  if (!ParseInRange(value, 10, 0, Options::kMaxDelayMicroseconds, microseconds)) {
    return Error("bad --delay " + Quoted(value) + ": expected microseconds from 0 to " +
                 std::to_string(Options::kMaxDelayMicroseconds));
  }
  state.options.delay = std::chrono::microseconds(microseconds);
  return {};
}

Result<void> ApplyPicture(State& state, std::string_view value) {
  if (value.empty()) {
    return Error("--picture needs a picture file or a folder of pictures");
  }
  state.options.picture = std::string(value);
  return {};
}

Result<void> Ignore(State&, std::string_view) { return {}; }

Result<void> ApplyBackend(State& state, std::string_view value) {
  constexpr std::pair<std::string_view, Backend> kNames[] = {
      {"x11", Backend::X11}, {"wayland", Backend::Wayland}, {"headless", Backend::Headless}};
  for (const auto& [name, backend] : kNames) {
    if (value == name) {
      state.options.backend = backend;
      return {};
    }
  }
  return Error("bad --backend " + Quoted(value) + ": expected x11, wayland or headless");
}

Result<void> Flag(bool& field) {
  field = true;
  return {};
}

Result<void> Unflag(bool& field) {
  field = false;
  return {};
}

constexpr OptionRule kRules[] = {
    {"headless", {}, [](State& s, std::string_view) { return Flag(s.placement.headless); }},
    {"size", "WxH", ApplySize},
    {"frames", "N", ApplyFrames},
    {"output", "DIR or FILE.png", ApplyOutput},
    {"preview", {}, [](State& s, std::string_view) { return Flag(s.options.preview); }},
    {"fast", {}, [](State& s, std::string_view) { return Flag(s.options.fast); }},
    {"bundle", "PATH", ApplyBundle},
    {"fullscreen", {}, [](State& s, std::string_view) { return Flag(s.options.fullscreen); }},
    {"fps", {}, [](State& s, std::string_view) { return Flag(s.options.fps); }},
    {"no-fps", {}, [](State& s, std::string_view) { return Unflag(s.options.fps); }},
    {"picture", "PATH", ApplyPicture},
    {"xscreensaver-image",
     {},
     [](State& s, std::string_view) { return Flag(s.options.xscreensaverImage); }},
    {"display", "DISPLAY", ApplyDisplay},
    {"visual", "VISUAL", ApplyVisual},
    {"delay", "MICROSECONDS", ApplyDelay},
    {"window", {}, [](State& s, std::string_view) { return Flag(s.placement.window); }},
    {"root", {}, [](State& s, std::string_view) { return Flag(s.placement.root); }},
    {"window-id", "ID", ApplyWindowId},
    {"backend", "NAME", ApplyBackend},
    {"help", {}, [](State& s, std::string_view) { return Flag(s.options.help); }},
    {"h", {}, [](State& s, std::string_view) { return Flag(s.options.help); }},
    {"version", {}, [](State& s, std::string_view) { return Flag(s.options.version); }},
    {"add-to-xscreensaver",
     {},
     [](State& s, std::string_view) { return Flag(s.options.addToXScreenSaver); }},
};

// What every XScreenSaver hack accepts for its framework and its X toolkit
// that means nothing here: taken, and left alone.
constexpr OptionRule kIgnoredRules[] = {
    {"install", {}, Ignore},
    {"noinstall", {}, Ignore},
    {"mono", {}, Ignore},
    {"pair", {}, Ignore},
    {"sync", {}, Ignore},
    {"synchronous", {}, Ignore},
    {"+synchronous", {}, Ignore},
    {"iconic", {}, Ignore},
    {"rv", {}, Ignore},
    {"reverse", {}, Ignore},
    {"+rv", {}, Ignore},
    {"geometry", "GEOMETRY", Ignore},
    {"bg", "COLOR", Ignore},
    {"background", "COLOR", Ignore},
    {"fg", "COLOR", Ignore},
    {"foreground", "COLOR", Ignore},
    {"bd", "COLOR", Ignore},
    {"bordercolor", "COLOR", Ignore},
    {"bw", "PIXELS", Ignore},
    {"borderwidth", "PIXELS", Ignore},
    {"fn", "FONT", Ignore},
    {"font", "FONT", Ignore},
    {"name", "NAME", Ignore},
    {"title", "TITLE", Ignore},
    {"xrm", "RESOURCE", Ignore},
    {"selectionTimeout", "MILLISECONDS", Ignore},
    {"xnllanguage", "LANGUAGE", Ignore},
    {"xtsessionID", "ID", Ignore},
};

const OptionRule* FindRule(std::string_view name) {
  using Rules = std::span<const OptionRule>;
  for (const Rules rules : {Rules(kRules), Rules(kIgnoredRules)}) {
    for (const OptionRule& rule : rules) {
      if (rule.name == name) {
        return &rule;
      }
    }
  }
  return nullptr;
}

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
  const OptionRule* rule = FindRule(token.name);
  if (rule == nullptr) {
    return Error("unknown option " + Quoted(token.spelled));
  }
  const std::string name = (rule->name[0] == '+' ? "" : "--") + std::string(rule->name);
  if (rule->valueHint.empty()) {
    if (token.hasValue) {
      return Error("option " + name + " takes no value");
    }
    return rule->apply(state, {});
  }
  if (!token.hasValue) {
    if (i + 1 >= args.size()) {
      return Error("option " + name + " needs a value (" + std::string(rule->valueHint) + ")");
    }
    token.value = args[++i];
  }
  return rule->apply(state, token.value);
}

// The options naming a place to draw that were given, in a fixed order.
std::vector<std::string_view> PlacementsGiven(const State& state) {
  const Placement& p = state.placement;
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

bool HasText(const char* value) { return value != nullptr && value[0] != '\0'; }

// The option that asked for this display mode. Without a display a display
// mode is only ever chosen by one (or by --backend: a window, then).
std::string_view ModeOption(const Options& options) {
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

std::string_view BackendOption(Backend backend) {
  switch (backend) {
    case Backend::X11:
      return "--backend x11";
    case Backend::Wayland:
      return "--backend wayland";
    case Backend::Headless:
      return "--backend headless";
    case Backend::Automatic:
      break;
  }
  return {};
}

// A display mode's backend: --backend when given; X11 for an X window
// (--window-id, --display, --root on the window XSCREENSAVER_WINDOW names);
// otherwise Wayland when a compositor is there, X11 when an X display is;
// Automatic when neither.
Backend ChooseBackend(const Options& options, const Environment& env) {
  if (options.backend != Backend::Automatic) return options.backend;
  const bool xScreenSaverWindow = options.mode == RunMode::Root && HasText(env.xscreensaverWindow);
  if (options.mode == RunMode::WindowId || xScreenSaverWindow || !options.displayName.empty()) {
    return Backend::X11;
  }
  if (WaylandPresent(env)) return Backend::Wayland;
  if (HasText(env.display)) return Backend::X11;
  return Backend::Automatic;
}

// A backend named with --backend must be able to draw what was asked.
Result<void> CheckBackendFits(const State& state, const std::vector<std::string_view>& given) {
  const Backend backend = state.options.backend;
  const bool headlessAsked = state.placement.headless || state.placement.output;
  const bool displayAsked = !given.empty() && !headlessAsked;
  if ((backend == Backend::Headless && displayAsked) ||
      ((backend == Backend::X11 || backend == Backend::Wayland) && headlessAsked)) {
    return UsageError(std::string(given[0]) + " and " + std::string(BackendOption(backend)) +
                      " cannot be combined");
  }
  if (state.placement.windowId && backend == Backend::Wayland) {
    return UsageError("--window-id and --backend wayland cannot be combined");
  }
  return {};
}

// Headless with --headless, --output or --backend headless, or when there is
// no display of either kind and neither a window nor a backend was asked
// for; otherwise one of the display modes, on the backend ChooseBackend picks.
Result<Options> ChooseMode(State& state, const Environment& env) {
  if (state.options.fullscreen) {
    state.placement.window = true;
  }
  const auto given = PlacementsGiven(state);
  if (given.size() > 1) {
    return UsageError(std::string(given[0]) + " and " + std::string(given[1]) +
                      " cannot be combined");
  }
  if (const Result<void> fits = CheckBackendFits(state, given); !fits) return fits.error();
  const Placement& p = state.placement;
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
  return options;
}

}  // namespace

Result<Options> ParseOptions(std::span<const std::string_view> args, const Environment& env) {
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

Result<void> CheckDisplayEnvironment(Options& options, const Environment& env) {
  if (options.mode == RunMode::Headless || options.help || options.version ||
      options.backend == Backend::Wayland) {
    return {};
  }
  if (options.backend == Backend::Automatic) {
    return Error(std::string(ModeOption(options)) +
                 " needs an X display or a Wayland compositor, and neither DISPLAY nor " +
                 "WAYLAND_DISPLAY is set");
  }
  if (!HasText(env.display) && options.displayName.empty()) {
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

Result<Options> ParseOptions(int argc, const char* const* argv, const Environment& env) {
  std::vector<std::string_view> args;
  for (int i = 1; i < argc; ++i) {
    args.emplace_back(argv[i]);
  }
  return ParseOptions(args, env);
}

std::string VersionText() { return "brisalto " BRISALTO_VERSION "\n"; }

std::string UsageText() {
  return "Usage: brisalto [options]\n"
         "Draws a waving flag: in a window when there is a display, else to image files.\n"
         "\n"
         "Headless (the default without a display; --output implies it):\n"
         "  --headless            render to PNG files, no display\n"
         "  --size WxH            frame size in pixels (default 1280x720)\n"
         "  --frames N            number of frames (default 90; in a window: stop after N)\n"
         "  --output DIR          write DIR/frame-0001.png ... (default out/)\n"
         "  --output FILE.png     write only the last frame, to FILE.png\n"
         "  --fast                do not wait between frames\n"
         "\n"
         "On a display:\n"
         "  --window              a window of its own (the default)\n"
         "  --fullscreen          a window covering the screen\n"
         "  --root                the screen saver: on $XSCREENSAVER_WINDOW, else the\n"
         "                        root window (X11); on every output (Wayland)\n"
         "  --window-id ID        draw into an existing X window (decimal or 0x hex); it\n"
         "                        wins over --root, as XScreenSaver's settings give both\n"
         "  --display DISPLAY     the X display to draw on (default: $DISPLAY)\n"
         "  --visual VISUAL       the visual of the X window of its own: default, best,\n"
         "                        GL, a class such as TrueColor, or a visual id\n"
         "\n"
         "Both:\n"
         "  --backend NAME        x11, wayland or headless (default: chosen as below)\n"
         "  --fps, --no-fps       show the frame rate and CPU load in the bottom-left\n"
         "                        corner, and on a display print a pacing summary at exit\n"
         "  --delay MICROSECONDS  the time from one frame to the next (default: the\n"
         "                        saver's own, 1/30 s)\n"
         "  --picture PATH        the flag's picture: a file, or a folder to choose one\n"
         "                        from at random at each start\n"
         "  --xscreensaver-image  the picture XScreenSaver's image settings give (a file\n"
         "                        from the image folder, or the grabbed desktop), from\n"
         "                        its xscreensaver-getimage; --picture wins (X11 only)\n"
         "  --preview             create the view as the small preview\n"
         "  --bundle PATH         the .saver bundle to run (default: the one installed\n"
         "                        beside the program)\n"
         "  --add-to-xscreensaver put Brisalto on XScreenSaver's list in ~/.xscreensaver\n"
         "                        (a backup of the old file is kept) and exit\n"
         "  --help, --version\n"
         "\n"
         "Taken as every XScreenSaver display mode takes them, and ignored: --install,\n"
         "--noinstall, --mono, --pair, --sync, --synchronous, --iconic, --rv, --reverse,\n"
         "+rv, +synchronous, and with a value --geometry, --bg, --background, --fg,\n"
         "--foreground, --bd, --bordercolor, --bw, --borderwidth, --fn, --font, --name,\n"
         "--title, --xrm, --selectionTimeout, --xnllanguage, --xtsessionID.\n"
         "\n"
         "The backend: X11 for --window-id and --display, and for --root when\n"
         "XSCREENSAVER_WINDOW is set; otherwise Wayland when WAYLAND_DISPLAY is set\n"
         "(or the compositor's socket is found), X11 when DISPLAY is set, else headless.\n"
         "\n"
         "Options take one dash or two, and a value after a space or '='.\n"
         "Software rendering (llvmpipe) draws on the program's own thread while one\n"
         "thread keeps up (frames up to about 1280x720 at 30 a second), and on about\n"
         "one raster thread per 30 million pixels a second beyond, at most one per\n"
         "CPU; --fast keeps llvmpipe's own count. LP_NUM_THREADS set by the user is\n"
         "kept as it is.\n";
}
