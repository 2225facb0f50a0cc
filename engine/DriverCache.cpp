/*
 * Keeps driver settings, and the timings seen with them, in a small text file with one entry per
 * key. Reading goes from ReadDriverCache through ParseDriverCache to FindEntry, which gives an
 * entry out only while the driver files it lists are unchanged. Adding takes a lock, reads the
 * file again, puts the new entry in front and replaces the file by a rename. A file that is
 * absent, damaged or in another format reads as an empty cache, so reading has no errors to
 * report, while writing returns them.
 */
#include "engine/DriverCache.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <utility>

namespace {

// Must match the first line of the file exactly, or the whole file is ignored. A change to the
// line format needs a new header, so that files in the old one are dropped rather than misread.
constexpr std::string_view kHeader = "brisalto driver settings 1";
constexpr const char* kFileName = "driver-settings";
constexpr const char* kLockFileName = "driver-settings.lock";
// How often a lock taken by another is tried again, and how long an add
// waits for its turn (another's read and write take milliseconds).
constexpr auto kLockPoll = std::chrono::milliseconds(5);
constexpr auto kAddingPatience = std::chrono::seconds(1);

// Besides every LP_ and GALLIVM_ variable: what chooses the driver or the
// files it loads.
constexpr std::array<std::string_view, 10> kDriverVariables = {"LIBGL_ALWAYS_SOFTWARE",
                                                               "GALLIUM_DRIVER",
                                                               "MESA_LOADER_DRIVER_OVERRIDE",
                                                               "LIBGL_DRIVERS_PATH",
                                                               "__EGL_VENDOR_LIBRARY_FILENAMES",
                                                               "__EGL_VENDOR_LIBRARY_DIRS",
                                                               "__GLX_VENDOR_LIBRARY_NAME",
                                                               "DRI_PRIME",
                                                               "LD_LIBRARY_PATH",
                                                               "LD_PRELOAD"};

bool IsDriverVariable(std::string_view name) {
  return name.starts_with("LP_") || name.starts_with("GALLIVM_") ||
         std::find(kDriverVariables.begin(), kDriverVariables.end(), name) !=
             kDriverVariables.end();
}

// Cuts the first word off rest: "choice 4 256" gives "choice" and leaves "4 256". The last word
// leaves rest empty, which callers use to refuse lines with something extra at the end.
std::string_view Word(std::string_view& rest) {
  const std::size_t space = rest.find(' ');
  const std::string_view word = rest.substr(0, space);
  rest = space == std::string_view::npos ? std::string_view() : rest.substr(space + 1);
  return word;
}

bool ParseCount(std::string_view text, long long& out) {
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, out);
  // from_chars stops at the first character that is no digit, so stop == end is what refuses
  // "12x".
  return error == std::errc() && stop == end && !text.empty() && out >= 0;
}

std::string SettingText(int value) {
  return value == DriverSetting::kLeft ? "-" : std::to_string(value);
}

bool ParseSettingValue(std::string_view text, int& out) {
  if (text == "-") {
    out = DriverSetting::kLeft;
    return true;
  }
  long long value = 0;
  // The bound, 65536, is checked while the value is still a long long, so the cast to int cannot
  // cut it.
  if (!ParseCount(text, value) || value > 1 << 16) return false;
  out = static_cast<int>(value);
  return true;
}

bool ParseSetting(std::string_view& rest, DriverSetting& setting) {
  // && fixes the order: the first word is the threads, the second the width, as SettingText's
  // callers write them.
  return ParseSettingValue(Word(rest), setting.threads) &&
         ParseSettingValue(Word(rest), setting.width);
}

bool TakeText(std::string_view value, std::string& field) {
  Result<std::string> text = UnescapeField(value);
  if (!text) return false;
  field = std::move(*text);
  return true;
}

