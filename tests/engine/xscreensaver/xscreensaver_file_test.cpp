// brisalto --add-to-xscreensaver on real files: a new ~/.xscreensaver from
// the defaults, the old one kept as a backup with its mode, a taken backup
// name left alone, what a stopped run left reused or removed, a linked file
// edited through its link, a file it cannot read left untouched; then the
// real program with this machine's defaults, hostile files and homes (FIFOs,
// files that are not XScreenSaver's, root with a user's HOME and with kept
// capabilities, file-size limits, a full disk, no hard links), other writers
// at work on the file at the same time, and stops in the middle of a run.
#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <linux/securebits.h>
#include <poll.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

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

// What a stopped run may leave: a backup with the file's own bytes is the
// backup already (no .bak.1 beside it), and a new file of its own, known by
// its name, is removed; a file of the user's with a name like it is not.
TEST_F(XScreenSaverFile, WhatAStoppedRunLeftIsReusedOrRemoved) {
  const std::string old = "programs: qix --root\n";
  _scratch.write("home/.xscreensaver", old);
  _scratch.write("home/.xscreensaver.bak", old);
  _scratch.write("home/.xscreensaver.brisalto-Ab3xYz", "programs: qix --ro");
  _scratch.write("home/.xscreensaver.brisalto-notes", "the user's own\n");
  const Result<AddOutcome> outcome = AddToXScreenSaver(_files, Brisalto());
  ASSERT_TRUE(outcome.ok()) << outcome.error().message();
  EXPECT_EQ(outcome.value().backupPath, settings().string() + ".bak");
  EXPECT_EQ(ReadFile(settings().string() + ".bak"), old);
  EXPECT_EQ(ReadUserProgramList(ReadFile(settings())).value().size(), 2u);
  EXPECT_EQ(Names(home()), (std::set<std::string>{".xscreensaver", ".xscreensaver.bak",
                                                  ".xscreensaver.brisalto-notes"}));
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
  EXPECT_NE(directory.error().message().find("not a regular file (a directory)"), std::string::npos)
      << directory.error().message();
}

// Another program that writes without a lock, between the reading and the
// replacement (here, where the replacement is about to be made): its change
// is read again and kept, whether made in place or by a file renamed over.
TEST_F(XScreenSaverFile, AChangeMadeMeanwhileIsReadAgainAndKept) {
  struct Writer {
    const char* what;
    std::function<void(const fs::path&)> change;
  };
  const std::vector<Writer> writers = {
      {"in place",
       [](const fs::path& file) { std::ofstream(file, std::ios::app) << "lock: True\n"; }},
      {"renamed over",
       [](const fs::path& file) {
         std::ofstream(file.string() + ".new") << ReadFile(file) << "lock: True\n";
         fs::rename(file.string() + ".new", file);
       }},
  };
  for (const Writer& writer : writers) {
    SCOPED_TRACE(writer.what);
    _scratch.write("home/.xscreensaver", "programs: qix --root\n");
    for (const std::string& name : Names(home())) {
      if (name != ".xscreensaver") fs::remove(home() / name);
    }
    int calls = 0;
    XScreenSaverFiles files = _files;
    files.beforeReplace = [&] {
      if (calls++ == 0) writer.change(settings());
      return Result<void>();
    };
    const Result<AddOutcome> outcome = AddToXScreenSaver(files, Brisalto());
    ASSERT_TRUE(outcome.ok()) << outcome.error().message();
    EXPECT_EQ(calls, 2);
    const std::string text = ReadFile(settings());
    EXPECT_NE(text.find("lock: True\n"), std::string::npos) << text;
    EXPECT_EQ(ReadUserProgramList(text).value().size(), 2u) << text;
    EXPECT_EQ(ReadFile(settings().string() + ".bak"), "programs: qix --root\nlock: True\n");
    EXPECT_EQ(Names(home()), (std::set<std::string>{".xscreensaver", ".xscreensaver.bak"}));
  }

  // One that never stops: given up on, its last version left, nothing beside.
  _scratch.write("home/.xscreensaver", "programs: qix --root\n");
  fs::remove(settings().string() + ".bak");
  XScreenSaverFiles files = _files;
  files.beforeReplace = [this] {
    std::ofstream(settings(), std::ios::app) << "lock: True\n";
    return Result<void>();
  };
  const Result<AddOutcome> endless = AddToXScreenSaver(files, Brisalto());
  ASSERT_FALSE(endless.ok());
  EXPECT_NE(endless.error().message().find("kept changing it"), std::string::npos)
      << endless.error().message();
  EXPECT_EQ(ReadUserProgramList(ReadFile(settings())).value().size(), 1u);
  EXPECT_TRUE(ReadFile(settings()).ends_with("lock: True\n"));
  EXPECT_EQ(Names(home()), std::set<std::string>{".xscreensaver"});
}

