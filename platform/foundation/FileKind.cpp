/*
 * Tests only a mode's file type and answers with a string literal, which callers must not free.
 */
#include "platform/foundation/FileKind.h"

#include <sys/stat.h>

const char* NotRegular(mode_t mode) {
  if (S_ISREG(mode)) return nullptr;
  if (S_ISDIR(mode)) return "not a regular file (a directory)";
  if (S_ISFIFO(mode)) return "not a regular file (a FIFO)";
  if (S_ISSOCK(mode)) return "not a regular file (a socket)";
  // Character and block devices both end here.
  return "not a regular file (a device)";
}
