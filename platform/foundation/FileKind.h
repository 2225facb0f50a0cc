// What a path that must be a regular file is instead, in the words of a
// refusal: the bundle's description and XScreenSaver's settings file are
// read only when they are regular files (a FIFO would block the reader).
#pragma once

#include <sys/types.h>

// Null for a regular file; otherwise "not a regular file (a FIFO)" and the like.
const char* NotRegular(mode_t mode);