// The real program, with this machine's XScreenSaver defaults.
class AddToXScreenSaverProgram : public testing::Test {
 protected:
  struct Run {
    int code;
    std::string output;
  };
  Run run(const std::string& home, ChildSetup setup = {}) {
    setup.env.push_back("HOME=" + home);
    Subprocess child({BRISALTO_EXE, "--add-to-xscreensaver"}, output(), setup);
    return {child.wait(std::chrono::seconds(20)), child.output()};
  }
  [[nodiscard]] std::string output() const { return (_scratch.path() / "output.txt").string(); }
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

// The settings file xscreensaver-settings 6.06 wrote, and one as large as a
// long-kept file grows (comments added to it).
std::string DialogSettings() { return ReadFile(BRISALTO_TEST_DATA "/xscreensaver-settings-6.06"); }
std::string LargeSettings(std::size_t size) {
  std::string text = DialogSettings();
  while (text.size() < size) {
    text += "# kept from an older setup, line " + std::to_string(text.size()) + "\n";
  }
  return text;
}

constexpr std::size_t kLargeSize = 171134;  // the size the file-size limit was tried with
constexpr uid_t kNobody = 65534;

// Everything under dir as the program might have left it: each entry's kind,
// owner, mode and contents (a link's target). Only regular files are opened.
std::map<std::string, std::string> Tree(const fs::path& dir) {
  std::map<std::string, std::string> tree;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec); it != fs::end(it); it.increment(ec)) {
    struct stat status {};
    if (lstat(it->path().c_str(), &status) != 0) continue;
    std::string what = std::to_string(status.st_mode) + " " + std::to_string(status.st_uid) + " ";
    if (S_ISREG(status.st_mode)) {
      what += ReadFile(it->path());
    } else if (S_ISLNK(status.st_mode)) {
      what += fs::read_symlink(it->path(), ec).string();
    }
    tree[it->path().lexically_relative(dir).string()] = what;
  }
  return tree;
}

// The names of a tree and the sizes of what they hold, for a failure.
std::string Listing(const std::map<std::string, std::string>& tree) {
  std::string listing;
  for (const auto& [name, what] : tree) {
    listing += name + " (" + std::to_string(what.size()) + ") ";
  }
  return listing;
}

// One hostile ~/.xscreensaver or HOME: the program must end with exit 1 and
// one line saying why, and leave every file as it was with nothing new
// beside it.
struct Hostile {
  const char* what;
  // Plants the case in the scratch folder (home/ is there, empty); the HOME to give.
  std::function<std::string(const ScratchDir&)> plant;
  const char* says;
  std::vector<std::pair<int, rlim_t>> limits{};
  // Run as root with the HOME of an ordinary user (nobody) who owns it, as
  // sudo -E does; these cases need the test to run as root.
  bool rootForAUser = false;
};

std::string Home(const ScratchDir& scratch) { return scratch.file("home"); }

std::string PlantFifo(const ScratchDir& scratch, const std::string& relative) {
  fs::create_directories(fs::path(scratch.file(relative)).parent_path());
  EXPECT_EQ(mkfifo(scratch.file(relative).c_str(), 0600), 0);
  return Home(scratch);
}

// A file of root's elsewhere, and ~/.xscreensaver a link to it.
std::string LinkToRootsFile(const ScratchDir& scratch, const std::string& text) {
  scratch.write("elsewhere/file", text);
  fs::create_symlink("../elsewhere/file", scratch.file("home/.xscreensaver"));
  return Home(scratch);
}

const std::string kPasswd =
    "root:x:0:0:root:/root:/bin/bash\n"
    "daemon:x:1:1:daemon:/usr/sbin:/usr/sbin/nologin\n"
    "nobody:x:65534:65534:nobody:/nonexistent:/usr/sbin/nologin\n";

