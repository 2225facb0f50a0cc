#include "engine/NewFile.h"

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

std::string FolderOf(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// A name beside path that is short whatever path's own name is, so that
// the stand-in fits wherever the file itself does.
std::string ShortNameBeside(const std::string& path) {
  thread_local std::minstd_rand random{std::random_device{}()};
  char name[32];
  std::snprintf(name, sizeof name, "/.brisalto-%08x", static_cast<unsigned>(random()));
  return FolderOf(path) + name;
}

int CreateNamed(const std::string& name) {
  return open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
}

// File systems without unnamed files say so (a kernel that predates them
// takes the flag for O_DIRECTORY alone, and refuses to write a folder).
bool NoUnnamedFiles(int error) { return error == EOPNOTSUPP || error == EISDIR || error == EINVAL; }

// Linking an unnamed file into place goes through /proc.
bool CanLinkUnnamed() {
  static const bool proc = access("/proc/self/fd", F_OK) == 0;
  return proc;
}

// Gives the unnamed file behind fd the name `name`, which must not exist.
bool LinkUnnamed(int fd, const std::string& name) {
  char self[32];
  std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
  return linkat(AT_FDCWD, self, AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0;
}

}  // namespace

Result<NewFile> NewFile::create(const std::string& path) {
  if (CanLinkUnnamed()) {
    const int unnamed = open(FolderOf(path).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (unnamed >= 0) return NewFile(path, unnamed, {});
    if (!NoUnnamedFiles(errno)) return Reason(path, errno);
  }
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string temporary = ShortNameBeside(path);
    const int fd = CreateNamed(temporary);
    if (fd >= 0) return NewFile(path, fd, std::move(temporary));
    if (errno != EEXIST) return Reason(path, errno);
  }
  return Reason(path, EEXIST);
}

NewFile::NewFile(std::string path, int fd, std::string temporary)
    : _path(std::move(path)), _fd(fd), _temporary(std::move(temporary)) {}

NewFile::NewFile(NewFile&& other) noexcept
    : _path(std::move(other._path)),
      _fd(std::exchange(other._fd, -1)),
      _temporary(std::move(other._temporary)) {}

NewFile::~NewFile() {
  if (_fd >= 0) close(_fd);
  if (!_temporary.empty()) unlink(_temporary.c_str());
}

Result<void> NewFile::publish() {
  const bool unnamed = _temporary.empty();
  const bool named = unnamed && LinkUnnamed(_fd, _path);
  if (unnamed && !named) {
    if (errno != EEXIST) return Reason(_path, errno);
    if (Result<void> linked = linkStandIn(); !linked) return linked;
  }
  if (close(std::exchange(_fd, -1)) != 0) {
    const int error = errno;
    if (named) unlink(_path.c_str());
    return Reason(_path, error);
  }
  if (!named && std::rename(_temporary.c_str(), _path.c_str()) != 0) {
    return Reason(_path, errno);
  }
  _temporary.clear();
  return {};
}

// A name already taken is replaced through a short stand-in, renamed over
// it: rename replaces a name whole, and never follows a link there.
Result<void> NewFile::linkStandIn() {
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string temporary = ShortNameBeside(_path);
    if (LinkUnnamed(_fd, temporary)) {
      _temporary = std::move(temporary);
      return {};
    }
    if (errno != EEXIST) return Reason(_path, errno);
  }
  return Reason(_path, EEXIST);
}
