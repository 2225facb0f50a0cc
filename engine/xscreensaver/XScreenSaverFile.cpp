#include "engine/xscreensaver/XScreenSaverFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <linux/capability.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>
#include <thread>
#include <utility>

#include "engine/xscreensaver/XScreenSaverDialog.h"
#include "platform/foundation/FileKind.h"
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
// Tries before giving up on a file that other writers keep changing.
constexpr int kTries = 10;
// How long another program may hold the file's lock before this gives up.
constexpr std::chrono::seconds kLockWait{5};
constexpr std::chrono::milliseconds kLockPoll{2};

Error SystemError(const std::string& what, const std::string& path) {
  return Error(what + " " + Quoted(path) + ": " + std::strerror(errno));
}

std::string UserName(uid_t uid) {
  const passwd* user = getpwuid(uid);
  return user != nullptr ? std::string(user->pw_name) : "user " + std::to_string(uid);
}

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Closes a descriptor on every way out.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : _fd(fd) {}
  FileDescriptor(FileDescriptor&& other) noexcept : _fd(std::exchange(other._fd, -1)) {}
  FileDescriptor& operator=(FileDescriptor&& other) noexcept {
    if (this != &other) {
      if (_fd >= 0) {
        close(_fd);
      }
      _fd = std::exchange(other._fd, -1);
    }
    return *this;
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() {
    if (_fd >= 0) {
      close(_fd);
    }
  }
  [[nodiscard]] int get() const { return _fd; }
  // Closes now, reporting what close reports (a late write error).
  bool closeNow() { return close(std::exchange(_fd, -1)) == 0; }

 private:
  int _fd;
};

// A settings file as it was found: open (and locked, for the user's), its
// status and its bytes.
struct OldFile {
  FileDescriptor fd{-1};
  struct stat status {};
  std::string text;
};

// Opened without blocking and looked at before a byte is read: a FIFO or a
// device there would hang the reader or feed it for ever. nullopt when
// there is no file.
Result<std::optional<OldFile>> OpenRegular(const std::string& path) {
  OldFile old;
  old.fd = FileDescriptor(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (old.fd.get() < 0) {
    if (errno == ENOENT) {
      return std::optional<OldFile>{};
    }
    return SystemError("cannot open", path);
  }
  if (fstat(old.fd.get(), &old.status) != 0) {
    return SystemError("cannot look at", path);
  }
  if (const char* what = NotRegular(old.status.st_mode)) {
    return Error(Quoted(path) + " is " + what);
  }
  return std::optional<OldFile>(std::move(old));
}

// Every byte of an open file, from its start, whatever was read before.
Result<std::string> ReadAll(int fd, const std::string& path) {
  std::string text;
  char buffer[65536];
  while (true) {
    const ssize_t got = pread(fd, buffer, sizeof buffer, static_cast<off_t>(text.size()));
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got < 0) {
      return SystemError("cannot read", path);
    }
    if (got == 0) {
      return text;
    }
    text.append(buffer, static_cast<std::size_t>(got));
    if (text.size() > static_cast<std::size_t>(kMaxSettingsBytes)) {
      return Error(Quoted(path) + " is larger than any settings file (16 MiB)");
    }
  }
}

// Waits a while for another program that locks the file as it edits it.
// Where the file system has no locks, the reading again before the
// replacement still catches a change.
Result<void> Lock(int fd, const std::string& path) {
  const auto end = std::chrono::steady_clock::now() + kLockWait;
  while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK && errno != EINTR) {
      return {};
    }
    if (std::chrono::steady_clock::now() > end) {
      return Error(Quoted(path) + " stayed locked by another program for " +
                   std::to_string(kLockWait.count()) + " seconds");
    }
    std::this_thread::sleep_for(kLockPoll);
  }
  return {};
}

// The file at path, locked and read whole; nullopt when there is none.
// Error when it is not owner's; replaced set when another file took its name
// while the lock was awaited.
Result<std::optional<OldFile>> ReadLocked(const std::string& path, uid_t owner, bool& replaced) {
  Result<std::optional<OldFile>> opened = OpenRegular(path);
  if (!opened || !opened->has_value()) {
    return opened;
  }
  OldFile& old = **opened;
  if (old.status.st_uid != owner) {
    return Error(Quoted(path) + " belongs to " + UserName(old.status.st_uid) + ", not to " +
                 UserName(owner) + ": only a file of the user's own is edited");
  }
  if (Result<void> locked = Lock(old.fd.get(), path); !locked) {
    return locked.error();
  }
  struct stat named {};
  if (lstat(path.c_str(), &named) != 0 || !SameFile(named, old.status) ||
      fstat(old.fd.get(), &old.status) != 0) {
    replaced = true;
    return std::optional<OldFile>{};
  }
  Result<std::string> text = ReadAll(old.fd.get(), path);
  if (!text) {
    return text.error();
  }
  old.text = std::move(*text);
  return opened;
}

