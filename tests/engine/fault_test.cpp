// Faults from outside while the real program renders: a stop signal in the
// middle of the first frame's picture load, and the output directory going
// away or becoming unwritable mid-render. Each ends with its exit code and
// one line, and every frame file left behind is whole.
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/engine/FaultChecks.h"
#include "tests/platform/framework/PictureFiles.h"
#include "tests/support/ScratchDir.h"
#include "tests/support/StartUp.h"
#include "tests/support/Subprocess.h"

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using std::chrono::seconds;

namespace {

class EngineFault : public testing::Test {
 protected:
  void SetUp() override {
    fs::permissions(_dir, fs::perms::all & ~fs::perms::group_write & ~fs::perms::others_write);
  }
  ScratchDir _scratch;
  const fs::path _dir = _scratch.path();
};

// The built bundle with a picture big enough that decoding and scaling it
// takes a good part of a second: a PNG under the module's picture name (the
// reader goes by the content).
fs::path SlowBundle(const fs::path& dir) {
  fs::path bundle = dir / "Slow.saver";
  fs::copy(BRISALTO_BUNDLE, bundle, fs::copy_options::recursive);
  const fs::path picture = bundle / "Contents/Resources/Brisalto.tiff";
  fs::remove(picture);
  EXPECT_TRUE(WritePicture(picture, {.format = "png", .width = 6000, .height = 4000}));
  return bundle;
}

// When a stop signal comes, and where it finds the program.
enum class When {
  kOnceItTakesSignals,         // before any frame: the handlers are in place
  kDuringThePictureLoad,       // inside the first frame's draw, the slow picture loading
  kAfterThreeFrames,           // in the steady render
  kWhileWritingTheFirstFrame,  // a frame of a gigabyte being encoded
};

struct StopFault {
  const char* name;
  int signal;
  When when;
  const char* size;
  bool toFile;  // --output FILE.png (which only the last frame goes to) rather than a directory
  const char* frames;
  std::vector<std::string> says;  // the summary holds each
};

const StopFault kStopFaults[] = {
    {"TerminateBeforeTheFirstFrame",
     SIGTERM,
     When::kOnceItTakesSignals,
     "64x48",
     false,
     "100000",
     {"no frame written to '", "', stopped by signal after 0 of 100000; "}},
    {"TerminateDuringThePictureLoad",
     SIGTERM,
     When::kDuringThePictureLoad,
     "64x48",
     false,
     "100000",
     {"wrote 1 frame 64x48 to '", "frame-000001.png', stopped by signal after 1 of 100000"}},
    {"HangUp",
     SIGHUP,
     When::kAfterThreeFrames,
     "64x48",
     false,
     "100000",
     {"stopped by signal after"}},
    {"Alarm",
     SIGALRM,
     When::kAfterThreeFrames,
     "64x48",
     false,
     "100000",
     {"stopped by signal after"}},
    // Not a stop: a run whose standard error went away goes on.
    {"BrokenPipe",
     SIGPIPE,
     When::kAfterThreeFrames,
     "64x48",
     false,
     "100000",
     {"stopped by signal after"}},
    {"TerminateAHugeFrameToADirectory",
     SIGTERM,
     When::kWhileWritingTheFirstFrame,
     "16384x16384",
     false,
     "100000",
     {"stopped by signal after 1 of 100000 (the frame in progress was given up)"}},
    {"TerminateAHugeFrameToAFile",
     SIGTERM,
     When::kWhileWritingTheFirstFrame,
     "16384x16384",
     true,
     "1",
     {"no frame written to '",
      "stopped by signal after 1 of 1 (the frame in progress was given up)"}},
};

void PrintTo(const StopFault& fault, std::ostream* os) { *os << fault.name; }

class EngineStop : public EngineFault, public testing::WithParamInterface<StopFault> {};

// Whether the process has the signal's handler in place (SigCgt in /proc).
bool Catches(int pid, int signal) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("SigCgt:"))
      return (std::stoull(line.substr(7), nullptr, 16) >> (signal - 1) & 1) != 0;
  }
  return false;
}

// Whether the process has a file open in dir (a named or an unnamed one).
bool WritesInto(int pid, const fs::path& dir) {
  for (const fs::path& file : OpenFiles(pid)) {
    if (file.parent_path() == dir) return true;
  }
  return false;
}

