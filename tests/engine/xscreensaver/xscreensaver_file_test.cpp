// brisalto --add-to-xscreensaver on real files: a new ~/.xscreensaver from
// the defaults, the old one kept as a backup with its mode, a taken backup
// name left alone, a linked file edited through its link, a file it cannot
// read left untouched; then the real program with this machine's defaults.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "engine/xscreensaver/XScreenSaverFile.h"
#include "tests/support/ScratchDir.h"
#include "tests/support/Subprocess.h"

namespace fs = std::filesystem;

namespace {

const std::string kDefaults =
    "*timeout: 0:10:00\n"
    "*programs: \\\n"
    "\t\t\t\tqix --root \\n\\\n"
    "  GL: \t\t\t\tgflux --root \\n\n";

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

mode_t ModeOf(const fs::path& path) {
  struct stat status {};
  EXPECT_EQ(lstat(path.c_str(), &status), 0) << path;
  return status.st_mode & 07777;
}

std::set<std::string> Names(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) {
    names.insert(entry.path().filename());
  }
  return names;
}

ProgramEntry Brisalto() { return BrisaltoEntry("/usr/bin/brisalto", true).value(); }

class XScreenSaverFile : public testing::Test {
 protected:
  void SetUp() override {
    _scratch.write("defaults/XScreenSaver", kDefaults);
    _files = {(home() / ".xscreensaver").string(), {"/no/such/file", defaults().string()}};
    fs::create_directories(home());
  }
  [[nodiscard]] fs::path home() const { return _scratch.path() / "home"; }
  [[nodiscard]] fs::path defaults() const { return _scratch.path() / "defaults/XScreenSaver"; }
  [[nodiscard]] fs::path settings() const { return home() / ".xscreensaver"; }

  ScratchDir _scratch;
  XScreenSaverFiles _files;
};

TEST_F(XScreenSaverFile, WithoutAFileTheListStartsFromTheDefaults) {
  const mode_t mask = umask(022);
  const Result<AddOutcome> outcome = AddToXScreenSaver(_files, Brisalto());
  umask(mask);
  ASSERT_TRUE(outcome.ok()) << outcome.error().message();
  EXPECT_TRUE(outcome.value().changed);
  EXPECT_EQ(outcome.value().settingsPath, settings().string());
  EXPECT_EQ(outcome.value().defaultsPath, defaults().string());
  EXPECT_EQ(outcome.value().backupPath, "");
  EXPECT_EQ(ModeOf(settings()), 0644u);
  const std::vector<ProgramEntry> listed = ReadUserProgramList(ReadFile(settings())).value();
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_EQ(listed[2].command, "brisalto --root");

  const std::string written = ReadFile(settings());
  const Result<AddOutcome> again = AddToXScreenSaver(_files, Brisalto());
  ASSERT_TRUE(again.ok()) << again.error().message();
  EXPECT_FALSE(again.value().changed);
  EXPECT_EQ(ReadFile(settings()), written);
  EXPECT_EQ(Names(home()), std::set<std::string>{".xscreensaver"});
}

TEST_F(XScreenSaverFile, TheOldFileIsKeptAsABackupWithItsMode) {
  const std::string old = "timeout: 1:00:00\nprograms: qix --root\n";
  _scratch.write("home/.xscreensaver", old);
  fs::permissions(settings(), fs::perms(0640));
  const Result<AddOutcome> outcome = AddToXScreenSaver(_files, Brisalto());
  ASSERT_TRUE(outcome.ok()) << outcome.error().message();
  EXPECT_EQ(outcome.value().backupPath, settings().string() + ".bak");
  EXPECT_EQ(outcome.value().defaultsPath, "");
  EXPECT_EQ(ReadFile(settings().string() + ".bak"), old);
  EXPECT_EQ(ModeOf(settings().string() + ".bak"), 0640u);
  EXPECT_EQ(ModeOf(settings()), 0640u);
  EXPECT_TRUE(ReadFile(settings()).starts_with("timeout: 1:00:00\nprograms: qix --root\t"));
  EXPECT_EQ(Names(home()), (std::set<std::string>{".xscreensaver", ".xscreensaver.bak"}));
}

TEST_F(XScreenSaverFile, ATakenBackupNameIsLeftAlone) {
  _scratch.write("home/.xscreensaver", "programs: qix --root\n");
  _scratch.write("home/.xscreensaver.bak", "the user's own\n");
  const Result<AddOutcome> outcome = AddToXScreenSaver(_files, Brisalto());
  ASSERT_TRUE(outcome.ok()) << outcome.error().message();
  EXPECT_EQ(outcome.value().backupPath, settings().string() + ".bak.1");
  EXPECT_EQ(ReadFile(settings().string() + ".bak"), "the user's own\n");
  EXPECT_EQ(ReadFile(settings().string() + ".bak.1"), "programs: qix --root\n");
}

