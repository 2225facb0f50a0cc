// The files behind brisalto --add-to-xscreensaver: reads ~/.xscreensaver (only
// when it is the user's own) and the system's default settings, and puts the
// edited list in place as XScreenSaver's own writer does: a new file renamed
// over the old one, the old one kept whole as the backup. Locks keep other
// runs and editors that lock out; the file is read again before the rename,
// so that another writer's change is never lost. main calls
// AddBrisaltoToXScreenSaver once for the option; tests call AddToXScreenSaver
// with files of their own.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/xscreensaver/XScreenSaverList.h"
#include "platform/framework/foundation/Result.h"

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

// Adds the entry to the user's list. On an Error the file is as it was, with
// nothing of this run beside it; a stop (SIGTERM, SIGINT, SIGHUP) leaves it as
// it was or with the line and its backup. What a SIGKILL leaves, the next run
// removes or reuses.
Result<AddOutcome> AddToXScreenSaver(const XScreenSaverFiles& files, const ProgramEntry& entry);

// The whole option: this program, $HOME/.xscreensaver and the distribution's
// defaults; the text to print when it went well. HOME must be an absolute
// path to a folder; root with the HOME of another user (sudo -E) acts as
// that user from then on, with no capability left, so it writes only what
// the user could. Refused while XScreenSaver's settings dialog is open on the
// file.
Result<std::string> AddBrisaltoToXScreenSaver(const char* home);
