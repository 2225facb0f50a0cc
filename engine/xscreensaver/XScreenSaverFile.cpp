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
#include "platform/framework/foundation/FileKind.h"
#include "platform/framework/foundation/OutsideText.h"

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
constexpr std::size_t kMaxSettingsBytes = 16 << 20;
constexpr int kMaxBackups = 100;
// Tries before giving up on a file that other writers keep changing.
constexpr int kTries = 10;
// How long another program may hold a lock before this gives up.
constexpr std::chrono::seconds kLockWait{5};
// A new file's name: the file's, then this, so that one a stopped run left
// is known by its name.
constexpr std::string_view kNewFileTag = ".brisalto-";
constexpr std::string_view kNewFileLetters = "XXXXXX";

Error SystemError(const std::string& what, const std::string& path) {
  return Error(what + " " + Quoted(path) + ": " + std::strerror(errno));
}

std::string UserName(uid_t uid) {
  const passwd* user = getpwuid(uid);
  return user != nullptr ? std::string(user->pw_name) : "user " + std::to_string(uid);
}

// Closes a descriptor on every way out.
class Fd {
 public:
  explicit Fd(int fd) : _fd(fd) {}
  Fd(Fd&& other) noexcept : _fd(other.release()) {}
  Fd& operator=(Fd&& other) noexcept {
    std::swap(_fd, other._fd);
    return *this;
  }
  ~Fd() {
    if (_fd >= 0) close(_fd);
  }
  [[nodiscard]] int get() const { return _fd; }
  int release() { return std::exchange(_fd, -1); }

 private:
  int _fd;
};

// Opened without blocking and looked at before a byte is read: a FIFO or a
// device there would hang the reader or feed it for ever. -1 when there is
// no file.
Result<Fd> OpenRegular(const std::string& path, struct stat& status) {
  Fd fd(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0 && errno != ENOENT) return SystemError("cannot open", path);
  if (fd.get() < 0) return fd;
  if (fstat(fd.get(), &status) != 0) return SystemError("cannot look at", path);
  if (const char* what = NotRegular(status.st_mode)) return Error(Quoted(path) + " is " + what);
  return fd;
}

// Every byte of an open file, from its start, whatever was read before.
Result<std::string> ReadAll(int fd, const std::string& path) {
  std::string text;
  char buffer[65536];
  ssize_t got = 0;
  while (text.size() <= kMaxSettingsBytes &&
         (got = pread(fd, buffer, sizeof buffer, static_cast<off_t>(text.size()))) > 0) {
    text.append(buffer, static_cast<std::size_t>(got));
  }
  if (got < 0) return SystemError("cannot read", path);
  if (text.size() > kMaxSettingsBytes) {
    return Error(Quoted(path) + " is larger than any settings file (16 MiB)");
  }
  return text;
}

// The regular file at path, whole; nullopt when it is not there or cannot
// be read.
std::optional<std::string> ReadRegular(const std::string& path) {
  struct stat status {};
  Result<Fd> fd = OpenRegular(path, status);
  if (!fd || fd->get() < 0) return std::nullopt;
  Result<std::string> text = ReadAll(fd->get(), path);
  return text ? std::optional<std::string>(std::move(*text)) : std::nullopt;
}

