// What a path that must be a regular file is instead, in the words of a
// refusal: the bundle's description and XScreenSaver's settings file are
// read only when they are regular files (a FIFO would block the reader).
#pragma once

#include <sys/types.h>

#include <string>

// Null for a regular file; otherwise "not a regular file (a FIFO)" and the like.
const char* NotRegular(mode_t mode);

// A name that opens the very file open on fd, for a library that takes only
// names (the loader, the picture decoders): /proc/self/fd/N, whatever has been
// renamed into the place of path since. Only where /proc is not there to
// give one, path itself, opened again.
std::string OpenFileName(int fd, const std::string& path);
