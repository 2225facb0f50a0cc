// The calibration cache on real files: where it lives, what goes into a
// key, a file that is not exactly ours counting as absent, an entry that
// no longer holds once a driver file changes, and writers at once never
// leaving a torn file. Also the text a calibration child answers in.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/DriverCache.h"
#include "tests/support/ScratchDir.h"

namespace {

namespace fs = std::filesystem;

// Stats the driver file at the moment of the call, so the entry records the file as it is then.
// Tests that change the file later rely on this. The second measurement in seen follows threads,
// so it agrees with the choice.
CacheEntry Entry(const std::string& key, const fs::path& driverFile, int threads = 2) {
  return {.key = key,
          .choice = {threads, 128},
          .renderer = "llvmpipe (LLVM 15.0.6, 256 bits)",
          .version = "4.5 (Compatibility Profile) Mesa 22.3.6",
          .files = {StatDriverFile(driverFile.string())},
          .seen = {{{4, 256}, 4'000'000, 21'000'000}, {{threads, 128}, 9'000'000, 12'000'000}}};
}

// _scratch must stay the first member: members are initialised in order of declaration, and both
// paths are built from it. The cache folder itself is not created here, so the first write in a
// test has to make it.
class DriverCacheFiles : public ::testing::Test {
 protected:
  // The temporary stream closes at the end of the statement, so the eight bytes are on file before
  // a test stats it.
  void SetUp() override { std::ofstream(_driver) << "a driver"; }