// Whether path still names the file as it was read, holding the same
// bytes; or, when there was none, still nothing.
Result<bool> Unchanged(const std::string& path, const OldFile* old) {
  struct stat named {};
  if (lstat(path.c_str(), &named) != 0) {
    return old == nullptr && errno == ENOENT;
  }
  if (old == nullptr || !SameFile(named, old->status)) {
    return false;
  }
  Result<std::string> now = ReadAll(old->fd.get(), path);
  if (!now) {
    return now.error();
  }
  return *now == old->text;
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

// The names a try made, removed again unless it succeeds (one left by a
// failed removal is removed by the next run, under the folder's lock).
class MadeFiles {
 public:
  MadeFiles() = default;
  MadeFiles(const MadeFiles&) = delete;
  MadeFiles& operator=(const MadeFiles&) = delete;
  ~MadeFiles() {
    for (const std::string& name : _names) {
      unlink(name.c_str());
    }
  }
  void add(const std::string& name) { _names.push_back(name); }
  void forget(const std::string& name) { std::erase(_names, name); }
  void keep() { _names.clear(); }

 private:
  std::vector<std::string> _names;
};

// A new file's name beside path: the file's name, this tag and six letters,
// so that one a stopped run left is known by its name.
constexpr std::string_view kOwnTag = ".brisalto-";
constexpr std::size_t kOwnLetters = 6;

std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash + 1);
}

// The folder's lock, held while this program's new files can be in it: so
// that what another run left there is known to be left, and removed.
Result<FileDescriptor> LockFolder(const std::string& path) {
  const std::string folder = FolderOf(path);
  FileDescriptor fd(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() < 0) {
    return SystemError("cannot open", folder);
  }
  if (Result<void> locked = Lock(fd.get(), folder); !locked) {
    return locked.error();
  }
  const std::string base = path.substr(path.rfind('/') + 1);
  std::unique_ptr<DIR, int (*)(DIR*)> dir(fdopendir(dup(fd.get())), closedir);
  while (const dirent* entry = dir != nullptr ? readdir(dir.get()) : nullptr) {
    const std::string_view name = entry->d_name;
    struct stat status {};
    if (name.size() == base.size() + kOwnTag.size() + kOwnLetters && name.starts_with(base) &&
        name.substr(base.size()).starts_with(kOwnTag) &&
        fstatat(fd.get(), entry->d_name, &status, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISREG(status.st_mode)) {
      unlinkat(fd.get(), entry->d_name, 0);
    }
  }
  return fd;
}

// SIGTERM, SIGINT and SIGHUP wait while new files are beside the old one,
// so that a stop ends the run with the old file or the new one and nothing
// else; a stop then ends the run as soon as they are let through.
class StopsHeld {
 public:
  StopsHeld() {
    sigset_t stops;
    sigemptyset(&stops);
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
      sigaddset(&stops, signal);
    }
    pthread_sigmask(SIG_BLOCK, &stops, &_before);
  }
  StopsHeld(const StopsHeld&) = delete;
  StopsHeld& operator=(const StopsHeld&) = delete;
  ~StopsHeld() { pthread_sigmask(SIG_SETMASK, &_before, nullptr); }

 private:
  sigset_t _before{};
};

Result<void> WriteAll(int fd, const std::string& text, const std::string& path) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t wrote = write(fd, text.data() + done, text.size() - done);
    if (wrote < 0 && errno != EINTR) {
      return SystemError("cannot write the new", path);
    }
    done += wrote > 0 ? static_cast<std::size_t>(wrote) : 0;
  }
  if (fsync(fd) != 0) {
    return SystemError("cannot write the new", path);
  }
  return {};
}

// The old file's mode and group (the group when the user is in it), or a
// new file's mode.
void MatchOldFile(int fd, const struct stat* old) {
  if (old == nullptr) {
    const mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask);
    return;
  }
  (void)fchown(fd, static_cast<uid_t>(-1), old->st_gid);
  fchmod(fd, old->st_mode & 07777);
}

// The text, complete and on disk, in a new file beside path.
Result<std::string> WriteBeside(const std::string& path, const std::string& text,
                                const struct stat* old, MadeFiles& made) {
  std::string temporary = path + std::string(kOwnTag) + std::string(kOwnLetters, 'X');
  FileDescriptor fd(mkostemp(temporary.data(), O_CLOEXEC));
  if (fd.get() < 0) {
    return SystemError("cannot write a new file beside", path);
  }
  made.add(temporary);
  MatchOldFile(fd.get(), old);
  if (Result<void> written = WriteAll(fd.get(), text, path); !written) {
    return written.error();
  }
  if (!fd.closeNow()) {
    return SystemError("cannot write the new", path);
  }
  return temporary;
}

