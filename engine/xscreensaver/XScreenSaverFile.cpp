#include "engine/xscreensaver/XScreenSaverFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "platform/foundation/OutsideText.h"

namespace {

// Where XScreenSaver keeps its display modes on Debian (and so where the
// package links the program): a program there is run by its name alone.
constexpr const char* kHackDir = "/usr/libexec/xscreensaver";
// Where distributions put XScreenSaver's default settings.
constexpr std::array<const char*, 3> kAppDefaults = {
    "/etc/X11/app-defaults/XScreenSaver",
    "/usr/share/X11/app-defaults/XScreenSaver",
    "/usr/lib/X11/app-defaults/XScreenSaver",
};
// Far more than any settings file; a bigger one is something else.
constexpr off_t kMaxSettingsBytes = 16 << 20;
constexpr int kMaxBackups = 100;

Error SystemError(const std::string& what, const std::string& path) {
  return Error(what + " " + Quoted(path) + ": " + std::strerror(errno));
}

// Closes a descriptor on every way out.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : _fd(fd) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() {
    if (_fd >= 0) {
      close(_fd);
    }
  }
  [[nodiscard]] int get() const { return _fd; }
  // Closes now, reporting what close reports (a late write error).
  bool closeNow() {
    const int fd = _fd;
    _fd = -1;
    return close(fd) == 0;
  }

 private:
  int _fd;
};

struct OldFile {
  std::string text;
  struct stat status {};
};

// The file's contents, or nullopt when there is no file.
Result<std::optional<OldFile>> ReadIfThere(const std::string& path) {
  FileDescriptor fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    if (errno == ENOENT) {
      return std::optional<OldFile>{};
    }
    return SystemError("cannot open", path);
  }
  OldFile old;
  if (fstat(fd.get(), &old.status) != 0) {
    return SystemError("cannot look at", path);
  }
  if (!S_ISREG(old.status.st_mode) || old.status.st_size > kMaxSettingsBytes) {
    return Error(Quoted(path) + " is not a settings file (not a regular file of text)");
  }
  char buffer[65536];
  ssize_t got = 0;
  while ((got = read(fd.get(), buffer, sizeof buffer)) != 0) {
    if (got < 0 && errno != EINTR) {
      return SystemError("cannot read", path);
    }
    old.text.append(buffer, got > 0 ? static_cast<std::size_t>(got) : 0);
  }
  return std::optional<OldFile>(std::move(old));
}

// The file a link points to, so that the link stays a link.
Result<std::string> FollowLinks(const std::string& path) {
  char resolved[PATH_MAX];
  if (realpath(path.c_str(), resolved) != nullptr) {
    return std::string(resolved);
  }
  struct stat status {};
  if (errno == ENOENT && lstat(path.c_str(), &status) != 0) {
    return path;  // no file yet
  }
  return SystemError("cannot follow", path);
}

Result<void> WriteAll(int fd, const std::string& text, const std::string& path) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t wrote = write(fd, text.data() + done, text.size() - done);
    if (wrote < 0 && errno != EINTR) {
      return SystemError("cannot write", path);
    }
    done += wrote > 0 ? static_cast<std::size_t>(wrote) : 0;
  }
  if (fsync(fd) != 0) {
    return SystemError("cannot write", path);
  }
  return {};
}

// The old file's mode, and its owner when root writes a file it does not own.
void MatchOldFile(int fd, const struct stat* old) {
  if (old == nullptr) {
    const mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask);
    return;
  }
  if (geteuid() == 0) {
    (void)fchown(fd, old->st_uid, old->st_gid);
  }
  fchmod(fd, old->st_mode & 07777);
}

