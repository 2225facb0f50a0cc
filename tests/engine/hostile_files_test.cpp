// The real program against files made to break it: a module cut short at
// any point, hidden files a killed run left beside its frames, outside text
// that would drive a terminal, and standard output on a full device. Each
// run ends on its own with its exit code and at most one line.
#include <elf.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/engine/FaultChecks.h"
#include "tests/support/ScratchDir.h"
#include "tests/support/Subprocess.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

struct Ended {
  int code;
  std::string output;
};

Ended RunProgram(const ScratchDir& scratch, std::vector<std::string> args,
                 const ChildSetup& setup = {}) {
  args.insert(args.begin(), BRISALTO_EXE);
  Subprocess child(args, scratch.file("log.txt"), setup);
  if (!child.started()) return {-1, "not started"};
  const int code = child.wait(60s);
  return {code, code == -1 ? "still running after a minute" : child.output()};
}

// A copy of the built bundle whose module keeps only its first bytes.
struct Truncation {
  const char* name;
  std::function<std::uintmax_t(std::uintmax_t size)> keep;
  const char* says;
};

const Truncation kTruncations[] = {
    {"Empty", [](std::uintmax_t) { return 0; }, "not an ELF object"},
    {"PartOfTheMagic", [](std::uintmax_t) { return 3; }, "not an ELF object"},
    {"PartOfTheHeader", [](std::uintmax_t) { return 40; }, "truncated: 40 bytes of the 64"},
    {"TheHeaderAlone", [](std::uintmax_t) { return 64; }, "truncated: 64 bytes of the"},
    {"ThreeThousandBytes", [](std::uintmax_t) { return 3000; }, "truncated: 3000 bytes of the"},
    {"TwentyThousandBytes", [](std::uintmax_t) { return 20000; }, "truncated: 20000 bytes of the"},
    {"Half", [](std::uintmax_t size) { return size / 2; }, "truncated: "},
    {"AllButTheLastByte", [](std::uintmax_t size) { return size - 1; }, "truncated: "},
};

void PrintTo(const Truncation& t, std::ostream* os) { *os << t.name; }

class TruncatedModule : public testing::TestWithParam<Truncation> {
 protected:
  ScratchDir _scratch;
};

// dlopen would map segments past the file's end and die of SIGBUS there.
TEST_P(TruncatedModule, IsOneLineAndExitOne) {
  const Truncation& t = GetParam();
  const fs::path bundle = _scratch.path() / "Cut.saver";
  fs::copy(BRISALTO_BUNDLE, bundle, fs::copy_options::recursive);
  const fs::path code = bundle / "Contents/Linux/Brisalto.so";
  fs::resize_file(code, t.keep(fs::file_size(code)));
  const Ended r =
      RunProgram(_scratch, {"--headless", "--frames", "1", "--size", "64x48", "--bundle",
                            bundle.string(), "--output", _scratch.file("out")});
  EXPECT_EQ(r.code, 1) << "128 + n is signal n: " << r.output;
  EXPECT_EQ(Lines(r.output), 1) << r.output;
  EXPECT_TRUE(r.output.starts_with("brisalto: cannot load '" + code.string() + "': " + t.says))
      << r.output;
}

INSTANTIATE_TEST_SUITE_P(Points, TruncatedModule, testing::ValuesIn(kTruncations),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ModuleCheck, TextInPlaceOfTheModuleIsNoElfObject) {
  const ScratchDir scratch;
  const fs::path bundle = scratch.path() / "Text.saver";
  fs::copy(BRISALTO_BUNDLE, bundle, fs::copy_options::recursive);
  const fs::path code = bundle / "Contents/Linux/Brisalto.so";
  fs::remove(code);
  scratch.write("Text.saver/Contents/Linux/Brisalto.so", std::string(70000, '#') + "\n");
  const Ended r = RunProgram(scratch, {"--headless", "--frames", "1", "--bundle", bundle.string(),
                                       "--output", scratch.file("out")});
  EXPECT_EQ(r.code, 1) << r.output;
  EXPECT_EQ(r.output, "brisalto: cannot load '" + code.string() + "': not an ELF object\n");
}

// A copy of the built bundle whose module's headers are edited by hand,
// each in a way the loader would trust: it would fault inside dlopen, stop
// on its own assertion (exit 127), or say "No such file or directory".
struct HeaderEdit {
  const char* name;
  void (*edit)(std::vector<char>& module);
  const char* says;
};

