// The backends the engine draws with, one row each, as a host's table of
// video drivers: the name --backend takes, what it draws on, whether the
// environment offers it, and the option rows of its own, which fill its
// block of CommandLine. The option parser chooses a row; the frame loop
// opens it by its opening row (engine/run/Openers.cpp: the display handed
// its block, the sink, the driver's hook). A new backend is a BackendId value,
// a row here and its opening there; options of its own are its rows here and
// their block, a plain-data header beside the backend, in CommandLine.
#pragma once

#include <span>
#include <string_view>

#include "engine/options/OptionTable.h"
#include "engine/options/Options.h"

struct BackendRow {
  BackendId id;
  std::string_view name;  // as --backend spells it
  bool display;           // draws on a display (else to image files)
  bool existingWindows;   // can draw into someone else's window (--window-id, XScreenSaver's)
  bool displayOption;     // its displays are named by DISPLAY and --display
  // Whether the environment offers one of its displays (null: never
  // chosen unasked). The automatic choice takes the offered row of the
  // lowest rank.
  bool (*offered)(const Environment& env);
  int rank;
  // Its own options, listed in --help after the general ones of their group.
  std::span<const OptionRow> options;
};

// In the order --help and the messages name them.
std::span<const BackendRow> BackendRows();
const BackendRow& BackendRowOf(BackendId id);
