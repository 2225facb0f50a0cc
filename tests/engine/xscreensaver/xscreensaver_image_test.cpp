// --xscreensaver-image on the real program with hostile stand-ins for
// XScreenSaver's helper, bound over its folder in a mount namespace of the
// program's own, on a private Xvfb: what the helper leaves in its process
// group ends with it, a folder owned by "nobody" is no one's to trust, and
// the copy of the picture drawn is never left in a folder, however the run
// ends.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "tests/engine/FaultChecks.h"
#include "tests/platform/display/XvfbServer.h"
#include "tests/support/ScratchDir.h"
#include "tests/support/Subprocess.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr const char* kHelpers = BRISALTO_XSCREENSAVER_HELPERS;

// Whether the process is there and not merely its exit status.
bool Alive(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  const auto end = line.rfind(')');
  return end != std::string::npos && end + 2 < line.size() && line[end + 2] != 'Z';
}

class HelperRun : public testing::Test {
 protected:
  void SetUp() override {
    if (!fs::is_directory(kHelpers)) GTEST_SKIP() << "no " << kHelpers << " to bind over";
    ASSERT_TRUE(_server->ok()) << _server->error();
    fs::create_directories(_helpers);
    chmod(_helpers.c_str(), 0755);
  }

  // The helper: a shell script doing what the case says.
  void writeHelper(const std::string& body) {
    const fs::path helper = _helpers / "xscreensaver-getimage";
    std::ofstream(helper) << "#!/bin/sh\n" << body << "\n";
    chmod(helper.c_str(), 0755);
  }

  // The program with the helpers' folder in XScreenSaver's place, and the
  // runtime and temporary folders in the scratch folder.
  std::vector<std::string> command(const std::vector<std::string>& args) const {
    std::vector<std::string> argv = {"/usr/bin/unshare"};
    if (geteuid() != 0) argv.insert(argv.end(), {"--user", "--map-root-user"});
    argv.insert(argv.end(), {"--mount", "/bin/sh", "-c",
                             std::string("mount --bind \"$0\" ") + kHelpers + " && exec \"$@\"",
                             _helpers.string(), BRISALTO_EXE, "--xscreensaver-image"});
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
  }

  ChildSetup setup() const {
    fs::create_directories(_scratch.path() / "run");
    fs::create_directories(_scratch.path() / "tmp");
    return {.env = {"DISPLAY=" + _server->display(), "LP_NUM_THREADS=2",
                    "XDG_RUNTIME_DIR=" + _scratch.file("run"), "TMPDIR=" + _scratch.file("tmp"),
                    "XDG_CACHE_HOME=" + _scratch.file("cache")}};
  }

  // What is in the runtime and temporary folders.
  std::vector<std::string> left() const {
    std::vector<std::string> names;
    for (const char* folder : {"run", "tmp"}) {
      std::error_code ec;
      for (const auto& entry : fs::directory_iterator(_scratch.path() / folder, ec)) {
        names.push_back(entry.path().string());
      }
    }
    return names;
  }

  ScratchDir _scratch;
  std::unique_ptr<XvfbServer> _server = std::make_unique<XvfbServer>(640, 480);
  fs::path _helpers = _scratch.path() / "helpers";
};

// A helper that leaves a child in its group and exits 0 at once.
TEST_F(HelperRun, WhatTheHelperLeavesInItsGroupEndsWithIt) {
  const std::string pidFile = _scratch.file("child.pid");
  writeHelper("sleep 120 </dev/null >/dev/null 2>&1 &\necho $! >'" + pidFile + "'\nexit 0");
  Subprocess child(
      command({"--headless", "--frames", "1", "--size", "64x48", "--output", _scratch.file("out")}),
      _scratch.file("log.txt"), setup());
  ASSERT_TRUE(child.started());
  EXPECT_EQ(child.wait(60s), 0) << child.output();
  pid_t left = 0;
  std::ifstream(pidFile) >> left;
  ASSERT_GT(left, 0) << "the helper did not run: " << child.output();
  EXPECT_TRUE(WaitFor([left] { return !Alive(left); }, 5s))
      << "the helper's child outlived the run";
  if (Alive(left)) kill(left, SIGKILL);
}

// Outside a user namespace uid 65534 is "nobody", a user like any other: its
// folder and helper are not run. (As root only, who can give them away.)
TEST_F(HelperRun, ANobodysHelperOutsideAUserNamespaceIsNotRun) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can give the helper to nobody";
  const std::string ran = _scratch.file("helper-ran");
  writeHelper("touch '" + ran + "'\nexit 0");
  ASSERT_EQ(chown(_helpers.c_str(), 65534, 65534), 0);
  ASSERT_EQ(chown((_helpers / "xscreensaver-getimage").c_str(), 65534, 65534), 0);
  Subprocess child(
      command({"--headless", "--frames", "1", "--size", "64x48", "--output", _scratch.file("out")}),
      _scratch.file("log.txt"), setup());
  ASSERT_TRUE(child.started());
  EXPECT_EQ(child.wait(60s), 0) << child.output();
  EXPECT_FALSE(fs::exists(ran)) << "nobody's helper was run";
  EXPECT_NE(child.output().find("xscreensaver-getimage' is not run: others than its owner may "
                                "change it"),
            std::string::npos)
      << child.output();
}

// Whether the program holds the copy: a file named as the copy in the
// runtime folder, or one with no name that it has open.
bool HoldsCopy(pid_t pid, const fs::path& run) {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(run, ec)) {
    if (entry.path().filename().string().starts_with("brisalto-image-")) return true;
  }
  for (const fs::path& file : OpenFiles(pid)) {
    if (file.string().starts_with("/memfd:brisalto-image")) return true;
  }
  return false;
}

// Once the copy is made, the server frozen and the run stopped (the stop
// timer ends it where it waits), or the server killed (while the window and
// its GL context are made): nothing is left in a folder.
TEST_F(HelperRun, TheCopyIsNeverLeftHoweverTheRunEnds) {
  writeHelper("exit 0");
  for (const bool frozen : {true, false}) {
    SCOPED_TRACE(frozen ? "server frozen, then SIGTERM" : "server killed");
    _server = std::make_unique<XvfbServer>(640, 480);
    ASSERT_TRUE(_server->ok()) << _server->error();
    Subprocess child(command({"--window", "--size", "64x48"}), _scratch.file("log.txt"), setup());
    ASSERT_TRUE(child.started());
    ASSERT_TRUE(WaitFor([&] { return HoldsCopy(child.pid(), _scratch.path() / "run"); }, 30s))
        << child.output();
    if (frozen) {
      _server->pause();
      child.signal(SIGTERM);
    } else {
      _server->kill();
    }
    EXPECT_NE(child.wait(30s), -1) << "still running: " << child.output();
    if (frozen) _server->resume();
    EXPECT_EQ(left(), std::vector<std::string>{}) << child.output();
  }
}

}  // namespace