// One line within an entry; false when it is not one this writes.
bool TakeEntryLine(CacheEntry& entry, std::string_view name, std::string_view rest,
                   bool& hasChoice) {
  if (name == "driver") {
    entry.llvmpipe = rest == "llvmpipe";
    return rest == "llvmpipe" || rest == "other";
  }
  if (name == "choice") {
    hasChoice = ParseSetting(rest, entry.choice) && rest.empty();
    return hasChoice;
  }
  if (name == "renderer") return TakeText(rest, entry.renderer);
  if (name == "version") return TakeText(rest, entry.version);
  if (name == "file") {
    Result<DriverFile> file = DecodeDriverFile(rest);
    if (file) entry.files.push_back(std::move(*file));
    return file.ok();
  }
  if (name == "seen") {
    CacheEntry::Seen seen;
    const bool parsed = ParseSetting(rest, seen.setting) && ParseCount(Word(rest), seen.wallNs) &&
                        ParseCount(Word(rest), seen.cpuNs) && rest.empty();
    // Added even when the line did not parse; the false returned then makes ParseDriverCache drop
    // everything, this entry included.
    entry.seen.push_back(seen);
    return parsed;
  }
  return false;
}

// write may take only part of the text, so the rest is offered again until none is left; a signal
// that interrupts it is no failure.
bool WriteAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t wrote = write(fd, text.data(), text.size());
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return false;
    text.remove_prefix(static_cast<std::size_t>(wrote));
  }
  return true;
}

}  // namespace

// A relative path in either variable is passed over, as it would put the cache wherever the
// program was started. With neither usable there is no folder, and so nullopt.
std::optional<std::string> DriverCacheFolder(const char* xdgCacheHome, const char* home) {
  if (xdgCacheHome != nullptr && xdgCacheHome[0] == '/') {
    return std::string(xdgCacheHome) + "/brisalto";
  }
  if (home != nullptr && home[0] == '/') return std::string(home) + "/.cache/brisalto";
  return std::nullopt;
}

// mkdir -p with 0700 for what it creates, as the base directories ask.
bool MakeCacheFolder(const std::string& folder) {
  // The search starts at 1 to skip the root's slash. "/home/u/.cache" makes "/home", "/home/u",
  // then the whole path, when find gives npos and substr takes everything.
  for (std::size_t slash = folder.find('/', 1);; slash = folder.find('/', slash + 1)) {
    const std::string part = folder.substr(0, slash);
    if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
    if (slash == std::string::npos) return true;
  }
}

std::string DriverCacheFile(const std::string& folder) { return folder + "/" + kFileName; }

// Keeps whole NAME=value strings, so a changed value makes a different list, and sorts them, so
// the order of the environment does not.
std::vector<std::string> DriverEnvironment(const char* const* environment) {
  std::vector<std::string> found;
  for (const char* const* e = environment; e != nullptr && *e != nullptr; ++e) {
    const std::string_view entry = *e;
    if (IsDriverVariable(entry.substr(0, entry.find('=')))) found.emplace_back(entry);
  }
  std::sort(found.begin(), found.end());
  return found;
}

std::string MachineName() {
  std::ifstream cpuinfo("/proc/cpuinfo");
  std::string model = "unknown CPU";
  for (std::string line; std::getline(cpuinfo, line);) {
    if (line.starts_with("model name") && line.find(':') != std::string::npos) {
      // Skips the colon and the space after it; min keeps substr from throwing when the line ends
      // at the colon.
      model = line.substr(std::min(line.find(':') + 2, line.size()));
      break;
    }
  }
  cpu_set_t usable;
  CPU_ZERO(&usable);
  // Counts the CPUs this process may run on, which taskset or a container can make fewer than the
  // machine has. 0 means the question failed.
  const int cpus = sched_getaffinity(0, sizeof usable, &usable) == 0 ? CPU_COUNT(&usable) : 0;
  return model + ", " + std::to_string(cpus) + " CPUs";
}

std::string CacheKey(const std::vector<std::string>& parts) {
  std::string key;
  for (const std::string& part : parts) key += (key.empty() ? "" : " ") + EscapeField(part);
  return key;
}

