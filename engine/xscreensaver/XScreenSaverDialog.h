// Whether XScreenSaver's settings dialog is open on a user's ~/.xscreensaver.
// The dialog reads the file once, when it starts, and writes its own copy of
// every setting back at each change made in it, so a line added to the file
// meanwhile is gone at the next click. brisalto --add-to-xscreensaver asks
// this just before it replaces the file, and leaves the file alone if so.
#pragma once

#include <sys/types.h>

#include <string>

#include "platform/framework/foundation/Result.h"

// An Error naming the dialog's process when one of owner's processes is
// xscreensaver-settings (or its older name, xscreensaver-demo) with settings
// as its file: its HOME is home, or its ~/.xscreensaver is the same file.
// A dialog whose HOME cannot be read counts as one on this file.
Result<void> CheckNoSettingsDialog(const std::string& home, const std::string& settings,
                                   uid_t owner);