Elf64_Ehdr& Header(std::vector<char>& module) {
  return *reinterpret_cast<Elf64_Ehdr*>(module.data());
}

// The index-th program header of type (0 for the first).
Elf64_Phdr& Segment(std::vector<char>& module, std::uint32_t type, int index = 0) {
  const Elf64_Ehdr& header = Header(module);
  auto* table = reinterpret_cast<Elf64_Phdr*>(module.data() + header.e_phoff);
  for (int i = 0; i < header.e_phnum; ++i) {
    if (table[i].p_type == type && index-- == 0) return table[i];
  }
  throw std::runtime_error("no such segment");
}

const HeaderEdit kHeaderEdits[] = {
    {"AnotherMachine", [](std::vector<char>& m) { Header(m).e_machine = EM_AARCH64; },
     "built for another kind of machine"},
    {"AnotherClass", [](std::vector<char>& m) { Header(m).e_ident[EI_CLASS] = ELFCLASS32; },
     "built for another kind of machine"},
    {"AProgramNotASharedObject", [](std::vector<char>& m) { Header(m).e_type = ET_EXEC; },
     "not a shared object"},
    {"DynamicSectionUnmapped",
     [](std::vector<char>& m) { Segment(m, PT_DYNAMIC).p_vaddr += 1 << 24; },
     "its dynamic section lies outside its loaded segments"},
    {"LessInMemoryThanInTheFile",
     [](std::vector<char>& m) {
       Segment(m, PT_LOAD, 1).p_memsz = Segment(m, PT_LOAD, 1).p_filesz / 2;
     },
     "a loaded segment has more bytes in the file than in memory"},
    {"OverlappingSegments",
     [](std::vector<char>& m) { Segment(m, PT_LOAD, 1).p_vaddr = Segment(m, PT_LOAD, 0).p_vaddr; },
     "its loaded segments overlap or are out of order"},
    {"SegmentsOutOfOrder",
     [](std::vector<char>& m) { std::swap(Segment(m, PT_LOAD, 1), Segment(m, PT_LOAD, 2)); },
     "its loaded segments overlap or are out of order"},
};

void PrintTo(const HeaderEdit& e, std::ostream* os) { *os << e.name; }