// All or nothing: one line out of place gives an empty cache, never a part of one. Outside an
// entry only "entry KEY" is taken; inside, the lines may come in any order until "end".
std::vector<CacheEntry> ParseDriverCache(std::string_view text) {
  std::vector<CacheEntry> entries;
  std::optional<CacheEntry> open;
  bool hasChoice = false;
  bool first = true;
  while (!text.empty()) {
    const std::size_t newline = text.find('\n');
    if (newline == std::string_view::npos) return {};  // cut short
    std::string_view rest = text.substr(0, newline);
    text.remove_prefix(newline + 1);
    if (std::exchange(first, false)) {
      if (rest != kHeader) return {};
      continue;
    }
    const std::string_view name = Word(rest);
    if (!open) {
      if (name != "entry" || rest.empty()) return {};
      // The key stays in its escaped form, as CacheKey makes it and FormatDriverCache writes it,
      // so the two compare directly.
      open = CacheEntry{.key = std::string(rest)};
      hasChoice = false;
    } else if (name == "end") {
      if (!hasChoice || !rest.empty() || entries.size() >= kMaxCacheEntries) return {};
      entries.push_back(std::move(*open));
      open.reset();
    } else if (!TakeEntryLine(*open, name, rest, hasChoice)) {
      return {};
    }
  }
  // Refuses an empty text, which has no header, and an entry that never reached its "end".
  if (first || open) return {};
  return entries;
}

std::string FormatDriverCache(const std::vector<CacheEntry>& entries) {
  std::string text = std::string(kHeader) + "\n";
  for (const CacheEntry& e : entries) {
    text += "entry " + e.key + "\n";
    text += std::string("driver ") + (e.llvmpipe ? "llvmpipe" : "other") + "\n";
    text += "choice " + SettingText(e.choice.threads) + " " + SettingText(e.choice.width) + "\n";
    text += "renderer " + EscapeField(e.renderer) + "\nversion " + EscapeField(e.version) + "\n";
    for (const DriverFile& file : e.files) text += EncodeDriverFile(file) + "\n";
    for (const CacheEntry::Seen& s : e.seen) {
      text += "seen " + SettingText(s.setting.threads) + " " + SettingText(s.setting.width) + " " +
              std::to_string(s.wallNs) + " " + std::to_string(s.cpuNs) + "\n";
    }
    text += "end\n";
  }
  return text;
}

std::vector<CacheEntry> ReadDriverCache(const std::string& folder) {
  // O_NOFOLLOW refuses a symbolic link in place of the file.
  const int fd = open(DriverCacheFile(folder).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return {};
  struct stat info {};
  std::string text;
  if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size <= kMaxCacheBytes) {
    text.resize(static_cast<std::size_t>(info.st_size) + 1);  // one more: it grew meanwhile
    std::size_t got = 0;
    for (ssize_t n = 1; n > 0 && got < text.size(); got += static_cast<std::size_t>(n)) {
      n = read(fd, text.data() + got, text.size() - got);
      if (n < 0 && errno == EINTR) n = 0;
      if (n < 0) got = text.size() + 1;  // unreadable
      if (n <= 0) break;
    }
    // Only a read of exactly the size fstat gave is kept. For 100 bytes the buffer holds 101: 101
    // read means the file grew, 99 that it shrank, and either leaves an empty text, which parses
    // to no entries.
    text.resize(got == static_cast<std::size_t>(info.st_size) ? got : 0);
  }
  close(fd);
  return ParseDriverCache(text);
}