// Stops end the run within a second whatever it is doing, with its summary,
// by the signal; the frames already written stay whole and nothing else is
// left.
TEST_P(EngineStop, EndsPromptlyWithTheSummaryAndOnlyWholeFrames) {
  const StopFault& fault = GetParam();
  const fs::path bundle =
      fault.when == When::kDuringThePictureLoad ? SlowBundle(_dir) : BRISALTO_BUNDLE;
  const fs::path frames = fault.toFile ? _dir / "frames/last.png" : _dir / "frames";
  fs::create_directories(fault.toFile ? frames.parent_path() : frames);
  Subprocess child({BRISALTO_EXE, "--headless", "--frames", fault.frames, "--size", fault.size,
                    "--bundle", bundle.string(), "--output", frames.string()},
                   (_dir / "log.txt").string());
  ASSERT_TRUE(child.started());
  const fs::path folder = fault.toFile ? frames.parent_path() : frames;
  const auto reached = [&] {
    switch (fault.when) {
      case When::kOnceItTakesSignals:
        return Catches(child.pid(), SIGTERM);
      case When::kDuringThePictureLoad:
        return HasOpen(child.pid(), bundle / "Contents/Resources/Brisalto.tiff");
      case When::kAfterThreeFrames:
        return fs::exists(frames / "frame-000003.png");
      case When::kWhileWritingTheFirstFrame:
        // Still open a moment later: the frame's file, not the start's
        // brief check that the folder takes files.
        if (!WritesInto(child.pid(), folder)) return false;
        std::this_thread::sleep_for(milliseconds(100));
        return WritesInto(child.pid(), folder);
    }
    return false;
  };
  ASSERT_TRUE(WaitFor(reached, seconds(60))) << child.output();
  child.signal(fault.signal);
  if (fault.signal == SIGPIPE) {
    EXPECT_EQ(child.wait(milliseconds(300)), -1) << "ended by SIGPIPE: " << child.output();
    child.signal(SIGTERM);
  }
  const auto signalled = std::chrono::steady_clock::now();
  // Once cleaned up, it ends by the signal that stopped it.
  const int stop = fault.signal == SIGPIPE ? SIGTERM : fault.signal;
  EXPECT_EQ(child.wait(seconds(30)), 128 + stop) << child.output();
  const auto took = std::chrono::steady_clock::now() - signalled;
  const auto ms = std::chrono::duration_cast<milliseconds>(took).count();
  std::printf("ended %lld ms after the signal\n", static_cast<long long>(ms));
  EXPECT_LT(ms, std::chrono::milliseconds(kStopEndsWithin).count())
      << "a stop ends the run within a second or so";
  const std::string output = child.output();
  if (fault.when == When::kDuringThePictureLoad && output.empty() && ms >= 900) {
    // The decode cannot be cut short: a machine too slow or too loaded to end
    // it within the stop's grace has the stop's timer end the process there,
    // by the signal, with no summary and nothing half-written.
    std::printf("the decode outlasted the stop's grace here: ended by the stop's timer\n");
    ExpectOnlyWholeFrames(folder, std::stoi(fault.size));
    return;
  }
  EXPECT_EQ(Lines(output), 1) << output;
  for (const std::string& piece : fault.says) {
    EXPECT_NE(output.find(piece), std::string::npos) << piece << " in " << output;
  }
  EXPECT_EQ(output.find("can't"), std::string::npos) << "the picture loaded whole: " << output;
  ExpectOnlyWholeFrames(folder, std::stoi(fault.size));
}

INSTANTIATE_TEST_SUITE_P(Stops, EngineStop, testing::ValuesIn(kStopFaults),
                         [](const auto& info) { return std::string(info.param.name); });

// A signal that cannot be caught leaves nothing half-written either: a
// frame being written has no name until it is whole.
TEST_F(EngineFault, KilledWhileWritingLeavesOnlyWholeFrames) {
  const fs::path frames = _dir / "frames";
  fs::create_directories(frames);
  Subprocess child({BRISALTO_EXE, "--headless", "--fast", "--frames", "100000", "--size",
                    "4096x4096", "--bundle", BRISALTO_BUNDLE, "--output", frames.string()},
                   (_dir / "log.txt").string());
  ASSERT_TRUE(child.started());
  ASSERT_TRUE(WaitFor([&] { return fs::exists(frames / "frame-000001.png"); }, seconds(60)));
  ASSERT_TRUE(WaitFor([&] { return WritesInto(child.pid(), frames); }, seconds(60)));
  child.signal(SIGKILL);
  EXPECT_EQ(child.wait(seconds(30)), 128 + SIGKILL);
  ExpectOnlyWholeFrames(frames, 4096);
}

