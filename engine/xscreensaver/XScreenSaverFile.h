// The files behind brisalto --add-to-xscreensaver: reads ~/.xscreensaver and
// the system's default settings, and writes the edited list back safely (the
// old file kept as a backup, a temporary file renamed over it, its mode
// kept). main calls AddBrisaltoToXScreenSaver once for the option; tests call
// AddToXScreenSaver with files of their own.
#pragma once

#include <string>
#include <vector>

#include "engine/xscreensaver/XScreenSaverList.h"
#include "platform/foundation/Result.h"

struct XScreenSaverFiles {
  std::string userSettings;              // ~/.xscreensaver
  std::vector<std::string> appDefaults;  // where to look for the defaults; the first found
};

struct AddOutcome {
  std::string settingsPath;  // the file read and written (symbolic links followed)
  std::string backupPath;    // the old file's copy; empty when there was none
  std::string defaultsPath;  // the defaults the list started from; empty when not needed
  bool changed = false;      // false: already listed, nothing written
};

// Adds the entry to the user's list. On an Error nothing has been written.
Result<AddOutcome> AddToXScreenSaver(const XScreenSaverFiles& files, const ProgramEntry& entry);

// The whole option: this program, $HOME/.xscreensaver and the distribution's
// defaults; the text to print when it went well.
Result<std::string> AddBrisaltoToXScreenSaver(const char* home);
