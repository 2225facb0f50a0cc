// The calibrations seen before, in $XDG_CACHE_HOME/brisalto/driver-settings
// (or ~/.cache/brisalto/): one entry per key (frame size, budget, machine,
// the user's driver settings and the environment that picks the driver),
// holding the choice and the driver files it was measured with. An entry
// holds only while those files stat the same, so a new Mesa calibrates
// again. The file is replaced whole (a temporary file renamed over it), so
// concurrent starts never leave it torn, and entries are added in turn, so
// none is lost to another added at once. A file that is not exactly what
// this writes, or is too large, counts as absent.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/DriverMeasurement.h"
#include "platform/foundation/Result.h"

struct CacheEntry {
  std::string key{};
  bool llvmpipe = true;  // false: another driver, the engine sets nothing
  DriverSetting choice{};
  std::string renderer{};
  std::string version{};
  std::vector<DriverFile> files{};
  // What was measured, for whoever reads the file: setting, ns per frame.
  struct Seen {
    DriverSetting setting{};
    long long wallNs = 0;
    long long cpuNs = 0;
    bool operator==(const Seen&) const = default;
  };
  std::vector<Seen> seen{};
  bool operator==(const CacheEntry&) const = default;
};

// The newest entries kept; the oldest go first.
inline constexpr std::size_t kMaxCacheEntries = 64;
// A larger file is not ours (64 entries are a few tens of KiB).
inline constexpr long long kMaxCacheBytes = 1 << 20;

// The folder per the XDG base directories (an absolute XDG_CACHE_HOME, else
// $HOME/.cache, then brisalto/), or none without either.
std::optional<std::string> DriverCacheFolder(const char* xdgCacheHome, const char* home);

// What picks the driver and how it draws, from the environment as
// NAME=VALUE entries: every LP_ and GALLIVM_ variable and those that choose
// the driver (LIBGL_ALWAYS_SOFTWARE, GALLIUM_DRIVER, ...). Set-but-empty is
// not unset. Sorted, so the order of the environment does not matter.
std::vector<std::string> DriverEnvironment(const char* const* environment);
// The CPU's model and how many CPUs this process may use.
std::string MachineName();
// One line: the parts joined, each escaped.
std::string CacheKey(const std::vector<std::string>& parts);

// Entries of the text, or none at all if any line is not as written.
std::vector<CacheEntry> ParseDriverCache(std::string_view text);
std::string FormatDriverCache(const std::vector<CacheEntry>& entries);

// The file's entries; none when it is missing, unreadable, too large or garbled.
std::vector<CacheEntry> ReadDriverCache(const std::string& folder);
// Creates the folder and those above it as needed (0700); false when it
// cannot be had.
bool MakeCacheFolder(const std::string& folder);
// Replaces the file with entries, creating the folder (0700) as needed.
Result<void> WriteDriverCache(const std::string& folder, const std::vector<CacheEntry>& entries);

// entries with entry first and any older one of its key gone, at most
// kMaxCacheEntries.
std::vector<CacheEntry> WithEntry(std::vector<CacheEntry> entries, CacheEntry entry);
// Adds entry to the folder's file as WithEntry does. Starts adding at once
// take turns, so that none writes the file over an entry another has just
// added; one that cannot have its turn within a second adds without.
Result<void> AddDriverCacheEntry(const std::string& folder, CacheEntry entry);

// An exclusive lock on one byte of the folder's lock file while it lives:
// released with the process however it ends, and not inherited by its
// children. The bytes below kAddingByte are the calibrations' of a key each.
class DriverCacheLock {
 public:
  static constexpr off_t kAddingByte = off_t{1} << 30;
  // Waits for the byte at most patience, or until giveUp says so; without
  // the folder (empty: none), or after that, it is not held.
  DriverCacheLock(const std::string& folder, off_t byte, std::chrono::milliseconds patience,
                  bool (*giveUp)() = nullptr);
  DriverCacheLock(const DriverCacheLock&) = delete;
  DriverCacheLock& operator=(const DriverCacheLock&) = delete;
  ~DriverCacheLock();
  // Whether another held it first.
  [[nodiscard]] bool waited() const { return _waited; }

 private:
  int _fd = -1;
  bool _waited = false;
};
// The entry for key whose driver files still stat the same, or null.
const CacheEntry* FindEntry(const std::vector<CacheEntry>& entries, std::string_view key);

// The file as it stats now (size 0 and mtime 0 when it cannot be).
DriverFile StatDriverFile(const std::string& path);

// The cache file's name in folder.
std::string DriverCacheFile(const std::string& folder);