// Waits a while for another program that holds the lock (flock). Where the
// file system has no locks, the reading again before the rename still
// catches a change.
Result<void> Lock(int fd, const std::string& path) {
  const auto end = std::chrono::steady_clock::now() + kLockWait;
  while (flock(fd, LOCK_EX | LOCK_NB) != 0 && (errno == EWOULDBLOCK || errno == EINTR)) {
    if (std::chrono::steady_clock::now() > end) {
      return Error(Quoted(path) + " stayed locked by another program for " +
                   std::to_string(kLockWait.count()) + " seconds");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return {};
}

// The file a link points to, so that the link stays a link.
Result<std::string> FollowLinks(const std::string& path) {
  char resolved[PATH_MAX];
  if (realpath(path.c_str(), resolved) != nullptr) return std::string(resolved);
  struct stat status {};
  if (errno == ENOENT && lstat(path.c_str(), &status) != 0) return path;  // no file yet
  return SystemError("cannot follow", path);
}

// The file's folder, locked for as long as this run's new files can be in
// it, so that a new file found there was left by a stopped run: it is
// removed (a regular file, named as this program names them).
using Folder = std::unique_ptr<DIR, int (*)(DIR*)>;
Result<Folder> LockFolder(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  const std::string name = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  Folder folder(opendir(name.c_str()), closedir);
  if (folder == nullptr) return SystemError("cannot open", name);
  const int fd = dirfd(folder.get());
  if (Result<void> locked = Lock(fd, name); !locked) return locked.error();
  const std::string own = path.substr(slash + 1) + std::string(kNewFileTag);
  while (const dirent* entry = readdir(folder.get())) {
    struct stat status {};
    const std::string_view left = entry->d_name;
    if (left.size() == own.size() + kNewFileLetters.size() && left.starts_with(own) &&
        fstatat(fd, entry->d_name, &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(status.st_mode)) {
      unlinkat(fd, entry->d_name, 0);
    }
  }
  return folder;
}

// The settings file as a try found it: open, locked and read (no text when
// there is none).
struct OldFile {
  Fd fd{-1};
  struct stat status {};
  std::optional<std::string> text;
};

// Reads the file into old once it is the owner's and locked. Another file
// that took its name meanwhile is found before the rename.
Result<void> ReadLocked(const std::string& path, uid_t owner, OldFile& old) {
  Result<Fd> fd = OpenRegular(path, old.status);
  if (!fd) return fd.error();
  if (fd->get() < 0) return {};
  old.fd = std::move(*fd);
  if (old.status.st_uid != owner) {
    return Error(Quoted(path) + " belongs to " + UserName(old.status.st_uid) + ", not to " +
                 UserName(owner) + ": only a file of the user's own is edited");
  }
  if (Result<void> locked = Lock(old.fd.get(), path); !locked) return locked;
  if (fstat(old.fd.get(), &old.status) != 0) return SystemError("cannot look at", path);
  Result<std::string> text = ReadAll(old.fd.get(), path);
  if (!text) return text.error();
  old.text = std::move(*text);
  return {};
}

// Whether path still names the file as it was read, holding the same
// bytes; or, when there was none, still nothing.
Result<bool> Unchanged(const std::string& path, const OldFile& old) {
  struct stat named {};
  if (lstat(path.c_str(), &named) != 0) return !old.text && errno == ENOENT;
  if (!old.text || named.st_ino != old.status.st_ino || named.st_dev != old.status.st_dev) {
    return false;
  }
  Result<std::string> now = ReadAll(old.fd.get(), path);
  if (!now) return now.error();
  return *now == *old.text;
}

bool WriteAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t wrote = write(fd, text.data(), text.size());
    if (wrote < 0) return false;
    text.remove_prefix(static_cast<std::size_t>(wrote));
  }
  return true;
}

// The text, complete and on disk, in a new file beside path with the old
// file's mode and group (the group when the user is in it), or a new file's
// mode. Its name goes into made as soon as it is there.
Result<std::string> WriteBeside(const std::string& path, const std::string& text,
                                const struct stat* old, std::vector<std::string>& made) {
  std::string name = path + std::string(kNewFileTag) + std::string(kNewFileLetters);
  Fd fd(mkostemp(name.data(), O_CLOEXEC));
  if (fd.get() < 0) return SystemError("cannot write a new file beside", path);
  made.push_back(name);
  const mode_t mask = umask(0);
  umask(mask);
  if (old != nullptr) (void)fchown(fd.get(), static_cast<uid_t>(-1), old->st_gid);
  fchmod(fd.get(), old != nullptr ? old->st_mode & 07777 : 0666 & ~mask);
  if (!WriteAll(fd.get(), text) || fsync(fd.get()) != 0 || close(fd.release()) != 0) {
    return SystemError("cannot write the new", path);
  }
  return name;
}

// Refused where the file system has no hard links (vfat says EPERM).
bool NoLinks(int error) { return error == EPERM || error == EOPNOTSUPP || error == ENOSYS; }

// The old file, whole, under a backup name beside it: path.bak, or
// path.bak.1, ... when that holds something else. A name that holds the
// same bytes already (as a stopped run may leave) is the backup. A second
// name for the old file needs no room and keeps its mode and owner; where
// the file system has no links, a copy.
Result<std::string> KeepBackup(const std::string& path, const OldFile& old,
                               std::vector<std::string>& made) {
  for (int n = 0; n < kMaxBackups; ++n) {
    const std::string backup = path + ".bak" + (n == 0 ? "" : "." + std::to_string(n));
    struct stat status {};
    if (ReadRegular(backup) == old.text) return backup;
    if (lstat(backup.c_str(), &status) == 0) continue;
    if (link(path.c_str(), backup.c_str()) != 0) {
      if (!NoLinks(errno)) return SystemError("cannot keep the old file as", backup);
      Result<std::string> copy = WriteBeside(path, *old.text, &old.status, made);
      if (!copy) return copy.error();
      if (rename(copy->c_str(), backup.c_str()) != 0) {
        return SystemError("cannot keep the old file as", backup);
      }
      made.pop_back();
    }
    made.push_back(backup);
    return backup;
  }
  return Error("cannot keep a backup of " + Quoted(path) + ": " + Quoted(path + ".bak") + " and " +
               std::to_string(kMaxBackups - 1) + " numbered ones are taken");
}

// SIGTERM, SIGINT and SIGHUP wait from here until the mask returned is set
// again, so that a stop ends the run with the old file or the new one and
// nothing else beside it.
sigset_t HoldStops() {
  sigset_t stops;
  sigset_t before;
  sigemptyset(&stops);
  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&stops, signal);
  pthread_sigmask(SIG_BLOCK, &stops, &before);
  return before;
}