TEST_F(XScreenSaverFile, ALinkedFileIsEditedThroughItsLink) {
  _scratch.write("dotfiles/xscreensaver", "programs: qix --root\n");
  fs::create_symlink("../dotfiles/xscreensaver", settings());
  const Result<AddOutcome> outcome = AddToXScreenSaver(_files, Brisalto());
  ASSERT_TRUE(outcome.ok()) << outcome.error().message();
  const fs::path target = _scratch.path() / "dotfiles/xscreensaver";
  EXPECT_EQ(outcome.value().settingsPath, fs::canonical(target).string());
  EXPECT_TRUE(fs::is_symlink(settings()));
  EXPECT_EQ(ReadUserProgramList(ReadFile(target)).value().size(), 2u);
  EXPECT_EQ(ReadFile(target.string() + ".bak"), "programs: qix --root\n");
}

TEST_F(XScreenSaverFile, AFileItCannotReadIsLeftUntouched) {
  const std::string old = "timeout: 1:00:00\nthis line is no setting\n";
  _scratch.write("home/.xscreensaver", old);
  const Result<AddOutcome> outcome = AddToXScreenSaver(_files, Brisalto());
  ASSERT_FALSE(outcome.ok());
  const std::string& message = outcome.error().message();
  EXPECT_NE(message.find("'" + settings().string() + "' (left as it was): line 2"),
            std::string::npos)
      << message;
  EXPECT_EQ(message.find('\n'), std::string::npos);
  EXPECT_EQ(ReadFile(settings()), old);
  EXPECT_EQ(Names(home()), std::set<std::string>{".xscreensaver"});

  fs::remove(settings());
  fs::create_directory(settings());
  const Result<AddOutcome> directory = AddToXScreenSaver(_files, Brisalto());
  ASSERT_FALSE(directory.ok());
  EXPECT_NE(directory.error().message().find("not a settings file"), std::string::npos)
      << directory.error().message();
}

// The real program, with this machine's XScreenSaver defaults.
class AddToXScreenSaverProgram : public testing::Test {
 protected:
  struct Run {
    int code;
    std::string output;
  };
  Run run(const std::string& home) {
    Subprocess child({BRISALTO_EXE, "--add-to-xscreensaver"},
                     (_scratch.path() / "output.txt").string(), {"HOME=" + home});
    return {child.wait(), child.output()};
  }
  ScratchDir _scratch;
};

TEST_F(AddToXScreenSaverProgram, AddsOnceAndSaysWhere) {
  const std::string defaults = ReadFile("/etc/X11/app-defaults/XScreenSaver");
  if (defaults.empty()) {
    GTEST_SKIP() << "XScreenSaver's app-defaults are not installed (deps/test.txt)";
  }
  const fs::path home = _scratch.path() / "home";
  fs::create_directory(home);
  const Run first = run(home.string());
  ASSERT_EQ(first.code, 0) << first.output;
  EXPECT_NE(first.output.find("Added Brisalto to XScreenSaver's list in '" + home.string() +
                              "/.xscreensaver', with the display modes of "
                              "'/etc/X11/app-defaults/XScreenSaver'"),
            std::string::npos)
      << first.output;
  const std::vector<ProgramEntry> listed =
      ReadUserProgramList(ReadFile(home / ".xscreensaver")).value();
  ASSERT_EQ(listed.size(), ReadDefaultProgramList(defaults).value().size() + 1);
  EXPECT_EQ(ProgramName(listed.back()), "brisalto");

  const Run second = run(home.string());
  EXPECT_EQ(second.code, 0) << second.output;
  EXPECT_NE(second.output.find("already on XScreenSaver's list"), std::string::npos)
      << second.output;
  EXPECT_EQ(Names(home), std::set<std::string>{".xscreensaver"});
}

TEST_F(AddToXScreenSaverProgram, FailsWithOneLine) {
  const fs::path home = _scratch.path() / "home";
  _scratch.write("home/.xscreensaver", "no setting here\n");
  for (const std::string& dir : {home.string(), std::string()}) {
    const Run r = run(dir);
    EXPECT_EQ(r.code, 1) << r.output;
    EXPECT_TRUE(r.output.starts_with("brisalto: ")) << r.output;
    EXPECT_EQ(r.output.find('\n'), r.output.size() - 1) << r.output;
  }
  EXPECT_EQ(ReadFile(home / ".xscreensaver"), "no setting here\n");
}

}  // namespace