const std::vector<Hostile> kHostile = {
    {"a FIFO at ~/.xscreensaver",
     [](const ScratchDir& s) { return PlantFifo(s, "home/.xscreensaver"); }, "(a FIFO)"},
    {"~/.xscreensaver a link to a FIFO",
     [](const ScratchDir& s) {
       PlantFifo(s, "elsewhere/fifo");
       fs::create_symlink("../elsewhere/fifo", s.file("home/.xscreensaver"));
       return Home(s);
     },
     "(a FIFO)"},
    {"a password file, every line with a colon",
     [](const ScratchDir& s) {
       s.write("home/.xscreensaver", kPasswd);
       return Home(s);
     },
     "none of XScreenSaver's settings"},
    {"a YAML file",
     [](const ScratchDir& s) {
       s.write("home/.xscreensaver", "name: brisalto\nversion: 2\nenabled: true\n");
       return Home(s);
     },
     "none of XScreenSaver's settings"},
    {"a relative HOME", [](const ScratchDir&) { return std::string("home"); },
     "HOME 'home' is not an absolute path"},
    {"a HOME that is not there", [](const ScratchDir& s) { return s.file("gone"); }, "HOME '"},
    {"ulimit -f 100 and a 171,134-byte file",
     [](const ScratchDir& s) {
       s.write("home/.xscreensaver", LargeSettings(kLargeSize));
       return Home(s);
     },
     "File too large",
     {{RLIMIT_FSIZE, 100 * 1024}}},
    {"a file-size limit the old file fits under and the new one does not",
     [](const ScratchDir& s) {
       s.write("home/.xscreensaver", LargeSettings(kLargeSize));
       return Home(s);
     },
     "File too large",
     {{RLIMIT_FSIZE, kLargeSize + 1}}},
    {"as root for a user, ~/.xscreensaver a link to root's settings file",
     [](const ScratchDir& s) { return LinkToRootsFile(s, DialogSettings()); },
     "belongs to root",
     {},
     true},
    {"as root for a user, ~/.xscreensaver a link to a copy of /etc/passwd",
     [](const ScratchDir& s) { return LinkToRootsFile(s, kPasswd); },
     "belongs to root",
     {},
     true},
    {"as root for a user, a ~/.xscreensaver of root's in the user's home",
     [](const ScratchDir& s) {
       s.write("home/.xscreensaver", DialogSettings());
       return Home(s);
     },
     "belongs to root",
     {},
     true},
};

TEST_F(AddToXScreenSaverProgram, HostileFilesAndHomesAreLeftAsTheyWere) {
  const bool root = geteuid() == 0;
  for (const Hostile& c : kHostile) {
    SCOPED_TRACE(c.what);
    if (c.rootForAUser && !root) {
      std::printf("not root: skipping \"%s\"\n", c.what);
      continue;
    }
    ScratchDir scratch;
    fs::create_directory(scratch.path() / "home");
    const std::string home = c.plant(scratch);
    if (c.rootForAUser) {
      // The user's home, in a folder the user can reach.
      fs::permissions(scratch.path(), fs::perms(0755));
      ASSERT_EQ(lchown(scratch.file("home").c_str(), kNobody, kNobody), 0);
    }
    const std::map<std::string, std::string> before = Tree(scratch.path());
    const Run r = run(home, {.cwd = scratch.path().string(), .limits = c.limits});
    EXPECT_EQ(r.code, 1) << r.output;
    EXPECT_TRUE(r.output.starts_with("brisalto: ")) << r.output;
    EXPECT_EQ(r.output.find('\n'), r.output.size() - 1) << r.output;
    EXPECT_NE(r.output.find(c.says), std::string::npos) << r.output;
    const std::map<std::string, std::string> after = Tree(scratch.path());
    EXPECT_TRUE(after == before) << Listing(before) << "became " << Listing(after);
  }
}

std::pair<uid_t, gid_t> OwnerOf(const fs::path& path) {
  struct stat status {};
  EXPECT_EQ(lstat(path.c_str(), &status), 0) << path;
  return {status.st_uid, status.st_gid};
}

