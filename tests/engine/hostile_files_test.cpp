// The real program against files made to break it: a module cut short at
// any point, hidden files a killed run left beside its frames, outside text
// that would drive a terminal, and standard output on a full device. Each
// run ends on its own with its exit code and at most one line.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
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

}  // namespace