// The edited list takes the file's place: a new file, complete, renamed
// over it once the old one is kept and is still as it was read. False:
// another program changed it meanwhile. made: the names this try made and
// leaves to be removed (none once the new file is in place).
Result<bool> Replace(const std::string& path, const OldFile& old, const std::string& text,
                     const XScreenSaverFiles& files, AddOutcome& outcome,
                     std::vector<std::string>& made) {
  Result<std::string> temporary = WriteBeside(path, text, old.text ? &old.status : nullptr, made);
  if (!temporary) return temporary.error();
  if (old.text) {
    Result<std::string> backup = KeepBackup(path, old, made);
    if (!backup) return backup.error();
    outcome.backupPath = *backup;
  }
  if (Result<void> may = files.beforeReplace(); !may) return may.error();
  Result<bool> current = Unchanged(path, old);
  if (!current || !*current) return current;
  if (rename(temporary->c_str(), path.c_str()) != 0) {
    return SystemError(old.text ? "cannot rename the new file over" : "cannot create", path);
  }
  made.clear();
  return true;
}

// The first defaults file there is, with its path.
std::optional<std::pair<std::string, std::string>> ReadDefaults(
    const std::vector<std::string>& candidates) {
  for (const std::string& path : candidates) {
    if (std::optional<std::string> text = ReadRegular(path)) return {{path, std::move(*text)}};
  }
  return std::nullopt;
}

// One try: nullopt when another program changed the file under it.
Result<std::optional<AddOutcome>> TryAdd(const XScreenSaverFiles& files,
                                         const ProgramEntry& entry) {
  Result<std::string> path = FollowLinks(files.userSettings);
  if (!path) return path.error();
  Result<Folder> folder = LockFolder(*path);
  if (!folder) return folder.error();
  OldFile old;
  if (Result<void> read = ReadLocked(*path, files.owner, old); !read) return read.error();
  const auto defaults = ReadDefaults(files.appDefaults);
  Result<ListEdit> edit = AddToProgramList(
      old.text, defaults ? std::optional<std::string_view>(defaults->second) : std::nullopt, entry);
  if (!edit) return edit.error();
  AddOutcome outcome{*path, "", edit->fromDefaults ? defaults->first : "", edit->changed};
  if (!edit->changed) return std::optional(outcome);
  std::vector<std::string> made;
  const sigset_t before = HoldStops();
  const Result<bool> done = Replace(*path, old, edit->text, files, outcome, made);
  for (const std::string& name : made) unlink(name.c_str());
  fsync(dirfd(folder->get()));
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  if (!done) return done.error();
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
  return syscall(SYS_capget, &header, caps.data()) == 0 &&
         std::all_of(caps.begin(), caps.end(), [](const __user_cap_data_struct& c) {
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
  if (geteuid() != 0 || uid == 0) return geteuid();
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
  if (!outcome.backupPath.empty()) text += "; the old file is " + Quoted(outcome.backupPath);
  return text + ".\nPick \"Brisalto\" in xscreensaver-settings.\n";
}

}  // namespace

Result<AddOutcome> AddToXScreenSaver(const XScreenSaverFiles& files, const ProgramEntry& entry) {
  const std::string context = "cannot add Brisalto to XScreenSaver's list in " +
                              Quoted(files.userSettings) + " (left as it was)";
  for (int n = 0; n < kTries; ++n) {
    Result<std::optional<AddOutcome>> tried = TryAdd(files, entry);
    if (!tried) return tried.error().within(context);
    if (*tried) return **tried;
    // Another writer's burst: let it pass, longer each time (1 to 512 ms).
    std::this_thread::sleep_for(std::chrono::milliseconds(1 << n));
  }
  return Error(context + ": other programs kept changing it, " + std::to_string(kTries) +
               " times while Brisalto was added");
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
  if (!S_ISDIR(status.st_mode)) return Error("HOME " + Quoted(homeDir) + " is not a folder");
  const std::string self = OwnPath();
  Result<ProgramEntry> entry = BrisaltoEntry(self, FoundByName(self));
  if (!entry) return entry.error();
  Result<uid_t> owner = BecomeOwnerOf(homeDir, status);
  if (!owner) return owner.error();
  if (homeDir.back() != '/') homeDir += '/';
  const std::string settings = homeDir + ".xscreensaver";
  const XScreenSaverFiles files{
      settings, {kAppDefaults.begin(), kAppDefaults.end()}, *owner, [home, settings, owner] {
        return CheckNoSettingsDialog(home, settings, *owner);
      }};
  Result<AddOutcome> outcome = AddToXScreenSaver(files, *entry);
  if (!outcome) return outcome.error();
  return Describe(*outcome);
}
