#include "engine/png/NewFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>
#include <utility>

#include "platform/framework/foundation/OutsideText.h"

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

constexpr char kStandInPrefix[] = ".brisalto-";
constexpr std::size_t kStandInDigits = 8;

// ".brisalto-" and eight lowercase hex digits, as makeStandIn names them.
bool IsStandInName(const char* name) {
  const std::size_t prefix = sizeof kStandInPrefix - 1;
  if (std::strncmp(name, kStandInPrefix, prefix) != 0) return false;
  if (std::strlen(name) != prefix + kStandInDigits) return false;
  return std::strspn(name + prefix, "0123456789abcdef") == kStandInDigits;
}

// A stand-in a killed run left: a regular file of this user's with no other
// name, that no living writer holds locked. Removed under the name it was
// checked by.
void RemoveIfLeft(int folder, const char* name) {
  struct stat named {};
  if (fstatat(folder, name, &named, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(named.st_mode) ||
      named.st_uid != geteuid() || named.st_nlink != 1) {
    return;
  }
  const int fd = openat(folder, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return;
  struct stat opened {};
  if (fstat(fd, &opened) == 0 && opened.st_dev == named.st_dev && opened.st_ino == named.st_ino &&
      flock(fd, LOCK_EX | LOCK_NB) == 0) {
    unlinkat(folder, name, 0);
  }
  close(fd);
}

}  // namespace

bool NewFile::write(const void* data, std::size_t size) const {
  const auto* bytes = static_cast<const char*>(data);
  for (std::size_t done = 0; done < size;) {
    const ssize_t n = ::write(_fd, bytes + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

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
    if (file._fd >= 0) flock(file._fd, LOCK_EX | LOCK_NB);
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
    const int length = std::snprintf(_standIn, sizeof _standIn, "%s/%s%08x", folder, kStandInPrefix,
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
    // The name is taken: through a stand-in renamed over it at once, which
    // replaces the name whole and never follows a link there. Locked while
    // it has a name, so a run starting in the folder leaves it alone.
    flock(_fd, LOCK_EX | LOCK_NB);
    const int fd = _fd;
    if (!makeStandIn([fd](const char* name) { return LinkUnnamed(fd, name); })) {
      return Reason(*_path, errno);
    }
  }
  if (!linked && std::rename(_standIn, _path->c_str()) != 0) {
    return Reason(*_path, errno);
  }
  _standIn[0] = '\0';
  // Only now closed (which drops the lock): a write-back error at the close
  // of a network file system's file takes the name away again.
  if (close(std::exchange(_fd, -1)) != 0) {
    const int error = errno;
    unlink(_path->c_str());
    return Reason(*_path, error);
  }
  return {};
}

void NewFile::removeLeftStandIns(const std::string& folder) {
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  DIR* entries = fdopendir(fd);
  if (entries == nullptr) {
    close(fd);
    return;
  }
  while (const dirent* entry = readdir(entries)) {
    if (IsStandInName(entry->d_name)) RemoveIfLeft(fd, entry->d_name);
  }
  closedir(entries);
}