// Refused where the file system has no hard links (vfat says EPERM).
bool NoLinks(int error) { return error == EPERM || error == EOPNOTSUPP || error == ENOSYS; }

// Whether the file at name holds exactly text (a backup of it already).
bool Holds(const std::string& name, const std::string& text) {
  Result<std::optional<OldFile>> file = OpenRegular(name);
  if (!file || !file->has_value() || (*file)->status.st_size != static_cast<off_t>(text.size())) {
    return false;
  }
  const Result<std::string> held = ReadAll((*file)->fd.get(), name);
  return held && *held == text;
}

// The old file, whole, under a backup name beside it: path.bak, or
// path.bak.1, ... when that holds something else. A name that holds the
// same bytes already (as a stopped run may leave) is the backup. A second
// name for the old file needs no room and keeps its mode and owner; where
// the file system has no links, a copy.
Result<std::string> KeepBackup(const std::string& path, const OldFile& old, MadeFiles& made) {
  for (int n = 0; n < kMaxBackups; ++n) {
    const std::string backup = path + ".bak" + (n == 0 ? "" : "." + std::to_string(n));
    struct stat status {};
    if (lstat(backup.c_str(), &status) == 0) {
      if (Holds(backup, old.text)) {
        return backup;
      }
      continue;
    }
    if (link(path.c_str(), backup.c_str()) == 0) {
      made.add(backup);
      return backup;
    }
    if (!NoLinks(errno)) {
      return SystemError("cannot keep the old file as", backup);
    }
    Result<std::string> copy = WriteBeside(path, old.text, &old.status, made);
    if (!copy) {
      return copy.error();
    }
    if (rename(copy->c_str(), backup.c_str()) != 0) {
      return SystemError("cannot keep the old file as", backup);
    }
    made.forget(*copy);
    made.add(backup);
    return backup;
  }
  return Error("cannot keep a backup of " + Quoted(path) + ": " + Quoted(path + ".bak") + " and " +
               std::to_string(kMaxBackups - 1) + " numbered ones are taken");
}

void SyncDirectoryOf(const std::string& path) {
  FileDescriptor fd(open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() >= 0) {
    fsync(fd.get());
  }
}

// The first defaults file there is, with its path.
std::optional<std::pair<std::string, std::string>> ReadDefaults(
    const std::vector<std::string>& candidates) {
  for (const std::string& path : candidates) {
    Result<std::optional<OldFile>> file = OpenRegular(path);
    if (!file || !file->has_value()) {
      continue;
    }
    Result<std::string> text = ReadAll((*file)->fd.get(), path);
    if (text) {
      return std::make_pair(path, std::move(*text));
    }
  }
  return std::nullopt;
}

// The edited list takes the file's place: a new file, complete, renamed
// over it once the old one is kept and is still as it was read. False:
// another program changed it meanwhile (try again; nothing of this try is
// left).
Result<bool> Replace(const std::string& path, const OldFile* was, const std::string& text,
                     const XScreenSaverFiles& files, AddOutcome& outcome) {
  const StopsHeld held;
  MadeFiles made;
  Result<std::string> temporary =
      WriteBeside(path, text, was != nullptr ? &was->status : nullptr, made);
  if (!temporary) {
    return temporary.error();
  }
  if (was != nullptr) {
    Result<std::string> backup = KeepBackup(path, *was, made);
    if (!backup) {
      return backup.error();
    }
    outcome.backupPath = *backup;
  }
  if (Result<void> may = files.beforeReplace(); !may) {
    return may.error();
  }
  Result<bool> current = Unchanged(path, was);
  if (!current) {
    return current.error();
  }
  if (!*current) {
    return false;
  }
  if (rename(temporary->c_str(), path.c_str()) != 0) {
    return SystemError(was != nullptr ? "cannot rename the new file over" : "cannot create", path);
  }
  made.keep();
  SyncDirectoryOf(path);
  return true;
}