std::vector<char> ReadAll(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteAll(const fs::path& file, const std::vector<char>& bytes) {
  std::ofstream(file, std::ios::binary | std::ios::trunc)
      .write(bytes.data(), static_cast<long>(bytes.size()));
}

class EditedModule : public testing::TestWithParam<HeaderEdit> {
 protected:
  ScratchDir _scratch;
};

TEST_P(EditedModule, IsOneLineAndExitOne) {
  const HeaderEdit& e = GetParam();
  const fs::path bundle = _scratch.path() / "Edited.saver";
  fs::copy(BRISALTO_BUNDLE, bundle, fs::copy_options::recursive);
  const fs::path code = bundle / "Contents/Linux/Brisalto.so";
  std::vector<char> module = ReadAll(code);
  ASSERT_GT(module.size(), sizeof(Elf64_Ehdr));
  e.edit(module);
  WriteAll(code, module);
  const Ended r =
      RunProgram(_scratch, {"--headless", "--frames", "1", "--size", "64x48", "--bundle",
                            bundle.string(), "--output", _scratch.file("out")});
  EXPECT_EQ(r.code, 1) << "128 + n is signal n: " << r.output;
  EXPECT_EQ(r.output, "brisalto: cannot load '" + code.string() + "': " + e.says + "\n");
}

INSTANTIATE_TEST_SUITE_P(Headers, EditedModule, testing::ValuesIn(kHeaderEdits),
                         [](const auto& info) { return std::string(info.param.name); });

// A whole copy of the module and one cut inside its loaded segments renamed
// into its place by turns, as fast as it goes, while the program starts: each
// start loads the one it checked, whole (a frame) or cut (its line), and
// none dies inside dlopen.
TEST(SwappedModule, EachStartLoadsWhatItChecked) {
  const ScratchDir scratch;
  const fs::path bundle = scratch.path() / "Swapped.saver";
  fs::copy(BRISALTO_BUNDLE, bundle, fs::copy_options::recursive);
  const fs::path code = bundle / "Contents/Linux/Brisalto.so";
  const fs::path whole = scratch.path() / "whole.so";
  const fs::path cut = scratch.path() / "cut.so";
  fs::copy_file(code, whole);
  // Cut one byte into its code: the pages after it are past the end.
  std::vector<char> module = ReadAll(code);
  module.resize(Segment(module, PT_LOAD, 1).p_offset + 1);
  WriteAll(cut, module);
  std::atomic<bool> done{false};
  std::thread swapper([&] {
    const fs::path staged = bundle / "Contents/Linux/.staged";
    for (bool useWhole = true; !done; useWhole = !useWhole) {
      if (link((useWhole ? whole : cut).c_str(), staged.c_str()) == 0) {
        (void)rename(staged.c_str(), code.c_str());
      }
    }
  });
  int frames = 0;
  int refused = 0;
  std::string unexpected;
  constexpr int kStarts = 100;
  for (int start = 0; start < kStarts && unexpected.empty(); ++start) {
    const Ended r =
        RunProgram(scratch, {"--headless", "--frames", "1", "--size", "32x24", "--bundle",
                             bundle.string(), "--output", scratch.file("out")});
    const bool said = r.output.starts_with("brisalto: cannot load '" + code.string() + "': ");
    if (r.code == 0) ++frames;
    if (r.code == 1 && said && Lines(r.output) == 1) ++refused;
    if (r.code != 0 && !(r.code == 1 && said && Lines(r.output) == 1)) {
      unexpected = "exit " + std::to_string(r.code) + ": " + r.output;
    }
  }
  done = true;
  swapper.join();
  std::printf("%d starts: %d wrote a frame, %d refused the cut module\n", kStarts, frames, refused);
  EXPECT_EQ(unexpected, "") << "128 + n is signal n";
}

// The names a killed run's stand-in has: ".brisalto-" and eight hex digits.
std::vector<std::string> StandIns(const fs::path& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir, ec)) {
    const std::string name = entry.path().filename();
    if (name.starts_with(".brisalto-")) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The folder's frames rewritten again and again, each run killed (SIGKILL)
// while it replaces them: a kill between linking a frame under its stand-in
// name and renaming it over the old one leaves the stand-in, and the next
// run in the folder clears it. Rounds are counted, not timed.
TEST(KilledRewrite, TheNextRunLeavesNoStandIn) {
  const ScratchDir scratch;
  const fs::path frames = scratch.path() / "frames";
  const std::vector<std::string> run = {"--headless", "--fast",        "--size",   "64x64",
                                        "--bundle",   BRISALTO_BUNDLE, "--output", frames.string()};
  const auto withFrames = [&run](const char* count) {
    std::vector<std::string> args = run;
    args.insert(args.end(), {"--frames", count});
    return args;
  };
  ASSERT_EQ(RunProgram(scratch, withFrames("20")).code, 0);
  std::vector<std::string> args = withFrames("9999");  // four digits: the same names
  args.insert(args.begin(), BRISALTO_EXE);
  std::set<std::string> left;
  constexpr int kRounds = 100;
  for (int round = 0; round < kRounds; ++round) {
    // Killed once it has replaced frame 5 to 19, a different one each round:
    // it is then replacing those after it.
    char name[32];
    std::snprintf(name, sizeof name, "frame-%04d.png", 5 + round % 15);
    const fs::path replaced = frames / name;
    const auto before = fs::last_write_time(replaced);
    Subprocess child(args, scratch.file("log.txt"));
    ASSERT_TRUE(child.started());
    ASSERT_TRUE(WaitFor([&] { return fs::last_write_time(replaced) != before; }, 60s))
        << child.output();
    child.signal(SIGKILL);
    ASSERT_EQ(child.wait(30s), 128 + SIGKILL);
    for (const std::string& name : StandIns(frames)) left.insert(name);
  }
  std::printf("stand-ins left by %d killed rewrites: %zu\n", kRounds, left.size());
  const Ended next = RunProgram(scratch, withFrames("3"));
  EXPECT_EQ(next.code, 0) << next.output;
  EXPECT_EQ(StandIns(frames), std::vector<std::string>{});
  ExpectOnlyWholeFrames(frames, 64);
}

// What a run clears at its start: only a killed run's stand-ins (regular
// files of this user's, named exactly as the program names them, with no
// other name, held by no living run). The rest is someone else's.
TEST(StandInsLeft, OnlyTheProgramsOwnAreCleared) {
  const ScratchDir scratch;
  const fs::path frames = scratch.path() / "frames";
  scratch.write("frames/.brisalto-0123abcd", "a killed run's frame");
  scratch.write("frames/.brisalto-ffffffff", "");
  const std::vector<std::string> kept = {".brisalto-0123ABCD",  ".brisalto-0123abc",
                                         ".brisalto-0123abcd0", ".brisalto-0123abcd.png",
                                         ".brisalto-0123abcg",  "brisalto-0123abcd"};
  for (const std::string& name : kept) scratch.write("frames/" + name, "the user's");
  scratch.write("outside", "the user's");
  fs::create_symlink(scratch.path() / "outside", frames / ".brisalto-89abcdef");
  fs::create_hard_link(scratch.path() / "outside", frames / ".brisalto-01234567");
  fs::create_directory(frames / ".brisalto-fedcba98");
  ASSERT_EQ(mkfifo((frames / ".brisalto-76543210").c_str(), 0644), 0);
  // Another run's, writing it now: it holds the lock.
  scratch.write("frames/.brisalto-bbbbbbbb", "being written");
  const int held = open((frames / ".brisalto-bbbbbbbb").c_str(), O_RDONLY | O_CLOEXEC);
  const int locked = flock(held, LOCK_EX);
  ASSERT_EQ(locked, 0);
  std::set<std::string> expected(kept.begin(), kept.end());
  expected.insert({".brisalto-89abcdef", ".brisalto-01234567", ".brisalto-fedcba98",
                   ".brisalto-76543210", ".brisalto-bbbbbbbb", "frame-0001.png"});
  if (geteuid() == 0) {
    scratch.write("frames/.brisalto-aaaaaaaa", "another user's");
    ASSERT_EQ(chown((frames / ".brisalto-aaaaaaaa").c_str(), 65534, 65534), 0);
    expected.insert(".brisalto-aaaaaaaa");
  }
  const Ended r = RunProgram(scratch, {"--headless", "--frames", "1", "--size", "64x48", "--bundle",
                                       BRISALTO_BUNDLE, "--output", frames.string()});
  close(held);
  EXPECT_EQ(r.code, 0) << r.output;
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(frames)) names.insert(entry.path().filename());
  EXPECT_EQ(names, expected);
  EXPECT_TRUE(fs::is_regular_file(scratch.path() / "outside"));
}

