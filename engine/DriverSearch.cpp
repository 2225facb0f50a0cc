#include "engine/DriverSearch.h"

#include <algorithm>
#include <cstddef>

namespace {

using std::chrono::nanoseconds;

constexpr int kNarrowWidth = 128;

class Search {
 public:
  Search(const SearchSpace& space, const MeasureSetting& measure, SearchResult& result)
      : _space(space), _measure(measure), _result(result) {}

  // The trial of setting, measured now unless it was already; none once
  // measuring has ended.
  std::optional<std::size_t> trial(const DriverSetting& setting) {
    for (std::size_t i = 0; i < _result.trials.size(); ++i) {
      if (_result.trials[i].setting == setting) return i;
    }
    std::optional<Measurement> measured = _measure(setting);
    if (!measured) {
      _result.cutShort = true;
      return std::nullopt;
    }
    const bool counted = measured->ok() && (_result.trials.empty() ||
                                            measured->hash == _result.trials.front().measured.hash);
    _result.trials.push_back({setting, std::move(*measured), counted});
    return _result.trials.size() - 1;
  }

  // Thread counts at one width; false once measuring has ended. None (the
  // calling thread draws) first; unless that is within budget, the fewest
  // that are, found by halving between one and the most (more threads draw
  // a frame sooner); then more, one at a time, while each is within budget
  // and costs less CPU.
  bool sweep(int width, bool quick) {
    if (_space.userThreads) return trial({DriverSetting::kLeft, width}).has_value();
    if (quick) return trial({_space.mostThreads, width}).has_value();
    if (_space.everySetting) {
      for (int threads = 0; threads <= _space.mostThreads; ++threads) {
        if (!trial({threads, width})) return false;
      }
      return true;
    }
    std::optional<std::size_t> best = trial({0, width});
    if (!best) return false;
    if (!within(*best)) {
      std::optional<std::size_t> most = trial({_space.mostThreads, width});
      if (!most || !within(*most)) return most.has_value();
      best = most;  // the fewest within budget so far, in [fewer, its count]
      for (int fewer = 1, more = _space.mostThreads; fewer < more;) {
        const int middle = fewer + (more - fewer) / 2;
        const std::optional<std::size_t> index = trial({middle, width});
        if (!index) return false;
        if (within(*index)) {
          more = middle;
          best = index;
        } else {
          fewer = middle + 1;
        }
      }
    }
    for (int threads = _result.trials[*best].setting.threads + 1; threads <= _space.mostThreads;
         ++threads) {
      const std::optional<std::size_t> index = trial({threads, width});
      if (!index) return false;
      if (!within(*index) || cost(*index) >= cost(*best)) break;
      best = index;
    }
    return true;
  }

 private:
  [[nodiscard]] bool within(std::size_t index) const {
    const Trial& t = _result.trials[index];
    return t.counted && t.measured.wall <= _result.budget;
  }
  [[nodiscard]] std::chrono::nanoseconds cost(std::size_t index) const {
    return _result.trials[index].measured.cpu;
  }

  const SearchSpace& _space;
  const MeasureSetting& _measure;
  SearchResult& _result;
};

nanoseconds BudgetFor(const SearchSpace& space, const Measurement& reference) {
  if (space.budget) return *space.budget;
  if (space.writers > 0) {
    // No encoding measured leaves no budget: the quickest setting is chosen.
    return nanoseconds(static_cast<long long>(
        kWriterShare * static_cast<double>(reference.encode.count()) / space.writers));
  }
  const double interval = reference.viewInterval > 0 ? reference.viewInterval : 1.0 / 30;
  return nanoseconds(static_cast<long long>(kSafeShare * interval * 1e9));
}

std::vector<int> Widths(const SearchSpace& space, int native) {
  if (space.userWidth || native <= 0) return {DriverSetting::kLeft};
  if (native == kNarrowWidth) return {native};
  return {native, kNarrowWidth};
}

}  // namespace

std::optional<DriverSetting> ChooseAmong(const std::vector<Trial>& trials, nanoseconds budget) {
  const Trial* cheapest = nullptr;
  const Trial* quickest = nullptr;
  for (const Trial& t : trials) {
    if (!t.counted) continue;
    if (t.measured.wall <= budget &&
        (cheapest == nullptr || t.measured.cpu < cheapest->measured.cpu)) {
      cheapest = &t;
    }
    if (quickest == nullptr || t.measured.wall < quickest->measured.wall) quickest = &t;
  }
  const Trial* chosen = cheapest != nullptr ? cheapest : quickest;
  if (chosen == nullptr) return std::nullopt;
  return chosen->setting;
}

SearchResult SearchDriverSettings(const SearchSpace& space, const MeasureSetting& measure) {
  SearchResult result;
  Search search(space, measure, result);
  const int mostThreads = space.userThreads ? DriverSetting::kLeft : space.mostThreads;
  if (!search.trial({mostThreads, DriverSetting::kLeft})) return result;
  Trial& reference = result.trials.front();
  if (!reference.counted) return result;
  if (!IsLlvmpipe(reference.measured.renderer)) {
    result.outcome = SearchResult::Outcome::kNotLlvmpipe;
    return result;
  }
  result.budget = BudgetFor(space, reference.measured);
  const std::vector<int> widths = Widths(space, RendererVectorWidth(reference.measured.renderer));
  // llvmpipe's own width is the native one: the reference stands for it, set.
  reference.setting.width = widths.front();
  const bool quick = reference.measured.wall > result.budget && !space.everySetting;
  for (const int width : widths) {
    if (!search.sweep(width, quick)) break;
  }
  if (const std::optional<DriverSetting> chosen = ChooseAmong(result.trials, result.budget)) {
    result.outcome = SearchResult::Outcome::kChosen;
    result.choice = *chosen;
  }
  return result;
}
