// The engine's options, one row each: the name, the shape of its value, what
// --help says of it, and how it sets the options. The parser (Options.cpp)
// looks names up here and --help is written from the rows; tests hold the
// manual page, the README and XScreenSaver's settings file to them. A new
// option is one row in OptionTable.cpp and, when it keeps something, its
// field in Options, or in its backend's block when only that backend reads it
// (CommandLine.h); then its item in the manual page and --help's new lines
// in the README, where those tests say they are missing.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "engine/options/CommandLine.h"
#include "platform/framework/foundation/Result.h"

// The options that pick a place to draw, to check they are not combined.
struct PlacesAsked {
  bool headless = false;
  bool output = false;
  bool window = false;  // --window or --fullscreen
  bool root = false;
  bool wallpaper = false;
  bool windowId = false;
};

// What the rows set while a command line is read.
struct OptionState {
  CommandLine options;
  PlacesAsked places;
};

// Where --help lists an option.
enum class OptionGroup {
  kHeadless,  // "Headless ...:"
  kDisplay,   // "On a display:"
  kBoth,      // "Both:"
  kTaken,     // taken as every XScreenSaver display mode takes it, and ignored
  kBeside,    // on the line of the row before it: "--fps, --no-fps"
  kUnlisted,  // a short alias --help leaves out (-h)
};

struct OptionRow {
  std::string_view name;   // without its dashes; the X toolkit's "+rv" keeps its plus
  std::string_view value;  // the value's shape ("WxH"), as --help and messages show it;
                           // empty: a flag, which takes no value
  OptionGroup group;
  // --help's words for it, wrapped there; "{backends}" stands for the names
  // --backend takes. Empty for the taken, unlisted and beside ones.
  std::string_view help;
  Result<void> (*apply)(OptionState& state, std::string_view value);
};

// The general rows, then each backend's own (BackendRow::options).
std::span<const OptionRow> OptionRows();

// The row of a name as given without its dashes, or null.
const OptionRow* FindOptionRow(std::string_view name);

// The text in lower case (ASCII), for names taken in any case.
std::string LowerCase(std::string_view text);

// A nonzero X id (window or visual), decimal or 0x hex, up to 32 bits.
bool ParseWindowId(std::string_view text, unsigned long& out);

// The name as --help and messages write it: "--size", "+rv".
std::string OptionSpelled(const OptionRow& row);
