// XScreenSaver's list of display modes (its "programs" setting) read and
// edited as text, the way its own reader sees the file. Pure functions over
// the files' contents: XScreenSaverFile.h reads and writes the files for
// brisalto --add-to-xscreensaver, and tests call these directly.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/framework/foundation/Result.h"

// One line of the list: "[-] [visual:] ["name"] command".
struct ProgramEntry {
  bool enabled = true;  // a leading "-" turns it off
  std::string visual;   // "GL", or empty
  std::string name;     // the quoted display name, or empty
  std::string command;  // the shell command, escapes undone
};

// The entries of the programs setting of a user's ~/.xscreensaver (the last
// one, as XScreenSaver takes), or of the *programs resource of the system's
// app-defaults file. Empty when there is none. An Error when the user's file
// is not in the settings format (a line that is neither a setting nor a
// comment, a NUL byte, carriage returns).
Result<std::vector<ProgramEntry>> ReadUserProgramList(std::string_view userSettings);
Result<std::vector<ProgramEntry>> ReadDefaultProgramList(std::string_view appDefaults);

// The program an entry runs, as XScreenSaver names it: the last part of its
// command's first word ("brisalto" for "/usr/bin/brisalto --root").
std::string ProgramName(const ProgramEntry& entry);

// A user's settings with one more entry on their list. userSettings: the
// contents of ~/.xscreensaver, nullopt when there is none; an Error when it
// has settings but none of XScreenSaver's own (another program's file).
// appDefaults: the system's app-defaults file, nullopt when it cannot be
// found; its list is where a user without a list of their own starts, so
// that no other display mode disappears. Every byte outside the programs
// setting is kept, and the setting itself only gains a line.
struct ListEdit {
  std::string text;           // the new contents; the old ones when nothing changed
  bool changed = false;       // false: a program of that name is already listed
  bool fromDefaults = false;  // the list was started from the system's
};
Result<ListEdit> AddToProgramList(std::optional<std::string_view> userSettings,
                                  std::optional<std::string_view> appDefaults,
                                  const ProgramEntry& entry);

// The entry for Brisalto: "GL:" and the command that runs it on XScreenSaver's
// window, by name when XScreenSaver finds it by name (the program is the one
// in its directory of display modes), else by its path, quoted for the shell.
// An Error for a path that the settings file cannot carry.
Result<ProgramEntry> BrisaltoEntry(std::string_view programPath, bool foundByName);