Result<void> WriteDriverCache(const std::string& folder, const std::vector<CacheEntry>& entries) {
  if (!MakeCacheFolder(folder)) return Error(folder + ": " + std::strerror(errno));
  // In the same folder as the real file, so that rename stays within one file system and swaps it
  // in one step: a reader finds the old contents or the new, never half of them.
  std::string temporary = DriverCacheFile(folder) + ".XXXXXX";
  const int fd = mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) return Error(temporary + ": " + std::strerror(errno));
  const bool wrote = WriteAll(fd, FormatDriverCache(entries));
  const bool closed = close(fd) == 0;
  if (!wrote || !closed || rename(temporary.c_str(), DriverCacheFile(folder).c_str()) != 0) {
    // Saved first, as unlink may overwrite errno.
    const int error = errno;
    unlink(temporary.c_str());
    return Error(DriverCacheFile(folder) + ": " + std::strerror(error));
  }
  return {};
}

// Locks a single byte of the lock file, so holders of different bytes do not wait for each other.
// The lock is held against other processes, not against threads of this one. The file is separate
// from the cache because each write replaces the cache file, and a lock on the old one would no
// longer guard anything.
DriverCacheLock::DriverCacheLock(const std::string& folder, off_t byte,
                                 std::chrono::milliseconds patience, bool (*giveUp)()) {
  if (folder.empty() || !MakeCacheFolder(folder)) return;
  _fd = open((folder + "/" + kLockFileName).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (_fd < 0) return;
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = byte;
  lock.l_len = 1;
  const auto until = std::chrono::steady_clock::now() + patience;
  // F_SETLK returns at once instead of waiting, which leaves room to ask giveUp and look at the
  // clock between tries. There is at least one try, even with no patience at all.
  while (fcntl(_fd, F_SETLK, &lock) != 0) {
    _waited = true;
    if ((giveUp != nullptr && giveUp()) || std::chrono::steady_clock::now() >= until) {
      // Set to -1 so that the destructor does not close the number again.
      close(std::exchange(_fd, -1));
      return;
    }
    std::this_thread::sleep_for(kLockPoll);
  }
}

DriverCacheLock::~DriverCacheLock() {
  if (_fd >= 0) close(_fd);  // and with it the lock
}

Result<void> AddDriverCacheEntry(const std::string& folder, CacheEntry entry) {
  const DriverCacheLock turn(folder, DriverCacheLock::kAddingByte, kAddingPatience);
  // The file is read only after the lock is asked for, so an entry another process added during
  // the wait is kept. When the second runs out the entry is written all the same.
  return WriteDriverCache(folder, WithEntry(ReadDriverCache(folder), std::move(entry)));
}

// Newest first, one entry per key: an entry with the same key is replaced and moves to the front,
// and when the list is too long the one at the end, added longest ago, goes.
std::vector<CacheEntry> WithEntry(std::vector<CacheEntry> entries, CacheEntry entry) {
  std::erase_if(entries, [&](const CacheEntry& e) { return e.key == entry.key; });
  entries.insert(entries.begin(), std::move(entry));
  if (entries.size() > kMaxCacheEntries) entries.resize(kMaxCacheEntries);
  return entries;
}

// The pointer leads into entries and lasts only as long as that vector is left alone. An entry
// without files is passed over, as nothing could show that its driver is still the same.
const CacheEntry* FindEntry(const std::vector<CacheEntry>& entries, std::string_view key) {
  for (const CacheEntry& e : entries) {
    if (e.key != key || e.files.empty()) continue;
    const bool same = std::all_of(e.files.begin(), e.files.end(), [](const DriverFile& file) {
      const DriverFile now = StatDriverFile(file.path);
      // A file that cannot be found has time 0 from StatDriverFile. Without this test, one missing
      // both when recorded and now would compare equal and pass as unchanged.
      return now.mtimeNs != 0 && now == file;
    });
    return same ? &e : nullptr;
  }
  return nullptr;
}

// stat follows links, so a library's link that now leads to another file shows that file's size
// and time. The time is in nanoseconds: 2 s and 5 ns give 2000000005.
DriverFile StatDriverFile(const std::string& path) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) return {path, 0, 0};
  return {path, static_cast<long long>(info.st_size),
          static_cast<long long>(info.st_mtim.tv_sec) * 1'000'000'000LL + info.st_mtim.tv_nsec};
}