// One try: nullopt when another program changed the file under it.
Result<std::optional<AddOutcome>> TryAdd(const XScreenSaverFiles& files,
                                         const ProgramEntry& entry) {
  Result<std::string> path = FollowLinks(files.userSettings);
  if (!path) {
    return path.error();
  }
  const Result<FileDescriptor> folder = LockFolder(*path);
  if (!folder) {
    return folder.error();
  }
  bool replaced = false;
  Result<std::optional<OldFile>> old = ReadLocked(*path, files.owner, replaced);
  if (!old || replaced) {
    return old ? Result<std::optional<AddOutcome>>(std::nullopt) : old.error();
  }
  const OldFile* was = old->has_value() ? &**old : nullptr;
  const auto defaults = ReadDefaults(files.appDefaults);
  Result<ListEdit> edit = AddToProgramList(
      was != nullptr ? std::optional<std::string_view>(was->text) : std::nullopt,
      defaults ? std::optional<std::string_view>(defaults->second) : std::nullopt, entry);
  if (!edit) {
    return edit.error();
  }
  AddOutcome outcome;
  outcome.settingsPath = *path;
  if (!edit->changed) {
    return std::optional<AddOutcome>(outcome);
  }
  outcome.defaultsPath = edit->fromDefaults ? defaults->first : "";
  Result<bool> done = Replace(*path, was, edit->text, files, outcome);
  if (!done) {
    return done.error();
  }
  outcome.changed = true;
  return *done ? std::optional<AddOutcome>(outcome) : std::nullopt;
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

// Whether the process holds no capability once it has given up any it has
// (root's stay through setresuid with SECBIT_NO_SETUID_FIXUP set).
bool NoCapabilityLeft() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  std::array<__user_cap_data_struct, 2> caps{};
  (void)syscall(SYS_capset, &header, caps.data());
  if (syscall(SYS_capget, &header, caps.data()) != 0) {
    return false;
  }
  return std::all_of(caps.begin(), caps.end(), [](const __user_cap_data_struct& c) {
    return c.effective == 0 && c.permitted == 0 && c.inheritable == 0;
  });
}

// Root with another user's HOME (sudo -E) does what that user could, and no
// more: it becomes the user, for good (the program ends after the option),
// with no capability left, so a link the user planted leads nowhere the user
// could not write, and what it makes is the user's. The user whose file it
// is, who is then this process.
Result<uid_t> BecomeOwnerOf(const std::string& home, const struct stat& status) {
  const uid_t uid = status.st_uid;
  if (geteuid() != 0 || uid == 0) {
    return geteuid();
  }
  const passwd* user = getpwuid(uid);
  const gid_t gid = user != nullptr ? user->pw_gid : status.st_gid;
  const bool groups =
      user != nullptr ? initgroups(user->pw_name, gid) == 0 : setgroups(0, nullptr) == 0;
  const std::string as =
      "cannot act as " + UserName(uid) + ", whose HOME " + Quoted(home) + " it is";
  if (!groups || setresgid(gid, gid, gid) != 0 || setresuid(uid, uid, uid) != 0) {
    return Error(as + ": " + std::strerror(errno));
  }
  if (!NoCapabilityLeft()) {
    return Error(as + ": root's capabilities stay with the process (securebits)");
  }
  return uid;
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
  const std::string context =
      "cannot add Brisalto to XScreenSaver's list in " + Quoted(files.userSettings);
  for (int n = 0; n < kTries; ++n) {
    Result<std::optional<AddOutcome>> tried = TryAdd(files, entry);
    if (!tried) {
      return tried.error().within(context + " (left as it was)");
    }
    if (tried->has_value()) {
      return **tried;
    }
    // Another writer's burst: let it pass, longer each time (1 to 512 ms).
    std::this_thread::sleep_for(std::chrono::milliseconds(1 << n));
  }
  return Error(context + " (left as it was): other programs kept changing it, " +
               std::to_string(kTries) + " times while Brisalto was added");
}

Result<std::string> AddBrisaltoToXScreenSaver(const char* home) {
  if (home == nullptr || home[0] == '\0') {
    return Error("HOME is not set, so there is no ~/.xscreensaver to add Brisalto to");
  }
  std::string homeDir = home;
  if (homeDir[0] != '/') {
    return Error("HOME " + Quoted(homeDir) +
                 " is not an absolute path, so it is nobody's ~/.xscreensaver");
  }
  struct stat status {};
  if (stat(home, &status) != 0) {
    return Error("HOME " + Quoted(homeDir) + " cannot be used: " + std::strerror(errno));
  }
  if (!S_ISDIR(status.st_mode)) {
    return Error("HOME " + Quoted(homeDir) + " is not a folder");
  }
  const std::string self = OwnPath();
  Result<ProgramEntry> entry = BrisaltoEntry(self, FoundByName(self));
  if (!entry) {
    return entry.error();
  }
  Result<uid_t> owner = BecomeOwnerOf(homeDir, status);
  if (!owner) {
    return owner.error();
  }
  if (homeDir.back() != '/') {
    homeDir += '/';
  }
  const std::string settings = homeDir + ".xscreensaver";
  const XScreenSaverFiles files{
      settings, {kAppDefaults.begin(), kAppDefaults.end()}, *owner, [home, settings, owner] {
        return CheckNoSettingsDialog(home, settings, *owner);
      }};
  Result<AddOutcome> outcome = AddToXScreenSaver(files, *entry);
  if (!outcome) {
    return outcome.error();
  }
  return Describe(*outcome);
}