// A run writing one FILE.png clears its folder's the same way.
TEST(StandInsLeft, AreClearedBesideASingleFile) {
  const ScratchDir scratch;
  scratch.write(".brisalto-5a5a5a5a", "a killed run's frame");
  const Ended r = RunProgram(scratch, {"--headless", "--frames", "1", "--size", "64x48", "--bundle",
                                       BRISALTO_BUNDLE, "--output", scratch.file("last.png")});
  EXPECT_EQ(r.code, 0) << r.output;
  EXPECT_FALSE(fs::exists(scratch.path() / ".brisalto-5a5a5a5a"));
  EXPECT_TRUE(fs::exists(scratch.path() / "last.png"));
}

// Root with another user's environment (sudo -E): Mesa would keep its
// shader cache in that user's XDG_CACHE_HOME and follow their links there.
// Only a folder no one but root can change gets it; a cache folder the user
// named for the driver itself is kept as set.
TEST(DriverCache, AsRootStaysOutOfFoldersOthersCanChange) {
  if (geteuid() != 0) GTEST_SKIP() << "as root only";
  const ScratchDir scratch;
  const fs::path nobodys = scratch.path() / "nobodys-cache";
  const fs::path inTmp = scratch.path() / "roots-cache-in-tmp";
  const fs::path chosen = scratch.path() / "chosen";
  for (const fs::path& folder : {nobodys, inTmp, chosen}) fs::create_directory(folder);
  ASSERT_EQ(chown(nobodys.c_str(), 65534, 65534), 0);
  const auto run = [&](std::vector<std::string> env) {
    const Ended r = RunProgram(scratch,
                               {"--headless", "--frames", "1", "--size", "64x48", "--bundle",
                                BRISALTO_BUNDLE, "--output", scratch.file("out")},
                               {.env = std::move(env)});
    EXPECT_EQ(r.code, 0) << r.output;
  };
  const auto empty = [](const fs::path& folder) { return fs::is_empty(folder); };
  run({"XDG_CACHE_HOME=" + nobodys.string()});
  EXPECT_TRUE(empty(nobodys)) << "the driver's cache went into nobody's folder";
  // Root's own, but in /tmp, which everyone may write to.
  run({"XDG_CACHE_HOME=" + inTmp.string()});
  EXPECT_TRUE(empty(inTmp)) << "the driver's cache went into a folder in /tmp";
  run({"XDG_CACHE_HOME=" + nobodys.string(), "MESA_SHADER_CACHE_DIR=" + chosen.string()});
  EXPECT_TRUE(fs::exists(chosen / "mesa_shader_cache")) << "the user's own choice was not kept";
  EXPECT_TRUE(empty(nobodys));
}

