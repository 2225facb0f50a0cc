#include "engine/png/NewFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>
#include <utility>

#include "platform/foundation/OutsideText.h"

namespace {

Error Reason(const std::string& path, int error) {
  return Error("cannot write " + Quoted(path) + ": " + std::strerror(error));
}

// The folder part of path ("." for a bare name) into folder; false when it
// does not fit, as no path the system takes would.
bool FolderOf(const std::string& path, char (&folder)[PATH_MAX]) {
  const auto slash = path.rfind('/');
  const std::size_t length = slash == std::string::npos ? 0 : slash == 0 ? 1 : slash;
  if (length + 1 > sizeof folder) return false;
  if (length == 0) {
    std::strcpy(folder, ".");
  } else {
    path.copy(folder, length);
    folder[length] = '\0';
  }
  return true;
}

// File systems without unnamed files say so (a kernel that predates them
// takes the flag for O_DIRECTORY alone, and refuses to write a folder).
bool NoUnnamedFiles(int error) { return error == EOPNOTSUPP || error == EISDIR || error == EINVAL; }

// Linking an unnamed file into place goes through /proc.
bool CanLinkUnnamed() {
  static const bool proc = access("/proc/self/fd", F_OK) == 0;
  return proc;
}

bool LinkUnnamed(int fd, const char* name) {
  char self[32];
  std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
  return linkat(AT_FDCWD, self, AT_FDCWD, name, AT_SYMLINK_FOLLOW) == 0;
}

}  // namespace

Result<NewFile> NewFile::create(const std::string& path) {
  char folder[PATH_MAX];
  if (!FolderOf(path, folder)) return Reason(path, ENAMETOOLONG);
  if (CanLinkUnnamed()) {
    const int unnamed = open(folder, O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (unnamed >= 0) return NewFile(path, unnamed);
    if (!NoUnnamedFiles(errno)) return Reason(path, errno);
  }
  NewFile file(path, -1);
  const bool made = file.makeStandIn([&file](const char* name) {
    file._fd = open(name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    return file._fd >= 0;
  });
  if (!made) return Reason(path, errno);
  return file;
}

// A short name, whatever the path's own name is: the stand-in fits wherever
// the file itself does.
template <typename Make>
bool NewFile::makeStandIn(Make make) {
  thread_local std::minstd_rand random{std::random_device{}()};
  char folder[PATH_MAX];
  if (!FolderOf(*_path, folder)) {
    errno = ENAMETOOLONG;
    return false;
  }
  for (int attempt = 0; attempt < 100; ++attempt) {
    const int length = std::snprintf(_standIn, sizeof _standIn, "%s/.brisalto-%08x", folder,
                                     static_cast<unsigned>(random()));
    if (length < 0 || static_cast<std::size_t>(length) >= sizeof _standIn) {
      errno = ENAMETOOLONG;
      break;
    }
    if (make(_standIn)) return true;
    if (errno != EEXIST) break;
  }
  _standIn[0] = '\0';
  return false;
}

NewFile::NewFile(NewFile&& other) noexcept : _path(other._path), _fd(std::exchange(other._fd, -1)) {
  std::memcpy(_standIn, other._standIn, sizeof _standIn);
  other._standIn[0] = '\0';
}

NewFile::~NewFile() {
  if (_fd >= 0) close(_fd);
  if (named()) unlink(_standIn);
}

Result<void> NewFile::publish() {
  const bool linked = !named() && LinkUnnamed(_fd, _path->c_str());
  if (!named() && !linked) {
    if (errno != EEXIST) return Reason(*_path, errno);
    // The name is taken: through a stand-in renamed over it, which replaces
    // the name whole and never follows a link there.
    const int fd = _fd;
    if (!makeStandIn([fd](const char* name) { return LinkUnnamed(fd, name); })) {
      return Reason(*_path, errno);
    }
  }
  if (close(std::exchange(_fd, -1)) != 0) {
    const int error = errno;
    if (linked) unlink(_path->c_str());
    return Reason(*_path, error);
  }
  if (!linked && std::rename(_standIn, _path->c_str()) != 0) {
    return Reason(*_path, errno);
  }
  _standIn[0] = '\0';
  return {};
}