// A file that did not exist: O_EXCL, so that nothing is ever overwritten.
Result<bool> WriteNewFile(const std::string& path, const OldFile& old) {
  FileDescriptor fd(open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (fd.get() < 0) {
    if (errno == EEXIST) {
      return false;
    }
    return SystemError("cannot create", path);
  }
  MatchOldFile(fd.get(), &old.status);
  Result<void> written = WriteAll(fd.get(), old.text, path);
  if (!written || !fd.closeNow()) {
    unlink(path.c_str());
    return written ? SystemError("cannot write", path) : written.error();
  }
  return true;
}

// The old contents as path.bak, or path.bak.1, ... when that is taken.
Result<std::string> KeepBackup(const std::string& path, const OldFile& old) {
  for (int n = 0; n < kMaxBackups; ++n) {
    const std::string backup = path + ".bak" + (n == 0 ? "" : "." + std::to_string(n));
    Result<bool> made = WriteNewFile(backup, old);
    if (!made) {
      return made.error();
    }
    if (*made) {
      return backup;
    }
  }
  return Error("cannot keep a backup of " + Quoted(path) + ": " + Quoted(path + ".bak") + " and " +
               std::to_string(kMaxBackups - 1) + " numbered ones are taken");
}

void SyncDirectoryOf(const std::string& path) {
  const std::string dir = path.substr(0, path.rfind('/') + 1);
  FileDescriptor fd(open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() >= 0) {
    fsync(fd.get());
  }
}

// A temporary file beside path, renamed over it once complete.
Result<void> ReplaceFile(const std::string& path, const std::string& text, const struct stat* old) {
  std::string temporary = path + ".XXXXXX";
  FileDescriptor fd(mkostemp(temporary.data(), O_CLOEXEC));
  if (fd.get() < 0) {
    return SystemError("cannot write a new file beside", path);
  }
  MatchOldFile(fd.get(), old);
  Result<void> written = WriteAll(fd.get(), text, temporary);
  if (written && !fd.closeNow()) {
    written = SystemError("cannot write", temporary);
  }
  if (written && rename(temporary.c_str(), path.c_str()) != 0) {
    written = SystemError("cannot rename the new file over", path);
  }
  if (!written) {
    unlink(temporary.c_str());
    return written;
  }
  SyncDirectoryOf(path);
  return {};
}

// The first defaults file there is, with its path.
std::optional<std::pair<std::string, std::string>> ReadDefaults(
    const std::vector<std::string>& candidates) {
  for (const std::string& path : candidates) {
    Result<std::optional<OldFile>> file = ReadIfThere(path);
    if (file && file->has_value()) {
      return std::make_pair(path, std::move((*file)->text));
    }
  }
  return std::nullopt;
}

Result<AddOutcome> Add(const XScreenSaverFiles& files, const ProgramEntry& entry) {
  AddOutcome outcome;
  Result<std::string> path = FollowLinks(files.userSettings);
  if (!path) {
    return path.error();
  }
  outcome.settingsPath = *path;
  Result<std::optional<OldFile>> old = ReadIfThere(outcome.settingsPath);
  if (!old) {
    return old.error();
  }
  const auto defaults = ReadDefaults(files.appDefaults);
  Result<ListEdit> edit = AddToProgramList(
      old->has_value() ? std::optional<std::string_view>((*old)->text) : std::nullopt,
      defaults ? std::optional<std::string_view>(defaults->second) : std::nullopt, entry);
  if (!edit) {
    return edit.error();
  }
  if (!edit->changed) {
    return outcome;
  }
  if (old->has_value()) {
    Result<std::string> backup = KeepBackup(outcome.settingsPath, **old);
    if (!backup) {
      return backup.error();
    }
    outcome.backupPath = *backup;
  }
  if (edit->fromDefaults) {
    outcome.defaultsPath = defaults->first;
  }
  Result<void> replaced =
      ReplaceFile(outcome.settingsPath, edit->text, old->has_value() ? &(*old)->status : nullptr);
  if (!replaced) {
    return replaced.error();
  }
  outcome.changed = true;
  return outcome;
}

std::string OwnPath() {
  char self[PATH_MAX];
  const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
  return length > 0 ? std::string(self, static_cast<std::size_t>(length)) : std::string();
}

// XScreenSaver runs a program by name when its directory of display modes
// has it, as the package's link there is.
bool FoundByName(const std::string& self) {
  char there[PATH_MAX];
  const std::string link = std::string(kHackDir) + "/brisalto";
  return !self.empty() && realpath(link.c_str(), there) != nullptr && self == there;
}

std::string Describe(const AddOutcome& outcome) {
  if (!outcome.changed) {
    return "Brisalto is already on XScreenSaver's list in " + Quoted(outcome.settingsPath) +
           "; nothing changed.\n";
  }
  std::string text = "Added Brisalto to XScreenSaver's list in " + Quoted(outcome.settingsPath);
  if (!outcome.defaultsPath.empty()) {
    text += ", with the display modes of " + Quoted(outcome.defaultsPath);
  }
  if (!outcome.backupPath.empty()) {
    text += "; the old file is " + Quoted(outcome.backupPath);
  }
  return text + ".\nPick \"Brisalto\" in xscreensaver-settings.\n";
}

}  // namespace

Result<AddOutcome> AddToXScreenSaver(const XScreenSaverFiles& files, const ProgramEntry& entry) {
  Result<AddOutcome> outcome = Add(files, entry);
  if (!outcome) {
    return outcome.error().within("cannot add Brisalto to XScreenSaver's list in " +
                                  Quoted(files.userSettings) + " (left as it was)");
  }
  return outcome;
}

Result<std::string> AddBrisaltoToXScreenSaver(const char* home) {
  if (home == nullptr || home[0] == '\0') {
    return Error("HOME is not set, so there is no ~/.xscreensaver to add Brisalto to");
  }
  const std::string self = OwnPath();
  Result<ProgramEntry> entry = BrisaltoEntry(self, FoundByName(self));
  if (!entry) {
    return entry.error();
  }
  std::string homeDir = home;
  if (homeDir.back() != '/') {
    homeDir += '/';
  }
  const XScreenSaverFiles files{homeDir + ".xscreensaver",
                                {kAppDefaults.begin(), kAppDefaults.end()}};
  Result<AddOutcome> outcome = AddToXScreenSaver(files, *entry);
  if (!outcome) {
    return outcome.error();
  }
  return Describe(*outcome);
}