// As root with a user's HOME (sudo -E), the program does what that user
// could: a new file and a linked one of the user's end the user's, and so
// does the backup.
TEST_F(AddToXScreenSaverProgram, AsRootWithAUsersHomeItWritesAsThatUser) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "needs root";
  }
  fs::permissions(_scratch.path(), fs::perms(0755));
  const fs::path home = _scratch.path() / "home";
  const fs::path dotfiles = _scratch.path() / "dotfiles";
  fs::create_directories(home);
  _scratch.write("dotfiles/xscreensaver", DialogSettings());
  for (const fs::path& path : {home, dotfiles, dotfiles / "xscreensaver"}) {
    ASSERT_EQ(lchown(path.c_str(), kNobody, kNobody), 0);
  }

  const Run created = run(home.string());
  ASSERT_EQ(created.code, 0) << created.output;
  EXPECT_EQ(OwnerOf(home / ".xscreensaver").first, kNobody);

  fs::remove(home / ".xscreensaver");
  fs::create_symlink("../dotfiles/xscreensaver", home / ".xscreensaver");
  const Run linked = run(home.string());
  ASSERT_EQ(linked.code, 0) << linked.output;
  EXPECT_TRUE(fs::is_symlink(home / ".xscreensaver"));
  EXPECT_EQ(OwnerOf(dotfiles / "xscreensaver"), OwnerOf(dotfiles));
  EXPECT_EQ(OwnerOf(dotfiles / "xscreensaver.bak"), OwnerOf(dotfiles));
  EXPECT_EQ(ReadFile(dotfiles / "xscreensaver.bak"), DialogSettings());
  EXPECT_EQ(Names(dotfiles), (std::set<std::string>{"xscreensaver", "xscreensaver.bak"}));
}

