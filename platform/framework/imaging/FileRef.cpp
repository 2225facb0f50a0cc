#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <utility>

#include "platform/framework/imaging/FileRef.h"

namespace {
ImagingStatus StatusForErrno(int error) {
  return error == EACCES || error == EPERM ? ImagingStatus::unreadable : ImagingStatus::noSuchFile;
}
}  // namespace

// Only existence and kind are checked here, as a file reference promises no
// more; whether the file can be read is the record's business.
ImagingStatus MakeFileRef(const char* path, FileRef* ref) {
  if (path == nullptr || ref == nullptr) {
    return ImagingStatus::noPath;
  }
  struct stat info {};
  if (stat(path, &info) != 0) {
    return ImagingStatus::noSuchFile;
  }
  if (!S_ISREG(info.st_mode)) {
    return ImagingStatus::notAFile;
  }
  // A file with no name left (open elsewhere, reached through /proc/self/fd)
  // has no canonical path; it is known by the one it was found by.
  char resolved[PATH_MAX];
  ref->path = realpath(path, resolved) != nullptr ? resolved : path;
  return ImagingStatus::ok;
}

void FileDescriptor::reset(int fd) {
  if (_fd >= 0) close(_fd);
  _fd = fd;
}

// Opens the file rather than asking access(2): that answers for the real user
// id and, for root, says yes to files that will not open.
ImagingStatus ReadFileRecord(const FileRef& ref, FileRecord* record) {
  const int fd = open(ref.path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    return StatusForErrno(errno);
  }
  FileDescriptor file(fd);
  struct stat info {};
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    return ImagingStatus::notAFile;
  }
  record->path = ref.path;
  record->size = info.st_size;
  record->file = std::move(file);
  return ImagingStatus::ok;
}
