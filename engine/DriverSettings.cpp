/*
 * Puts llvmpipe's thread count and vector width into this process's environment, trying the cheap
 * answers first. Early returns cover settings the user made, bad or huge sizes and resource
 * limits; the cache is read next to them, and again once the lock is held if another start had it.
 * Only then does the search measure settings in child processes, and its result is applied,
 * reported and stored. One key ties lookup, lock and stored entry together, and it is built before
 * Apply writes to the environment it is partly made from.
 */
#include "engine/DriverSettings.h"

#include <sched.h>
#include <sys/types.h>
#include <unistd.h>  // environ

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "engine/DriverCache.h"
#include "engine/DriverCalibration.h"
#include "engine/Options.h"
#include "engine/Report.h"
#include "engine/ResourceLimits.h"
#include "engine/Signals.h"
#include "platform/foundation/OutsideText.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// A calibration ends by then, with what it has measured: at worst (every
// child hanging) a start waits this long once.
constexpr auto kCalibrationTime = 20s;
// Measuring every setting, for the bench, may take longer.
constexpr auto kEverySettingTime = 30min;
// Larger frames are not calibrated: each setting would take seconds to
// measure, and none draws them within half an interval (the quickest,
// llvmpipe's own thread per CPU, takes hundreds of milliseconds a frame).
constexpr long long kLargestCalibratedPixels = 4096LL * 4096 - 1;

// kEvery also reports: the reporting code asks only whether the mode is kQuiet. On top of that it
// widens the search, lengthens the deadline and leaves cache and key lock alone.
enum class Mode { kQuiet, kReport, kEvery };

// Unset and unknown values both end as kQuiet. The null from getenv is replaced first, as a
// string_view can't be made from it.
Mode CalibrationMode() {
  const char* asked = std::getenv("BRISALTO_CALIBRATION");
  const std::string_view mode = asked != nullptr ? asked : "";
  if (mode == "every") return Mode::kEvery;
  return mode == "report" ? Mode::kReport : Mode::kQuiet;
}

// Counts the CPUs in the affinity mask, so a process pinned to 4 of 16 gets 4. Where the mask
// can't be read, the fallback is at least 1, since hardware_concurrency may return 0.
int UsableCpus() {
  cpu_set_t usable;
  CPU_ZERO(&usable);
  if (sched_getaffinity(0, sizeof usable, &usable) == 0) return CPU_COUNT(&usable);
  return static_cast<int>(std::max(std::thread::hardware_concurrency(), 1U));
}

double Ms(std::chrono::nanoseconds time) { return static_cast<double>(time.count()) / 1e6; }

// This text is part of the cache key, so a change of wording or precision makes stored entries
// unfindable. Writers win over an interval, as in BudgetTime. A share of 0.5 with 33333 us reads
// "0.5 of 33333 us".
std::string BudgetText(const FrameBudget& budget) {
  char text[96];
  if (budget.writers > 0) {
    std::snprintf(text, sizeof text, "%.3g of %d writers' pace", kWriterShare, budget.writers);
  } else if (budget.interval) {
    std::snprintf(text, sizeof text, "%.3g of %lld us", budget.share,
                  static_cast<long long>(budget.interval->count()));
  } else {
    std::snprintf(text, sizeof text, "%.3g of the view's interval", budget.share);
  }
  return text;
}

std::string SizeText(const DriverTarget& target) {
  return std::to_string(target.width) + "x" + std::to_string(target.height);
}

// Whatever may change the measured result has to be among the parts, or a start would take an
// answer measured under other conditions.
std::string KeyFor(const DriverTarget& target) {
  std::vector<std::string> parts = {SizeText(target), BudgetText(target.budget), MachineName()};
  if (target.preview) parts.emplace_back("preview");
  for (std::string& variable : DriverEnvironment(environ)) parts.push_back(std::move(variable));
  return CacheKey(parts);
}

// The last argument 0 keeps setenv from replacing a variable that exists, even an empty one. With
// {kLeft, 128} only the width is set.
void Apply(const DriverSetting& choice) {
  if (choice.threads != DriverSetting::kLeft) {
    (void)setenv("LP_NUM_THREADS", std::to_string(choice.threads).c_str(), 0);
  }
  if (choice.width != DriverSetting::kLeft) {
    (void)setenv("LP_NATIVE_VECTOR_WIDTH", std::to_string(choice.width).c_str(), 0);
  }
}