// A program that holds the file's lock and never lets go is waited for a
// few seconds, not for ever.
TEST_F(AddToXScreenSaverProgram, ALockNeverReleasedIsGivenUpOn) {
  const fs::path home = _scratch.path() / "home";
  _scratch.write("home/.xscreensaver", DialogSettings());
  const int held = open((home / ".xscreensaver").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(flock(held, LOCK_EX), 0);
  const Run r = run(home.string());
  close(held);
  EXPECT_EQ(r.code, 1) << r.output;
  EXPECT_NE(r.output.find("stayed locked by another program"), std::string::npos) << r.output;
  EXPECT_EQ(r.output.find('\n'), r.output.size() - 1) << r.output;
  EXPECT_EQ(ReadFile(home / ".xscreensaver"), DialogSettings());
  EXPECT_EQ(Names(home), std::set<std::string>{".xscreensaver"});
}

// Runs body in a child process once prepare has set it up (false: this
// system cannot); body's report, or nullopt when prepare failed.
std::optional<std::string> InChild(const std::function<bool()>& prepare,
                                   const std::function<std::string()>& body) {
  int pipeFds[2] = {-1, -1};
  if (pipe2(pipeFds, O_CLOEXEC) != 0) return std::nullopt;
  const pid_t pid = fork();
  if (pid == 0) {
    close(pipeFds[0]);
    if (!prepare()) _exit(77);
    const std::string report = body();
    const bool sent =
        write(pipeFds[1], report.data(), report.size()) == static_cast<ssize_t>(report.size());
    _exit(sent ? 0 : 1);
  }
  close(pipeFds[1]);
  std::string report;
  char buffer[4096];
  for (ssize_t got = 0; (got = read(pipeFds[0], buffer, sizeof buffer)) > 0;) {
    report.append(buffer, static_cast<std::size_t>(got));
  }
  close(pipeFds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 77) return std::nullopt;
  return report;
}

// Runs body in a child process with a mount namespace of its own (in a user
// namespace where an ordinary user is root), where it may mount a small file
// system; body's report, or nullopt when this system allows neither.
std::optional<std::string> InOwnMountNamespace(const std::function<std::string()>& body) {
  const uid_t uid = geteuid();
  const gid_t gid = getegid();
  return InChild(
      [uid, gid] {
        bool entered = unshare(uid == 0 ? CLONE_NEWNS : CLONE_NEWUSER | CLONE_NEWNS) == 0;
        if (entered && uid != 0) {
          std::ofstream("/proc/self/uid_map") << "0 " << uid << " 1\n";
          std::ofstream("/proc/self/setgroups") << "deny";
          std::ofstream("/proc/self/gid_map") << "0 " << gid << " 1\n";
        }
        return entered && mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
      },
      body);
}

// A full disk: a home on a small file system, with room for the old file and
// a new one (the backup is the old file itself, under a second name), or not.
TEST_F(AddToXScreenSaverProgram, AFullDiskLeavesTheFileWholeAndNothingBeside) {
  const std::string old = LargeSettings(100 * 1024);
  struct Disk {
    const char* size;
    int code;
    const char* says;
  };
  const fs::path home = _scratch.path() / "home";
  fs::create_directory(home);
  for (const Disk& disk : {Disk{"256k", 0, "Added Brisalto"}, Disk{"192k", 1, "No space left"}}) {
    SCOPED_TRACE(disk.size);
    const std::optional<std::string> report = InOwnMountNamespace([&] {
      const std::string options = std::string("size=") + disk.size + ",mode=0755";
      if (mount("tmpfs", home.c_str(), "tmpfs", 0, options.c_str()) != 0) return std::string("-");
      std::ofstream(home / ".xscreensaver", std::ios::binary) << old;
      const Run r = run(home.string());
      std::string names;
      for (const std::string& name : Names(home)) names += name + " ";
      const std::string now = ReadFile(home / ".xscreensaver");
      return std::to_string(r.code) + "\n" + names + "\n" + (now == old ? "old" : "new") + "\n" +
             (ReadFile(home / ".xscreensaver.bak") == old ? "backup" : "no backup") + "\n" +
             r.output;
    });
    if (!report) GTEST_SKIP() << "no mount namespace here";
    ASSERT_NE(*report, "-") << "cannot mount a tmpfs";
    std::istringstream lines(*report);
    std::string code, names, now, backup, output;
    std::getline(lines, code);
    std::getline(lines, names);
    std::getline(lines, now);
    std::getline(lines, backup);
    std::getline(lines, output, '\0');
    EXPECT_EQ(code, std::to_string(disk.code)) << output;
    EXPECT_NE(output.find(disk.says), std::string::npos) << output;
    if (disk.code == 0) {
      EXPECT_EQ(names, ".xscreensaver .xscreensaver.bak ");
      EXPECT_EQ(now, "new");
      EXPECT_EQ(backup, "backup");
    } else {
      EXPECT_EQ(names, ".xscreensaver ");
      EXPECT_EQ(now, "old");
      EXPECT_EQ(output.find('\n'), output.size() - 1) << output;
    }
  }
}

// The file's current version opened and locked as cooperating writers lock
// it (flock), opened again when it was replaced while waiting.
int OpenLocked(const fs::path& path, int flags) {
  while (true) {
    const int fd = open(path.c_str(), flags | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat opened {};
    struct stat named {};
    if (flock(fd, LOCK_EX) == 0 && fstat(fd, &opened) == 0 && stat(path.c_str(), &named) == 0 &&
        opened.st_ino == named.st_ino && opened.st_dev == named.st_dev) {
      return fd;
    }
    close(fd);
  }
}

bool AppendLine(const fs::path& path, const std::string& line) {
  const int fd = OpenLocked(path, O_WRONLY | O_APPEND);
  const bool wrote =
      fd >= 0 && write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
  if (fd >= 0) close(fd);
  return wrote;
}

// Read, write beside, rename over: how the settings dialog replaces the file.
bool ReplaceWithLine(const fs::path& path, const std::string& line) {
  const int fd = OpenLocked(path, O_RDONLY);
  if (fd < 0) return false;
  const std::string text = ReadFile(path) + line;
  const fs::path beside = path.string() + ".replacing";
  std::ofstream(beside, std::ios::binary) << text;
  const bool replaced = rename(beside.c_str(), path.c_str()) == 0;
  close(fd);
  return replaced;
}

// Two other writers at work on ~/.xscreensaver while brisalto adds its line,
// one appending lines, one replacing the file whole: no line of theirs is
// lost, and Brisalto's stays.
TEST_F(AddToXScreenSaverProgram, ConcurrentWritersLoseNothing) {
  const fs::path home = _scratch.path() / "home";
  fs::create_directory(home);
  const fs::path settings = home / ".xscreensaver";
  int lost = 0;
  for (int round = 0; round < 30; ++round) {
    std::ofstream(settings, std::ios::binary) << DialogSettings();
    std::atomic<bool> stop{false};
    std::atomic<int> started{0};
    std::vector<std::string> written[2];
    auto writer = [&](int which) {
      for (int n = 0; !stop; ++n) {
        const std::string line = "# " + std::string(which == 0 ? "appended" : "replaced") + " " +
                                 std::to_string(n) + "\n";
        if (which == 0 ? AppendLine(settings, line) : ReplaceWithLine(settings, line)) {
          written[which].push_back(line);
        }
        if (n == 0) ++started;
        // Hundreds of edits a second each, far beyond any real writer.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    };
    std::thread appender(writer, 0);
    std::thread replacer(writer, 1);
    while (started < 2) std::this_thread::yield();
    const Run r = run(home.string());
    stop = true;
    appender.join();
    replacer.join();
    ASSERT_EQ(r.code, 0) << r.output;
    const std::string text = ReadFile(settings);
    const Result<std::vector<ProgramEntry>> listed = ReadUserProgramList(text);
    ASSERT_TRUE(listed.ok()) << listed.error().message();
    EXPECT_EQ(ProgramName(listed.value().back()), "brisalto") << "round " << round;
    for (const auto& lines : written) {
      for (const std::string& line : lines) {
        lost += text.find(line) == std::string::npos ? 1 : 0;
      }
    }
    for (const std::string& name : Names(home)) {
      if (name != ".xscreensaver") fs::remove(home / name);
    }
  }
  EXPECT_EQ(lost, 0) << "lines of the other writers lost in 30 rounds";
}

// Stops the child once it has made its first new name beside the file: true
// when it is stopped with that name still there, false when it made none in
// time or had already put it in place (too late).
bool StopAtFirstNewName(const Subprocess& child, int watch, const fs::path& home) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  alignas(inotify_event) char buffer[4096];
  while (std::chrono::steady_clock::now() < end) {
    pollfd ready{watch, POLLIN, 0};
    if (poll(&ready, 1, 100) <= 0) continue;
    const ssize_t got = read(watch, buffer, sizeof buffer);
    for (ssize_t at = 0; at < got;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      if (event->len == 0 || std::string(event->name) == ".xscreensaver") continue;
      child.signal(SIGSTOP);
      siginfo_t info{};
      waitid(P_PID, static_cast<id_t>(child.pid()), &info, WSTOPPED | WEXITED | WNOWAIT);
      return info.si_code == CLD_STOPPED && fs::exists(home / event->name);
    }
  }
  return false;
}

// A stop (SIGTERM, as Ctrl-C or a closed terminal sends; SIGKILL) at the
// moment the run has made its first new file beside ~/.xscreensaver: the
// file is the old one or the new one, whole; SIGTERM waits until the new one
// is in place and leaves nothing else; the next run leaves the new file and
// the old one's backup, and nothing else.
TEST_F(AddToXScreenSaverProgram, AStopLeavesTheFileWholeAndTheNextRunNothingBeside) {
  const std::string old = LargeSettings(4 << 20);  // a few milliseconds of writing
  const fs::path reference = _scratch.path() / "reference";
  fs::create_directory(reference);
  std::ofstream(reference / ".xscreensaver", std::ios::binary) << old;
  ASSERT_EQ(run(reference.string()).code, 0);
  const std::string added = ReadFile(reference / ".xscreensaver");
  const std::set<std::string> kept = {".xscreensaver", ".xscreensaver.bak"};
  for (const int stop : {SIGTERM, SIGKILL}) {
    SCOPED_TRACE(strsignal(stop));
    const fs::path home = _scratch.path() / ("home-" + std::to_string(stop));
    int code = -1;
    bool stopped = false;
    for (int attempt = 0; attempt < 20 && !stopped; ++attempt) {
      fs::remove_all(home);
      fs::create_directory(home);
      std::ofstream(home / ".xscreensaver", std::ios::binary) << old;
      const int watch = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
      ASSERT_GE(inotify_add_watch(watch, home.c_str(), IN_CREATE), 0);
      Subprocess child({BRISALTO_EXE, "--add-to-xscreensaver"}, output(),
                       ChildSetup{.env = {"HOME=" + home.string()}});
      stopped = StopAtFirstNewName(child, watch, home);
      close(watch);
      if (stopped) child.signal(stop);
      child.signal(SIGCONT);
      code = child.wait(std::chrono::seconds(20));
    }
    ASSERT_TRUE(stopped) << "no run was stopped with a new file beside the old in 20 tries";
    const std::string now = ReadFile(home / ".xscreensaver");
    EXPECT_TRUE(now == old || now == added) << "neither the old file nor the new one";
    if (stop == SIGTERM) {
      EXPECT_EQ(code, 128 + SIGTERM);
      EXPECT_TRUE(now == added) << "the old file, not the new one";  // no diff of 4 MiB
      EXPECT_EQ(Names(home), kept);
    }
    const Run next = run(home.string());
    EXPECT_EQ(next.code, 0) << next.output;
    EXPECT_TRUE(ReadFile(home / ".xscreensaver") == added) << "not the new file";
    EXPECT_TRUE(ReadFile(home / ".xscreensaver.bak") == old) << "the backup is not the old file";
    EXPECT_EQ(Names(home), kept);
  }
}

// As root for a user, with root's capabilities kept through the switch to
// the user (SECBIT_NO_SETUID_FIXUP): still only what the user could write,
// so nothing beside the user's file in a folder of root's.
TEST_F(AddToXScreenSaverProgram, AsRootForAUserNoCapabilityIsKept) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "needs root";
  }
  ScratchDir scratch;
  fs::permissions(scratch.path(), fs::perms(0755));
  fs::create_directories(scratch.path() / "home");
  fs::create_directories(scratch.path() / "roots");
  scratch.write("roots/xscreensaver", DialogSettings());
  fs::create_symlink("../roots/xscreensaver", scratch.path() / "home/.xscreensaver");
  for (const char* path : {"home", "home/.xscreensaver", "roots/xscreensaver"}) {
    ASSERT_EQ(lchown(scratch.file(path).c_str(), kNobody, kNobody), 0);
  }
  const std::map<std::string, std::string> before = Tree(scratch.path());
  const std::optional<std::string> report =
      InChild([] { return prctl(PR_SET_SECUREBITS, SECBIT_NO_SETUID_FIXUP) == 0; },
              [&] {
                const Run r = run(scratch.file("home"));
                return std::to_string(r.code) + " " + r.output;
              });
  if (!report) GTEST_SKIP() << "securebits cannot be set here";
  EXPECT_TRUE(report->starts_with("1 brisalto: ")) << *report;
  EXPECT_NE(report->find("Permission denied"), std::string::npos) << *report;
  const std::map<std::string, std::string> after = Tree(scratch.path());
  EXPECT_TRUE(after == before) << Listing(before) << "became " << Listing(after);
}

// As a file system without hard links (vfat) answers: link() refused with
// EPERM, renameat2() with flags with EINVAL. No such file system can be
// mounted here, so the child's own calls are answered so (seccomp).
bool AnswerAsWithoutLinks() {
  constexpr std::uint32_t kFlags = offsetof(seccomp_data, args) + 4 * sizeof(std::uint64_t);
  std::array<sock_filter, 9> filter = {{
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_link, 6, 0),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_linkat, 5, 0),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_renameat2, 0, 3),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, kFlags),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 0, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EINVAL),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM),
  }};
  const sock_fprog program{static_cast<unsigned short>(filter.size()), filter.data()};
  return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

