// The search rule on tables of what each setting would measure: the least
// CPU within the budget, else the quickest; the order settings are tried in
// and where the search stops; settings that fail or draw other pixels left
// out; the user's settings never varied. (The measurements themselves come
// from real children in frugal_run_test.cpp.)
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <optional>
#include <tuple>
#include <utility>
#include <vector>

#include "engine/DriverSearch.h"

namespace {

using std::chrono::milliseconds;
constexpr int kL = DriverSetting::kLeft;
constexpr const char* kLlvmpipe = "llvmpipe (LLVM 15.0.6, 256 bits)";

struct Cost {
  double wallMs;
  double cpuMs;
};

// Answers from a table keyed by (threads, width); anything else fails.
class Table {
 public:
  Table(std::map<std::pair<int, int>, Cost> costs, const char* renderer = kLlvmpipe)
      : _costs(std::move(costs)), _renderer(renderer) {}

  std::optional<Measurement> operator()(const DriverSetting& s) {
    asked.push_back(s);
    if (_stopAfter && asked.size() > *_stopAfter) return std::nullopt;
    const auto found = _costs.find({s.threads, s.width});
    if (found == _costs.end()) return Measurement{.failure = "crashed"};
    Measurement m{.renderer = _renderer, .viewInterval = 1.0 / 30, .hash = 7};
    if (found->second.wallMs < 0) m.hash = 8;  // other pixels
    m.wall = std::chrono::nanoseconds(static_cast<long long>(std::abs(found->second.wallMs) * 1e6));
    m.cpu = std::chrono::nanoseconds(static_cast<long long>(found->second.cpuMs * 1e6));
    return m;
  }
  void stopAfter(std::size_t measured) { _stopAfter = measured; }

  std::vector<DriverSetting> asked;