// Three endings: a failed measurement gives its reason, a counted one its times, and one whose
// frame differs from the reference's its times marked as out.
void ReportTrial(const DriverTarget& target, const Trial& t) {
  const std::string setting = Describe(t.setting);
  if (!t.measured.ok()) {
    Report("calibration %s: %s: out: %s", SizeText(target).c_str(), setting.c_str(),
           t.measured.failure.c_str());
  } else {
    Report("calibration %s: %s: drawn in %.2f ms, CPU %.2f ms a frame%s", SizeText(target).c_str(),
           setting.c_str(), Ms(t.measured.wall), Ms(t.measured.cpu),
           t.counted ? "" : ", other pixels: out");
  }
}

void ReportChoice(Mode mode, const DriverTarget& target, const std::string& what) {
  if (mode != Mode::kQuiet)
    Report("llvmpipe settings for %s: %s", SizeText(target).c_str(), what.c_str());
}

// Held for the life of a calibration, so that starts at once with the same
// key calibrate one at a time and the later ones find the earlier's answer
// (other keys calibrate meanwhile): the lock of a byte the key picks.
// Without the folder, or after waiting as long as a calibration may take,
// it goes on without.
class CalibrationLock {
 public:
  // The remainder lies below kAddingByte, so a calibration never locks that byte itself. Two keys
  // with the same remainder merely wait for each other.
  CalibrationLock(const std::optional<std::string>& folder, const std::string& key)
      : _lock(folder.value_or(""),
              static_cast<off_t>(std::hash<std::string>()(key) % DriverCacheLock::kAddingByte),
              kCalibrationTime, StopRequested) {}
  // Whether another start held it first, so the cache may have changed.
  [[nodiscard]] bool waited() const { return _lock.waited(); }

 private:
  DriverCacheLock _lock;
};

// Needs at least one trial, as front() on an empty vector is undefined; the caller's check against
// kNothing ensures it.
CacheEntry EntryOf(const std::string& key, const SearchResult& result) {
  const Measurement& reference = result.trials.front().measured;
  CacheEntry entry{.key = key,
                   .llvmpipe = result.outcome == SearchResult::Outcome::kChosen,
                   .choice = result.choice,
                   .renderer = reference.renderer,
                   .version = reference.version,
                   .files = reference.files};
  // Trials that failed or drew other pixels took no part in the choice and are not stored.
  for (const Trial& t : result.trials) {
    if (t.counted)
      entry.seen.push_back({t.setting, t.measured.wall.count(), t.measured.cpu.count()});
  }
  return entry;
}

// None leaves the budget to the search, which derives it from the reference's encoding time or
// view interval. Otherwise 33333 us at a share of 0.5 gives 16666500 ns.
std::optional<std::chrono::nanoseconds> BudgetTime(const FrameBudget& budget) {
  if (!budget.interval || budget.writers > 0) return std::nullopt;
  const double interval = std::chrono::duration<double, std::nano>(*budget.interval).count();
  return std::chrono::nanoseconds(static_cast<long long>(budget.share * interval));
}

// Whether a limit would keep the children from the settings they try.
bool Limited(int mostThreads) {
  // With 8 usable CPUs and room for only 6 threads this is true, and no calibration is run.
  return AddressSpaceLimited() || FittingRasterThreads(mostThreads, 1) < mostThreads;
}

// Applies the cache's entry for key, if it holds one that still holds.
bool UseCached(Mode mode, const DriverTarget& target, const std::optional<std::string>& folder,
               const std::string& key) {
  if (!folder) return false;
  const std::vector<CacheEntry> entries = ReadDriverCache(*folder);
  // Points into entries, which must stay alive and unchanged while entry is used.
  const CacheEntry* entry = FindEntry(entries, key);
  if (entry == nullptr) return false;
  // An entry for another driver is a hit too: nothing is set, but the true returned below spares
  // the calibration.
  if (entry->llvmpipe) Apply(entry->choice);
  ReportChoice(mode, target,
               entry->llvmpipe ? Describe(entry->choice) + " (cached)"
                               : "none: the driver is " + Quoted(entry->renderer) + " (cached)");
  return true;
}

