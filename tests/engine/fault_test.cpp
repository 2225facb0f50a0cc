// Faults from outside while the real program renders: a stop signal in the
// middle of the first frame's picture load, and the output directory going
// away or becoming unwritable mid-render. Each ends with its exit code and
// one line, and every frame file left behind is whole.
#include <gdk-pixbuf/gdk-pixbuf.h>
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

#include "tests/platform/PictureFiles.h"
#include "tests/support/ScratchDir.h"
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

bool WaitFor(const std::function<bool()>& done, milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(milliseconds(2));
  }
  return true;
}

// Whether the process has file open.
bool HasOpen(int pid, const fs::path& file) {
  std::error_code ec;
  for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    if (fs::read_symlink(fd.path(), ec) == file) return true;
  }
  return false;
}

int WidthOf(const fs::path& file) {
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(file.c_str(), nullptr);
  const int width = pixbuf != nullptr ? gdk_pixbuf_get_width(pixbuf) : 0;
  if (pixbuf != nullptr) g_object_unref(pixbuf);
  return width;
}

// Every entry is a frame file that decodes whole: nothing half-written.
void ExpectOnlyWholeFrames(const fs::path& dir, int width) {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir, ec)) {
    const std::string name = entry.path().filename();
    EXPECT_TRUE(name.starts_with("frame-") && name.ends_with(".png")) << name;
    EXPECT_EQ(WidthOf(entry.path()), width) << name;
  }
}

int OneLine(const std::string& text) {
  return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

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

TEST_F(EngineFault, StopSignalDuringThePictureLoadEndsCleanlyAfterIt) {
  const fs::path bundle = SlowBundle(_dir);
  const fs::path picture = bundle / "Contents/Resources/Brisalto.tiff";
  const fs::path frames = _dir / "frames";
  Subprocess child({BRISALTO_EXE, "--headless", "--frames", "1000", "--size", "64x48", "--bundle",
                    bundle.string(), "--output", frames.string()},
                   (_dir / "log.txt").string());
  ASSERT_TRUE(child.started());
  ASSERT_TRUE(WaitFor([&] { return HasOpen(child.pid(), picture); }, seconds(30)))
      << child.output();
  const auto signalled = std::chrono::steady_clock::now();
  child.signal(SIGTERM);
  EXPECT_EQ(child.wait(seconds(30)), 128 + SIGTERM) << child.output();
  const auto took =
      std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - signalled);
  std::printf("exited %lld ms after SIGTERM: %s", static_cast<long long>(took.count()),
              child.output().c_str());
  const std::string output = child.output();
  EXPECT_EQ(OneLine(output), 1) << output;
  EXPECT_NE(output.find("stopped by signal after 1 of 1000"), std::string::npos) << output;
  EXPECT_EQ(output.find("can't"), std::string::npos) << "the picture loaded whole: " << output;
  ExpectOnlyWholeFrames(frames, 64);
  EXPECT_TRUE(fs::exists(frames / "frame-0001.png"));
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
  // Past the size limit a write fails (EFBIG) instead of raising SIGXFSZ.
  std::signal(SIGXFSZ, SIG_IGN);
  Subprocess child(args, (_dir / "log.txt").string());
  std::signal(SIGXFSZ, SIG_DFL);
  ASSERT_TRUE(child.started());
  ASSERT_TRUE(WaitFor([&] { return fs::exists(frames / "frame-000003.png"); }, seconds(30)))
      << child.output();
  fault.inject(frames, child.pid());
  EXPECT_EQ(child.wait(seconds(10)), 1) << child.output();
  const std::string output = child.output();
  EXPECT_TRUE(output.starts_with("brisalto: cannot write '" + frames.string() + "/frame-"))
      << output;
  EXPECT_NE(output.find(fault.reason), std::string::npos) << output;
  EXPECT_EQ(OneLine(output), 1) << output;
  ExpectOnlyWholeFrames(frames, 64);
}

INSTANTIATE_TEST_SUITE_P(Faults, EngineOutputFault, testing::ValuesIn(kFaults),
                         [](const auto& info) { return info.param.name; });

}  // namespace