  ScratchDir _scratch;
  const fs::path _folder = _scratch.path() / "cache/brisalto";
  const fs::path _driver = _scratch.path() / "libgallium-test.so";
};

TEST(DriverCacheFolder, FollowsTheBaseDirectoriesAndNeedsAnAbsolutePath) {
  EXPECT_EQ(DriverCacheFolder("/x/cache", "/home/u"), "/x/cache/brisalto");
  EXPECT_EQ(DriverCacheFolder(nullptr, "/home/u"), "/home/u/.cache/brisalto");
  EXPECT_EQ(DriverCacheFolder("", "/home/u"), "/home/u/.cache/brisalto");
  // A relative base counts as unset, just like null and the empty string above, and the home
  // directory is used instead.
  EXPECT_EQ(DriverCacheFolder("relative", "/home/u"), "/home/u/.cache/brisalto");
  EXPECT_EQ(DriverCacheFolder(nullptr, nullptr), std::nullopt);
  // An empty home is no better than none: appending to it would not give a path under a home
  // directory.
  EXPECT_EQ(DriverCacheFolder(nullptr, ""), std::nullopt);
}

TEST(DriverCacheKey, HoldsTheDriversVariablesSortedAndTellsEmptyFromUnset) {
  const char* environment[] = {"PATH=/bin",
                               "LP_NUM_THREADS=",
                               "HOME=/root",
                               "GALLIUM_DRIVER=llvmpipe",
                               "GALLIVM_PERF=nopt",
                               "LIBGL_ALWAYS_SOFTWARE=1",
                               "LP_NATIVE_VECTOR_WIDTH=128",
                               nullptr};
  // PATH and HOME are dropped and the rest sorted, so the order of the environment does not change
  // the key. LP_NUM_THREADS stays although its value is empty, which keeps it distinct from a run
  // where it is not set.
  EXPECT_EQ(DriverEnvironment(environment),
            (std::vector<std::string>{"GALLIUM_DRIVER=llvmpipe", "GALLIVM_PERF=nopt",
                                      "LIBGL_ALWAYS_SOFTWARE=1", "LP_NATIVE_VECTOR_WIDTH=128",
                                      "LP_NUM_THREADS="}));
  const std::string key = CacheKey({"64x48", "a b", "LP_NUM_THREADS=\n3"});
  EXPECT_EQ(key, "64x48 a%20b LP_NUM_THREADS=%0A3");
  // Parts are joined by a space, so a space inside a part has to be escaped. Otherwise both of
  // these would become "a b".
  EXPECT_NE(CacheKey({"a", "b"}), CacheKey({"a b"}));
  EXPECT_NE(MachineName().find(" CPUs"), std::string::npos);
}

TEST_F(DriverCacheFiles, WhatIsWrittenIsReadBackAndReplacedByKey) {
  ASSERT_TRUE(WriteDriverCache(_folder, {Entry("64x48 k", _driver), Entry("320x180 k", _driver)}));
  // The folder is open to its owner alone, mode 0700.
  EXPECT_EQ(fs::status(_folder).permissions() & fs::perms::all, fs::perms::owner_all);
  std::vector<CacheEntry> entries = ReadDriverCache(_folder);
  ASSERT_EQ(entries.size(), 2U);
  EXPECT_EQ(entries[0], Entry("64x48 k", _driver));
  // An entry with a known key replaces the old one and moves to the front, so the count stays at
  // two and the 64x48 entry slips to second place.
  entries = WithEntry(entries, Entry("320x180 k", _driver, 5));
  ASSERT_EQ(entries.size(), 2U);
  EXPECT_EQ(entries[0].choice.threads, 5);
  EXPECT_EQ(entries[1].key, "64x48 k");
  ASSERT_TRUE(WriteDriverCache(_folder, entries));
  EXPECT_EQ(ReadDriverCache(_folder), entries);
  // Nothing else is left in the folder: no temporary file.
  EXPECT_EQ(std::distance(fs::directory_iterator(_folder), fs::directory_iterator()), 1);
}

TEST_F(DriverCacheFiles, TheNewestEntriesAreKept) {
  std::vector<CacheEntry> entries;
  // Five more than the limit are added, with keys counting up from 0. Since new entries go to the
  // front, keys 0 to 4 are the ones pushed out.
  for (std::size_t i = 0; i < kMaxCacheEntries + 5; ++i) {
    entries = WithEntry(entries, Entry(std::to_string(i), _driver));
  }
  ASSERT_EQ(entries.size(), kMaxCacheEntries);
  EXPECT_EQ(entries.front().key, std::to_string(kMaxCacheEntries + 4));
  ASSERT_TRUE(WriteDriverCache(_folder, entries));
  EXPECT_EQ(ReadDriverCache(_folder).size(), kMaxCacheEntries);
}

TEST_F(DriverCacheFiles, AnEntryHoldsOnlyWhileItsDriverFilesStatTheSame) {
  const std::vector<CacheEntry> entries = {Entry("64x48 k", _driver)};
  ASSERT_NE(FindEntry(entries, "64x48 k"), nullptr);
  EXPECT_EQ(FindEntry(entries, "64x48 other"), nullptr);
  // The time is moved by a whole second instead of rewriting the file, so the result does not hang
  // on the clock's resolution. The size is unchanged, so the time alone must be enough to refuse
  // the entry.
  fs::last_write_time(_driver, fs::last_write_time(_driver) + std::chrono::seconds(1));
  EXPECT_EQ(FindEntry(entries, "64x48 k"), nullptr) << "touched";
  // A fresh entry matches the touched file again, so the next refusal can only come from the
  // append, which takes the file from 8 to 16 bytes.
  const std::vector<CacheEntry> again = {Entry("64x48 k", _driver)};
  std::ofstream(_driver, std::ios::app) << "upgraded";
  EXPECT_EQ(FindEntry(again, "64x48 k"), nullptr) << "grown";
  const std::vector<CacheEntry> grown = {Entry("64x48 k", _driver)};
  ASSERT_NE(FindEntry(grown, "64x48 k"), nullptr);
  fs::remove(_driver);
  EXPECT_EQ(FindEntry(grown, "64x48 k"), nullptr) << "gone";
  // Here the stat fails both when the entry is made and when it is looked up. Two failures must
  // not count as the same file.
  EXPECT_EQ(FindEntry({Entry("64x48 k", _driver)}, "64x48 k"), nullptr) << "never there";
}

TEST_F(DriverCacheFiles, AFileThatIsNotExactlyOursIsAbsent) {
  ASSERT_TRUE(WriteDriverCache(_folder, {Entry("64x48 k", _driver)}));
  const fs::path file = DriverCacheFile(_folder);
  std::string good;
  {
    std::ifstream in(file);
    good.assign(std::istreambuf_iterator<char>(in), {});
  }
  // Changes the first occurrence only. If the text is not found, std::string::replace throws, so a
  // change of format fails the test instead of quietly testing an undamaged file.
  const auto replace = [&](const std::string& from, const std::string& to) {
    std::string text = good;
    text.replace(text.find(from), from.size(), to);
    return text;
  };
  // Each text departs from a good file in one way: cut off, another format number, a field
  // missing, misspelt or in excess, a broken percent escape, an unknown word, or bytes after the
  // end. The last is one byte over the size limit.
  const std::string bad[] = {
      "",
      good.substr(0, good.size() - 1),  // cut short
      good.substr(0, good.find("end\n")),
      replace("brisalto driver settings 1", "brisalto driver settings 2"),
      replace("choice 2 128", "choice 2"),
      replace("choice 2 128", "choice two 128"),
      replace("choice 2 128\n", ""),
      replace("driver llvmpipe", "driver gpu"),
      replace("seen 4 256", "seen 4 256 1 2 3 4"),
      replace("renderer llvmpipe", "renderer %ZZ"),
      replace("version 4.5", "colour 4.5"),
      good + "trailing",
      good + good.substr(good.find('\n') + 1) + std::string(1, '\0'),
      std::string(kMaxCacheBytes + 1, '\n'),
  };
  for (const std::string& text : bad) {
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
    EXPECT_TRUE(ReadDriverCache(_folder).empty()) << text.substr(0, 300);
  }
  std::string many = "brisalto driver settings 1\n";
  // The header appears once and the rest is repeated; <= makes it one copy more than the limit.
  for (std::size_t i = 0; i <= kMaxCacheEntries; ++i) {
    many += good.substr(good.find('\n') + 1);
  }
  std::ofstream(file, std::ios::binary | std::ios::trunc) << many;
  EXPECT_TRUE(ReadDriverCache(_folder).empty()) << "more entries than are ever written";
}

TEST_F(DriverCacheFiles, NoFolderOrAnUnwritableOneIsAnErrorNotACrash) {
  fs::create_directories(_scratch.path() / "ro");
  fs::permissions(_scratch.path() / "ro", fs::perms::owner_read | fs::perms::owner_exec);
  // Root may write despite the mode bits, so the check would fail there for no good reason.
  if (geteuid() != 0) {
    EXPECT_FALSE(WriteDriverCache((_scratch.path() / "ro/brisalto").string(), {}));
  }
  std::ofstream(_scratch.path() / "file") << "x";
  // A regular file stands where the parent folder would be, so creating the folder fails even for
  // root.
  EXPECT_FALSE(WriteDriverCache((_scratch.path() / "file/brisalto").string(), {}));
  EXPECT_TRUE(ReadDriverCache((_scratch.path() / "none").string()).empty());
}

// Writers racing each other, each replacing the file many times: a reader
// always finds a whole file of one writer's entries.
TEST_F(DriverCacheFiles, WritersAtOnceNeverLeaveATornFile) {
  // Gives the reader a file before any writer has started. From then on it can see either this
  // single entry or one writer's 40, and any other count means a torn or missing file.
  ASSERT_TRUE(WriteDriverCache(_folder, {Entry("first", _driver)}));
  constexpr int kWriters = 4;
  std::vector<pid_t> writers;
  for (int w = 0; w < kWriters; ++w) {
    const pid_t pid = fork();
    if (pid == 0) {
      std::vector<CacheEntry> entries;
      entries.reserve(40);
      // Keys are spaced by 100 per writer: writer 2 uses 200 to 239, so no two writers share one.
      for (int i = 0; i < 40; ++i) entries.push_back(Entry(std::to_string(w * 100 + i), _driver));
      for (int round = 0; round < 100; ++round) {
        if (!WriteDriverCache(_folder, entries)) _exit(1);
      }
      // _exit skips destructors and the test framework's own exit, so the child does not tear down
      // the fixture the parent is still using.
      _exit(0);
    }
    writers.push_back(pid);
  }
  int reads = 0;
  for (bool running = true; running; ++reads) {
    const std::vector<CacheEntry> entries = ReadDriverCache(_folder);
    ASSERT_TRUE(entries.size() == 1 || entries.size() == 40) << entries.size();
    running = false;
    // With WNOHANG, waitpid gives 0 only while the child runs, its pid once when it has ended, and
    // -1 after that. The |= does not short-circuit, so every writer is polled on each turn.
    for (const pid_t pid : writers) running |= waitpid(pid, nullptr, WNOHANG) == 0;
  }
  for (const pid_t pid : writers) waitpid(pid, nullptr, 0);
  // A write replaces the file and does not merge: the last one leaves its own 40 entries, not 160.
  EXPECT_EQ(ReadDriverCache(_folder).size(), 40U);
  EXPECT_EQ(std::distance(fs::directory_iterator(_folder), fs::directory_iterator()), 1);
  EXPECT_GT(reads, 1);
}

// Starts adding their entries at once, each many: every entry is kept.
TEST_F(DriverCacheFiles, AddersAtOnceLoseNoEntry) {
  // Adding means reading the list, changing it and writing it back. If two processes overlapped in
  // that, the later write would drop the other's entry and the total would fall short of 48. The
  // folder does not exist yet, so the processes also compete to create it.
  constexpr int kAdders = 4;
  constexpr int kEach = 12;  // all of them within the entries kept
  std::vector<pid_t> adders;
  for (int a = 0; a < kAdders; ++a) {
    const pid_t pid = fork();
    if (pid == 0) {
      for (int i = 0; i < kEach; ++i) {
        if (!AddDriverCacheEntry(_folder, Entry(std::to_string(a * 100 + i), _driver))) _exit(1);
      }
      _exit(0);
    }
    adders.push_back(pid);
  }
  for (const pid_t pid : adders) {
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  EXPECT_EQ(ReadDriverCache(_folder).size(), static_cast<std::size_t>(kAdders * kEach));
}

TEST(DriverMeasurementText, RoundTripsAndRefusesWhatIsNotWhole) {
  // The values are awkward on purpose of the round trip: a newline in the version, a space in the
  // path, a hash with its top bit set, and a file time too large for a double to hold exactly.
  const Measurement m{.renderer = "llvmpipe (LLVM 15.0.6, 256 bits)",
                      .version = "4.5 Mesa\n22",
                      .viewInterval = 1.0 / 30,
                      .hash = 0xfedcba9876543210ULL,
                      .wall = std::chrono::nanoseconds(12'345'678),
                      .cpu = std::chrono::nanoseconds(23'456'789),
                      .files = {{"/usr/lib/dri/swrast dri.so", 25'762'552, 1679480297123456789}}};
  const std::string text = EncodeMeasurement(m);
  const Result<Measurement> back = DecodeMeasurement(text);
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(back->renderer, m.renderer);
  EXPECT_EQ(back->version, m.version);
  EXPECT_DOUBLE_EQ(back->viewInterval, m.viewInterval);
  EXPECT_EQ(back->hash, m.hash);
  EXPECT_EQ(back->wall, m.wall);
  EXPECT_EQ(back->cpu, m.cpu);
  EXPECT_EQ(back->files, m.files);
  EXPECT_TRUE(back->ok());
  EXPECT_FALSE(DecodeMeasurement(text.substr(0, text.size() - 4)));
  EXPECT_FALSE(DecodeMeasurement(""));
  // A reported failure is still a whole message: decoding succeeds and the reason is in the
  // failure field. Only text that cannot be read, such as the two above, makes the result itself
  // false.
  const Result<Measurement> failed = DecodeMeasurement(EncodeMeasurement({.failure = "no EGL"}));
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->failure, "no EGL");
  // The width is read from the bits figure in the renderer's name, and a name without one gives 0.
  EXPECT_EQ(RendererVectorWidth(m.renderer), 256);
  EXPECT_EQ(RendererVectorWidth("llvmpipe (LLVM 15.0.6, 128 bits)"), 128);
  EXPECT_EQ(RendererVectorWidth("softpipe"), 0);
  EXPECT_FALSE(IsLlvmpipe("softpipe"));
}

}  // namespace