 private:
  std::map<std::pair<int, int>, Cost> _costs;
  const char* _renderer;
  std::optional<std::size_t> _stopAfter;
};

SearchResult Search(Table& table, SearchSpace space) {
  return SearchDriverSettings(space, [&](const DriverSetting& s) { return table(s); });
}

TEST(DriverSearch, TheFewestThreadsWithinHalfTheIntervalUnlessMoreCostLess) {
  // 4 threads: the reference. At 256 bits none is too slow; halving finds
  // one thread within 16.7 ms, and two cost more: stop. At 128 bits two are
  // the fewest within, and three cost more.
  Table table({{{4, kL}, {5, 30}},
               {{0, 256}, {30, 20}},
               {{1, 256}, {16, 21}},
               {{2, 256}, {10, 23}},
               {{0, 128}, {33, 22}},
               {{1, 128}, {20, 21}},
               {{2, 128}, {12, 20.5}},
               {{3, 128}, {9, 24}},
               {{4, 128}, {6, 30}}});
  const SearchResult result = Search(table, {.mostThreads = 4});
  ASSERT_EQ(result.outcome, SearchResult::Outcome::kChosen);
  EXPECT_EQ(result.choice, (DriverSetting{2, 128}));
  EXPECT_EQ(result.budget, std::chrono::nanoseconds(16'666'666));  // half of 1/30 s
  const std::vector<DriverSetting> order = {{4, kL},  {0, 256}, {2, 256}, {1, 256}, {0, 128},
                                            {4, 128}, {2, 128}, {1, 128}, {3, 128}};
  EXPECT_EQ(table.asked, order);
  EXPECT_EQ(result.trials.front().setting, (DriverSetting{4, 256})) << "the reference, named";
}

TEST(DriverSearch, NoThreadsFirstAndMoreOnlyWhileTheyCostLess) {
  // Within budget on the calling thread; one more thread costs less, two
  // more again: the search goes on while it pays.
  Table table({{{3, kL}, {4, 20}},
               {{0, 256}, {15, 12}},
               {{1, 256}, {12, 11}},
               {{2, 256}, {8, 13}},
               {{0, 128}, {15, 14}},
               {{1, 128}, {12, 15}}});
  const SearchResult result = Search(table, {.mostThreads = 3});
  EXPECT_EQ(result.choice, (DriverSetting{1, 256}));
  EXPECT_EQ(table.asked, (std::vector<DriverSetting>{
                             {3, kL}, {0, 256}, {1, 256}, {2, 256}, {0, 128}, {1, 128}}));
}

TEST(DriverSearch, TheGivenBudgetDecides) {
  Table table({{{2, kL}, {4, 9}},
               {{0, 256}, {8, 5}},
               {{1, 256}, {6, 6}},
               {{0, 128}, {9, 6}},
               {{1, 128}, {7, 7}}});
  EXPECT_EQ(Search(table, {.mostThreads = 2, .budget = milliseconds(10)}).choice,
            (DriverSetting{0, 256}));
  Table tight = table;
  EXPECT_EQ(Search(tight, {.mostThreads = 2, .budget = milliseconds(5)}).choice,
            (DriverSetting{2, 256}));
}

// Frames written to files: 40 ms to encode one on each of four writers is a
// frame each 10 ms, 8 of them the render thread's. Not measured, no budget:
// the quickest.
TEST(DriverSearch, WrittenFramesKeepToTheWritersPace) {
  const std::map<std::pair<int, int>, Cost> costs = {
      {{4, kL}, {3, 20}}, {{0, 256}, {12, 9}}, {{1, 256}, {9, 10}}, {{2, 256}, {6, 12}}};
  for (const auto& [encodeMs, budgetMs, chosen] :
       {std::tuple{40, 8, DriverSetting{2, 256}}, std::tuple{0, 0, DriverSetting{4, 256}}}) {
    Table table(costs);
    const SearchResult result =
        SearchDriverSettings({.mostThreads = 4, .writers = 4}, [&](const DriverSetting& s) {
          std::optional<Measurement> m = table(s);
          if (m) m->encode = milliseconds(encodeMs);
          return m;
        });
    EXPECT_EQ(result.budget, milliseconds(budgetMs));
    EXPECT_EQ(result.choice, chosen) << encodeMs << " ms to encode";
  }
  Table shown(costs);
  EXPECT_EQ(Search(shown, {.mostThreads = 4}).choice, (DriverSetting{0, 256})) << "half of 1/30 s";
}

TEST(DriverSearch, WhenEvenTheMostThreadsMissTheBudgetOnlyTheyAreTriedAndTheQuickestWins) {
  Table table({{{8, kL}, {40, 90}}, {{8, 128}, {35, 95}}});
  const SearchResult result = Search(table, {.mostThreads = 8});
  EXPECT_EQ(result.choice, (DriverSetting{8, 128}));
  EXPECT_EQ(table.asked, (std::vector<DriverSetting>{{8, kL}, {8, 128}}));
}

TEST(DriverSearch, FailuresAndOtherPixelsAreOut) {
  // At 256 bits no threads draws other pixels (a negative wall here) at
  // less CPU, one crashes: two is the cheapest left within budget. At 128
  // bits the most threads crash, so none is tried further.
  Table table(
      {{{3, kL}, {5, 30}}, {{0, 256}, {-10, 9}}, {{2, 256}, {12, 20}}, {{0, 128}, {-10, 9}}});
  const SearchResult result = Search(table, {.mostThreads = 3});
  EXPECT_EQ(result.choice, (DriverSetting{2, 256}));
  const std::vector<DriverSetting> order = {{3, kL},  {0, 256}, {2, 256},
                                            {1, 256}, {0, 128}, {3, 128}};
  EXPECT_EQ(table.asked, order);
  ASSERT_EQ(result.trials.size(), 6U);
  EXPECT_FALSE(result.trials[1].counted);  // other pixels
  EXPECT_TRUE(result.trials[2].counted);
  EXPECT_FALSE(result.trials[3].counted);  // crashed
  EXPECT_FALSE(result.trials[5].counted);
}

TEST(DriverSearch, NothingWhenTheReferenceFailsAndNothingToSetOnAnotherDriver) {
  Table failing({});
  EXPECT_EQ(Search(failing, {.mostThreads = 4}).outcome, SearchResult::Outcome::kNothing);
  EXPECT_EQ(failing.asked.size(), 1U);
  Table softpipe({{{4, kL}, {50, 50}}}, "softpipe");
  const SearchResult other = Search(softpipe, {.mostThreads = 4});
  EXPECT_EQ(other.outcome, SearchResult::Outcome::kNotLlvmpipe);
  EXPECT_EQ(softpipe.asked.size(), 1U);
}

TEST(DriverSearch, TheUsersSettingIsNeverVaried) {
  Table threads({{{kL, kL}, {10, 12}}, {{kL, 128}, {11, 11}}});
  const SearchResult widthOnly = Search(threads, {.userThreads = true, .mostThreads = 4});
  EXPECT_EQ(widthOnly.choice, (DriverSetting{kL, 128}));
  EXPECT_EQ(threads.asked, (std::vector<DriverSetting>{{kL, kL}, {kL, 128}}));

  Table width({{{2, kL}, {5, 20}}, {{0, kL}, {14, 12}}, {{1, kL}, {9, 13}}});
  const SearchResult threadsOnly = Search(width, {.userWidth = true, .mostThreads = 2});
  EXPECT_EQ(threadsOnly.choice, (DriverSetting{0, kL}));
  EXPECT_EQ(width.asked, (std::vector<DriverSetting>{{2, kL}, {0, kL}, {1, kL}}));
}

TEST(DriverSearch, EverySettingIsMeasuredWhenAsked) {
  std::map<std::pair<int, int>, Cost> costs{{{2, kL}, {5, 20}}};
  for (int t = 0; t <= 2; ++t) {
    costs[{t, 256}] = {10.0 - t, 10.0 + t};
    costs[{t, 128}] = {11.0 - t, 11.0 + t};
  }
  Table table(costs);
  const SearchResult result = Search(table, {.mostThreads = 2, .everySetting = true});
  EXPECT_EQ(table.asked.size(), 6U);  // the reference stands for 2 threads at 256 bits
  EXPECT_EQ(result.choice, (DriverSetting{0, 256}));
}

TEST(DriverSearch, ACutShortSearchChoosesAmongWhatItHas) {
  Table table({{{4, kL}, {5, 30}}, {{0, 256}, {12, 10}}, {{1, 256}, {9, 11}}});
  table.stopAfter(2);
  const SearchResult result = Search(table, {.mostThreads = 4});
  EXPECT_TRUE(result.cutShort);
  EXPECT_EQ(result.choice, (DriverSetting{0, 256}));
}

}  // namespace
