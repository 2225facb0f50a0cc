/*
 * Words a refusal from a file's mode bits, and gives an open descriptor a name that leads back to
 * the same file.
 */
#include "platform/framework/foundation/FileKind.h"

#include <sys/stat.h>

#include <string>

const char* NotRegular(mode_t mode) {
  if (S_ISREG(mode)) return nullptr;
  if (S_ISDIR(mode)) return "not a regular file (a directory)";
  if (S_ISFIFO(mode)) return "not a regular file (a FIFO)";
  if (S_ISSOCK(mode)) return "not a regular file (a socket)";
  return "not a regular file (a device)";
}

std::string OpenFileName(int fd, const std::string& path) {
  std::string name = "/proc/self/fd/" + std::to_string(fd);
  struct stat open {};
  struct stat named {};
  // Device and inode must both match, as inode numbers repeat across devices; a failed stat also
  // falls back to path.
  const bool same = fstat(fd, &open) == 0 && stat(name.c_str(), &named) == 0 &&
                    open.st_dev == named.st_dev && open.st_ino == named.st_ino;
  return same ? name : path;
}