// The capabilities this process holds (CapEff in /proc/self/status).
std::uint64_t EffectiveCapabilities() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("CapEff:")) return std::stoull(line.substr(7), nullptr, 16);
  }
  return 0;
}

bool Holds(std::uint64_t capabilities, int capability) {
  return (capabilities >> capability & 1) != 0;
}

// What the program is run under so that a directory's mode bits hold for
// it. An ordinary user needs nothing. Root writes into a read-only directory
// anyway (CAP_DAC_OVERRIDE), so it runs the program without that one
// capability: still root, so it reaches its files wherever the tree is (a
// private home, a mktemp -d clone), but kept out of the directory it owns.
// Nullopt when root cannot give the capability up (no CAP_SETPCAP).
std::optional<std::vector<std::string>> ModeBitsHold() {
  const std::uint64_t capabilities = EffectiveCapabilities();
  if (!Holds(capabilities, CAP_DAC_OVERRIDE)) return std::vector<std::string>{};
  if (!Holds(capabilities, CAP_SETPCAP)) return std::nullopt;
  return std::vector<std::string>{"/usr/bin/setpriv", "--inh-caps=-dac_override",
                                  "--bounding-set=-dac_override"};
}

struct MidRenderFault {
  const char* name;
  bool modeBits;  // the fault is a directory's mode, which must hold for the program
  std::function<void(const fs::path& frames, int pid)> inject;
  const char* reason;
};

const MidRenderFault kFaults[] = {
    {"DirectoryRemoved", false, [](const fs::path& frames, int) { fs::remove_all(frames); },
     "No such file or directory"},
    {"DirectoryReadOnly", true,
     [](const fs::path& frames, int) {
       fs::permissions(frames, fs::perms::owner_read | fs::perms::owner_exec |
                                   fs::perms::group_read | fs::perms::group_exec |
                                   fs::perms::others_read | fs::perms::others_exec);
     },
     "Permission denied"},
    // Like a disk filling up: writes stop partway through a file.
    {"FileSizeLimit", false,
     [](const fs::path&, int pid) {
       const rlimit limit{512, 512};
       ASSERT_EQ(prlimit(pid, RLIMIT_FSIZE, &limit, nullptr), 0);
     },
     "File too large"},
};

void PrintTo(const MidRenderFault& fault, std::ostream* os) { *os << fault.name; }

class EngineOutputFault : public EngineFault, public testing::WithParamInterface<MidRenderFault> {};

TEST_P(EngineOutputFault, FailsWithOneLineAndLeavesOnlyWholeFrames) {
  const MidRenderFault& fault = GetParam();
  const fs::path frames = _dir / "frames";
  fs::create_directory(frames);
  std::vector<std::string> args = {BRISALTO_EXE, "--headless", "--frames", "100000",
                                   "--size",     "64x48",      "--output", frames.string()};
  if (fault.modeBits) {
    const auto prefix = ModeBitsHold();
    if (!prefix) {
      GTEST_SKIP() << "needs a user that directory permissions stop: this root holds "
                      "CAP_DAC_OVERRIDE and cannot drop it (no CAP_SETPCAP)";
    }
    args.insert(args.begin(), prefix->begin(), prefix->end());
  }
  // The program ignores SIGXFSZ itself: past the size limit a write fails.
  Subprocess child(args, (_dir / "log.txt").string());
  ASSERT_TRUE(child.started());
  ASSERT_TRUE(WaitFor([&] { return fs::exists(frames / "frame-000003.png"); }, seconds(30)))
      << child.output();
  fault.inject(frames, child.pid());
  EXPECT_EQ(child.wait(seconds(10)), 1) << child.output();
  const std::string output = child.output();
  EXPECT_TRUE(output.starts_with("brisalto: cannot write '" + frames.string() + "/frame-"))
      << output;
  EXPECT_NE(output.find(fault.reason), std::string::npos) << output;
  EXPECT_EQ(Lines(output), 1) << output;
  ExpectOnlyWholeFrames(frames, 64);
}

INSTANTIATE_TEST_SUITE_P(Faults, EngineOutputFault, testing::ValuesIn(kFaults),
                         [](const auto& info) { return info.param.name; });

}  // namespace