SearchResult Calibrate(const DriverTarget& target, Mode mode, int mostThreads) {
  const CalibrationTarget child{target.bundlePath, target.width, target.height, target.preview,
                                target.budget.writers};
  // One deadline for the whole search, handed to each child, not a time per setting.
  const auto deadline =
      Clock::now() + (mode == Mode::kEvery ? kEverySettingTime : kCalibrationTime);
  // Read before Apply has set anything, so a variable present here is the user's.
  const SearchSpace space{.userThreads = std::getenv("LP_NUM_THREADS") != nullptr,
                          .userWidth = std::getenv("LP_NATIVE_VECTOR_WIDTH") != nullptr,
                          .mostThreads = mostThreads,
                          .budget = BudgetTime(target.budget),
                          .everySetting = mode == Mode::kEvery,
                          .writers = target.budget.writers};
  bool reference = true;  // the search measures it first
  return SearchDriverSettings(space, [&](const DriverSetting& setting) {
    CalibrationTarget asked = child;
    // True for the first call alone: the budget uses the reference's encoding time, and later
    // children needn't repeat it.
    asked.timeEncoding = std::exchange(reference, false);
    return MeasureInChild(asked, setting, deadline);
  });
}

void ReportCalibration(const DriverTarget& target, const SearchResult& result,
                       Clock::duration took) {
  for (const Trial& t : result.trials) ReportTrial(target, t);
  std::string what;
  if (result.outcome == SearchResult::Outcome::kNothing) {
    what =
        StopRequested() ? "none: stopped while calibrating" : "none: no setting could be measured";
  } else if (result.outcome == SearchResult::Outcome::kNotLlvmpipe) {
    // This outcome is set only after a reference was measured, so front() exists.
    what = "none: the driver is " + Quoted(result.trials.front().measured.renderer);
  } else {
    char how[96];
    std::snprintf(how, sizeof how, " (measured in %.2f s%s, budget %.2f ms)",
                  std::chrono::duration<double>(took).count(), result.cutShort ? ", cut short" : "",
                  Ms(result.budget));
    what = Describe(result.choice) + how;
  }
  ReportChoice(Mode::kReport, target, what);
}

}  // namespace

// With just one variable set by the user, the other is still calibrated.
void ChooseDriverSettings(const DriverTarget& target) {
  const Mode mode = CalibrationMode();
  if (std::getenv("LP_NUM_THREADS") != nullptr &&
      std::getenv("LP_NATIVE_VECTOR_WIDTH") != nullptr) {
    ReportChoice(mode, target, "yours");
    return;
  }
  if (target.width <= 0 || target.height <= 0) return;
  // Widened before multiplying, as 65536 x 65536 overflows an int. 4096 x 4096 is one pixel over
  // the limit, 4096 x 4095 is calibrated.
  if (static_cast<long long>(target.width) * target.height > kLargestCalibratedPixels) {
    ReportChoice(mode, target, "none: too large a frame to calibrate");
    return;
  }
  const std::string key = KeyFor(target);
  const std::optional<std::string> folder =
      DriverCacheFolder(std::getenv("XDG_CACHE_HOME"), std::getenv("HOME"));
  const auto cached = [&] { return mode != Mode::kEvery && UseCached(mode, target, folder, key); };
  // Comes before the limit check, so a cached choice is applied even under a resource limit.
  if (cached()) return;
  const int mostThreads = UsableCpus();
  if (Limited(mostThreads)) {
    ReportChoice(mode, target, "none: not calibrated under a resource limit");
    return;
  }
  const CalibrationLock lock(mode == Mode::kEvery ? std::nullopt : folder, key);
  // Without a wait the cache was read just before, so it isn't read again.
  if (lock.waited() && cached()) return;
  const auto began = Clock::now();
  const SearchResult result = Calibrate(target, mode, mostThreads);
  if (result.outcome == SearchResult::Outcome::kChosen) Apply(result.choice);
  if (mode != Mode::kQuiet) ReportCalibration(target, result, Clock::now() - began);
  // A search the user stopped may have seen too few settings to be kept for later starts, and
  // after kNothing the next start tries again. One cut short by the deadline is stored. A failed
  // write costs only another calibration.
  if (folder && mode != Mode::kEvery && !StopRequested() &&
      result.outcome != SearchResult::Outcome::kNothing) {
    (void)AddDriverCacheEntry(*folder, EntryOf(key, result));
  }
}

// Two surfaces get a share of 0.25 each; a count below 1 is taken as 1. The budget's writers stay
// 0, so the interval sets the pace.
DriverTarget DriverTargetFor(const Options& options, int width, int height, int surfaces) {
  return {.bundlePath = options.bundlePath,
          .width = width,
          .height = height,
          .preview = options.preview,
          .budget = {.interval = options.delay, .share = kSafeShare / std::max(surfaces, 1)}};
}

void ReportRendererInUse() {
  if (CalibrationMode() != Mode::kQuiet)
    Report("drawing with %s", Quoted(CurrentRenderer()).c_str());
}