// Where the file system has no hard links, the backup is a copy, whole,
// with the old file's mode, and a new file still takes a free name.
TEST_F(AddToXScreenSaverProgram, WithoutHardLinksTheBackupIsACopy) {
  const fs::path home = _scratch.path() / "home";
  const fs::path empty = _scratch.path() / "empty";
  fs::create_directory(home);
  fs::create_directory(empty);
  _scratch.write("home/.xscreensaver", DialogSettings());
  fs::permissions(home / ".xscreensaver", fs::perms(0640));
  const bool defaults = fs::exists("/etc/X11/app-defaults/XScreenSaver");
  const std::optional<std::string> report = InChild(AnswerAsWithoutLinks, [&] {
    std::string said;
    for (const fs::path& dir : {home, empty}) {
      if (dir == empty && !defaults) continue;
      const Run r = run(dir.string());
      said += std::to_string(r.code) + " " + r.output;
    }
    return said;
  });
  if (!report) GTEST_SKIP() << "seccomp cannot be set here";
  EXPECT_EQ(report->find("brisalto: "), std::string::npos) << *report;
  EXPECT_EQ(ReadFile(home / ".xscreensaver.bak"), DialogSettings());
  EXPECT_EQ(ModeOf(home / ".xscreensaver.bak"), 0640u);
  EXPECT_EQ(ProgramName(ReadUserProgramList(ReadFile(home / ".xscreensaver")).value().back()),
            "brisalto");
  EXPECT_EQ(Names(home), (std::set<std::string>{".xscreensaver", ".xscreensaver.bak"}));
  if (defaults) {
    EXPECT_EQ(Names(empty), std::set<std::string>{".xscreensaver"});
  }
}

}  // namespace
