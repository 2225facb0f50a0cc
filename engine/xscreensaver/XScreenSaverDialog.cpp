#include "engine/xscreensaver/XScreenSaverDialog.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

namespace {

// The dialog's names: XScreenSaver 6's, and the one before it.
constexpr std::array<std::string_view, 2> kDialogs = {"xscreensaver-settings", "xscreensaver-demo"};
// A /proc file's bytes, or nullopt when it cannot be read (the process is
// gone, or is not ours to look into).
std::optional<std::string> ReadProcFile(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string text;
  char buffer[4096];
  ssize_t got = 0;
  while ((got = read(fd, buffer, sizeof buffer)) > 0) {
    text.append(buffer, static_cast<std::size_t>(got));
  }
  close(fd);
  return got < 0 ? std::nullopt : std::optional<std::string>(std::move(text));
}

// The dialog's name when the process is one, else empty.
std::string_view DialogName(const std::string& proc) {
  const std::optional<std::string> command = ReadProcFile(proc + "/cmdline");
  if (!command) return {};
  const std::string_view program(command->c_str());  // argv[0]
  const std::string_view name = program.substr(program.rfind('/') + 1);
  const auto* found = std::find(kDialogs.begin(), kDialogs.end(), name);
  return found != kDialogs.end() ? *found : std::string_view();
}

// The process's HOME, as it reads ~/.xscreensaver by it (its owner's home
// from the password file when it has none); nullopt when it cannot be read.
std::optional<std::string> HomeOf(const std::string& proc, uid_t owner) {
  const std::optional<std::string> environment = ReadProcFile(proc + "/environ");
  if (!environment) return std::nullopt;
  constexpr std::string_view kHome("\0HOME=", 6);
  const std::string entries = '\0' + *environment;
  if (const std::size_t at = entries.find(kHome); at != std::string::npos) {
    const std::size_t start = at + kHome.size();
    return entries.substr(start, entries.find('\0', start) - start);
  }
  const passwd* user = getpwuid(owner);
  return user != nullptr ? std::optional<std::string>(user->pw_dir) : std::nullopt;
}

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// A path as the process sees it: through its own root, which a dialog in a
// mount namespace of its own has.
bool StatAsSeenBy(const std::string& proc, const std::string& path, struct stat& status) {
  return stat((proc + "/root" + path).c_str(), &status) == 0 || stat(path.c_str(), &status) == 0;
}

bool UsesTheFile(const std::string& proc, uid_t owner, const struct stat* home,
                 const struct stat* settings) {
  const std::optional<std::string> dialogHome = HomeOf(proc, owner);
  if (!dialogHome) {
    return true;  // nothing tells it is another file
  }
  struct stat status {};
  if (home != nullptr && StatAsSeenBy(proc, *dialogHome, status) && SameFile(status, *home)) {
    return true;
  }
  return settings != nullptr && StatAsSeenBy(proc, *dialogHome + "/.xscreensaver", status) &&
         SameFile(status, *settings);
}

}  // namespace

Result<void> CheckNoSettingsDialog(const std::string& home, const std::string& settings,
                                   uid_t owner) {
  struct stat homeStatus {};
  struct stat settingsStatus {};
  const bool haveHome = stat(home.c_str(), &homeStatus) == 0;
  const bool haveSettings = stat(settings.c_str(), &settingsStatus) == 0;
  const std::unique_ptr<DIR, int (*)(DIR*)> processes(opendir("/proc"), closedir);
  if (processes == nullptr) {
    return {};  // no /proc: no telling, as on a system without it
  }
  while (const dirent* entry = readdir(processes.get())) {
    if (std::isdigit(static_cast<unsigned char>(entry->d_name[0])) == 0) continue;
    const std::string proc = std::string("/proc/") + entry->d_name;
    struct stat status {};
    if (stat(proc.c_str(), &status) != 0 || status.st_uid != owner) continue;
    const std::string_view dialog = DialogName(proc);
    if (!dialog.empty() && UsesTheFile(proc, owner, haveHome ? &homeStatus : nullptr,
                                       haveSettings ? &settingsStatus : nullptr)) {
      return Error(std::string(dialog) + " is open (process " + entry->d_name +
                   ") and would write its own copy of the list back, without Brisalto, at its "
                   "next change: close it, then run brisalto --add-to-xscreensaver again");
    }
  }
  return {};
}
