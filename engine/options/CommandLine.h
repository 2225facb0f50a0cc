// The engine's command line: a pure parser from arguments and the
// environment variables that matter to the options the frame loop uses. main
// calls it once, then checks the environment a display mode needs; neither
// prints anything or touches anything but its result. Each display backend's
// options are a block of its own, declared with the backend as plain data:
// only the parser's rows for that backend fill it and only that backend's
// opening (engine/run/Openers.cpp) reads it, handing it over whole. The
// parser names the blocks' types, never a backend's library.
#pragma once

#include <span>
#include <string_view>

#include "engine/options/Options.h"
#include "platform/display/wayland/WaylandOptions.h"
#include "platform/display/x11/X11Options.h"
#include "platform/framework/foundation/Result.h"

// The options every backend reads, and each backend's own block.
struct CommandLine : Options {
  X11Options x11;          // --display, --visual, --geometry's place
  WaylandOptions wayland;  // --wallpaper's one output, when a host names it
};

// args excludes the program name. An error is a usage error (exit code 2);
// it ends with a pointer to --help. The environment (and --display) decides
// the default mode and the backend, not whether a display mode can run. The
// options every XScreenSaver hack takes are accepted too: --display,
// --visual, --delay and the X toolkit's --geometry do what they say, the
// rest (--install, --mono, --pair, --name and the like) change nothing here.
// The options themselves, and --help's text, are rows of OptionTable.cpp.
Result<CommandLine> ParseOptions(std::span<const std::string_view> args, const Environment& env);
Result<CommandLine> ParseOptions(int argc, const char* const* argv, const Environment& env);

// What a display mode needs from the environment: a display of some kind,
// DISPLAY (or --display) for X11, and for --root on X11 the window
// XSCREENSAVER_WINDOW names, if it names one, into options.windowId.
// Nothing for headless or Wayland (connecting tells). An error here is a
// runtime error (exit code 1), not a usage error.
Result<void> CheckDisplayEnvironment(CommandLine& options, const Environment& env);
