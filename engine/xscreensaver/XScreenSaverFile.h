// The files behind brisalto --add-to-xscreensaver: reads ~/.xscreensaver and
// the system's default settings, and writes the edited list back safely. The
// file is edited only when its owner is the user it is edited for. Its
// folder is locked (flock) for the run, so that a new file another run left
// there is removed; the file is locked too, for other editors that lock it,
// and read again before the new one takes its name, so another writer's
// change is never lost. The new file is written beside it and renamed over
// it once complete, the old one kept whole as the backup; a stop (SIGTERM,
// SIGINT, SIGHUP) waits for that, and after any failure nothing is left but
// the file as it was. main calls AddBrisaltoToXScreenSaver once for the
// option; tests call AddToXScreenSaver with files of their own.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/xscreensaver/XScreenSaverList.h"
#include "platform/foundation/Result.h"

struct XScreenSaverFiles {
  std::string userSettings;              // ~/.xscreensaver
  std::vector<std::string> appDefaults;  // where to look for the defaults; the first found
  uid_t owner = geteuid();               // whose file it must be
  // Asked just before the new file replaces the old: an Error leaves the old.
  std::function<Result<void>()> beforeReplace = [] { return Result<void>(); };
};

struct AddOutcome {
  std::string settingsPath;  // the file read and written (symbolic links followed)
  std::string backupPath;    // the old file, kept under this name; empty when there was none
  std::string defaultsPath;  // the defaults the list started from; empty when not needed
  bool changed = false;      // false: already listed, nothing written
};

// Adds the entry to the user's list. On an Error the file is as it was and
// nothing of this run is left beside it (what a failed removal leaves, the
// next run removes).
Result<AddOutcome> AddToXScreenSaver(const XScreenSaverFiles& files, const ProgramEntry& entry);

// The whole option: this program, $HOME/.xscreensaver and the distribution's
// defaults; the text to print when it went well. HOME must be an absolute
// path to a folder; root with the HOME of another user (sudo -E) acts as
// that user from then on, with no capability left, so it writes only what
// the user could. Refused
// while XScreenSaver's settings dialog is open on the file.
Result<std::string> AddBrisaltoToXScreenSaver(const char* home);