// Outside text in a message reaches the terminal as plain ASCII: controls,
// bytes that are no UTF-8 (a lone 0x9b is CSI to a terminal of eight-bit
// controls) and the characters that reorder a line all escaped.
struct HostileText {
  const char* name;
  std::vector<std::string> args;
  std::vector<std::string> env;
  int code;
  const char* says;
};

const HostileText kHostileTexts[] = {
    {"RawCsiInABundlePath",
     {"--bundle",
      "/no/a\x9b"
      "2Jb.saver"},
     {},
     1,
     "'/no/a\\x9b2Jb.saver': no such bundle directory"},
    {"RightToLeftOverrideInABundlePath",
     {"--bundle", "/no/evil\xe2\x80\xaerevas.saver"},
     {},
     1,
     "'/no/evil\\u{202e}revas.saver'"},
    {"IsolateInAnArgument", {"--frames", "3\xe2\x81\xa6x"}, {}, 2, "'3\\u{2066}x'"},
    {"NotUtf8InAnArgument", {"--size", "64x\xff\x85"}, {}, 2, "'64x\\xff\\x85'"},
    {"RawC1InTheDisplay",
     {"--window"},
     {"DISPLAY=:9\x9b"
      "5m"},
     1,
     "':9\\x9b5m'"},
};

void PrintTo(const HostileText& t, std::ostream* os) { *os << t.name; }

class HostileMessage : public testing::TestWithParam<HostileText> {
 protected:
  ScratchDir _scratch;
};

TEST_P(HostileMessage, IsOneLineOfPlainAscii) {
  const HostileText& t = GetParam();
  const Ended r = RunProgram(_scratch, t.args, {.env = t.env, .cwd = _scratch.path()});
  EXPECT_EQ(r.code, t.code) << r.output;
  EXPECT_EQ(Lines(r.output), 1) << r.output;
  EXPECT_TRUE(r.output.starts_with("brisalto: ")) << r.output;
  EXPECT_NE(r.output.find(t.says), std::string::npos) << r.output;
  const bool plain = std::all_of(r.output.begin(), r.output.end() - 1, [](char c) {
    return static_cast<unsigned char>(c) >= 0x20 && static_cast<unsigned char>(c) < 0x7f;
  });
  EXPECT_TRUE(plain) << r.output;
}

INSTANTIATE_TEST_SUITE_P(Texts, HostileMessage, testing::ValuesIn(kHostileTexts),
                         [](const auto& info) { return std::string(info.param.name); });

// The help and the version written to a full device or to a closed standard
// output: the caller asked for the text and did not get it, so one line and
// exit 1.
TEST(FullOutput, HelpAndVersionThatCannotBeWrittenExitOne) {
  const ScratchDir scratch;
  const std::pair<const char*, const char*> outputs[] = {{">/dev/full", "No space left on device"},
                                                         {">&-", "Bad file descriptor"}};
  for (const auto& [redirection, why] : outputs) {
    for (const char* option : {"--help", "--version"}) {
      SCOPED_TRACE(std::string(option) + " " + redirection);
      const std::string script = std::string("exec \"$0\" \"$1\" ") + redirection;
      Subprocess child({"/bin/sh", "-c", script, BRISALTO_EXE, option}, scratch.file("log.txt"));
      ASSERT_TRUE(child.started());
      EXPECT_EQ(child.wait(30s), 1) << child.output();
      EXPECT_EQ(child.output(), std::string("brisalto: cannot write the ") + (option + 2) +
                                    " to standard output: " + why + "\n");
    }
  }
}

}  // namespace
