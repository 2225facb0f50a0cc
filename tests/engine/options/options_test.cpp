// The command line as a table: good forms with the options they give, bad
// ones with their exit code and the words the one-line message must carry.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string_view>
#include <vector>

#include "engine/options/CommandLine.h"
#include "engine/options/DisplayEnvironment.h"
#include "engine/options/OptionTable.h"
#include "platform/framework/foundation/OutsideText.h"
#include "tests/support/ScratchDir.h"

namespace {

// Stands for a set DISPLAY. In the tables nullptr stands for an unset one and "" for one set but
// empty, which has to count as unset: GoodCases expects headless for it and BadCases a missing
// display.
constexpr const char* kDisplay = ":0";

// The views in args point at string literals, so a row can be copied or returned freely. check is
// a plain function pointer, so its lambda cannot capture; whatever it needs must come from the
// options or be written into its body.
struct Good {
  std::vector<std::string_view> args;
  const char* display;
  const char* xscreensaverWindow;
  void (*check)(const CommandLine&);
};

// What main makes of a command line: the options, or the one-line error and
// its exit code (2 from the parser, 1 from the display environment check).
struct Parsed {
  // Default-constructed when error is set, so a test has to look at error before it trusts a value
  // here.
  CommandLine options;
  // Empty on success; the tests compare it with "" to tell that both stages passed.
  std::string error;
  int exitCode = 0;
};

// Runs the two stages in order and stops at the first failure. A usage error therefore outranks a
// missing display: "--backend x11 --output x" in an empty environment gives 2 for the clash, not 1
// for the display.
Parsed Parse(const std::vector<std::string_view>& args, const Environment& env) {
  Result<CommandLine> options = ParseOptions(args, env);
  if (!options) return {{}, options.error().message(), 2};
  // Takes the parsed options as well as the environment, since an option can supply what a
  // variable lacks: "-display other:1.0" passes here with DISPLAY unset.
  if (const Result<void> checked = CheckDisplayEnvironment(*options, env); !checked) {
    return {{}, checked.error().message(), 1};
  }
  return {*options, {}, 0};
}

// Shorthand for the tables that know nothing of Wayland. The Wayland members of Environment are
// left at their defaults, so the outcome rests on DISPLAY, XSCREENSAVER_WINDOW and the options.
Parsed Parse(const std::vector<std::string_view>& args, const char* display,
             const char* xscreensaverWindow = nullptr) {
  // Filled by position: display must stay the first member of Environment and xscreensaverWindow
  // the second, or the tests would quietly swap the two strings.
  return Parse(args, Environment{display, xscreensaverWindow});
}

// Rows accepted at the edge of a range have refused neighbours in BadCases: 16384 against 16385
// for a side, 1000000 against 1000001 for frames, 4294967295 against 4294967296 for a window id.
// Move a limit in both tables together.
std::vector<Good> GoodCases() {
  return {
      {{},
       nullptr,
       nullptr,
       [](const CommandLine& o) {
         // With no display and no options the run is headless, so the defaults below are those of
         // a run that writes pictures.
         EXPECT_EQ(o.mode, RunMode::Headless);
         EXPECT_EQ(o.width, 1280);
         EXPECT_EQ(o.height, 720);
         EXPECT_EQ(o.frames, 90);
         EXPECT_EQ(o.output, "out");
         // framesGiven stays false although frames is 90: the flag tells a count the user asked
         // for from the default.
         EXPECT_FALSE(o.outputIsFile || o.framesGiven || o.fast || o.preview);
         EXPECT_TRUE(o.bundlePath.empty());
       }},
      {{}, "", nullptr, [](const CommandLine& o) { EXPECT_EQ(o.mode, RunMode::Headless); }},
      {{},
       kDisplay,
       nullptr,
       [](const CommandLine& o) {
         // The same empty command line as the first row; the display alone turns headless into a
         // window.
         EXPECT_EQ(o.mode, RunMode::Window);
         EXPECT_FALSE(o.fullscreen);
       }},
      {{"--headless"},
       kDisplay,
       nullptr,
       [](const CommandLine& o) { EXPECT_EQ(o.mode, RunMode::Headless); }},
      {{"-headless"},
       kDisplay,
       nullptr,
       [](const CommandLine& o) { EXPECT_EQ(o.mode, RunMode::Headless); }},
      {{"--size", "640x480"},
       nullptr,
       nullptr,
       [](const CommandLine& o) {
         // The two sides differ, so a parser that swapped them would fail here.
         EXPECT_EQ(o.width, 640);
         EXPECT_EQ(o.height, 480);
       }},
      {{"--size=1x16384"},
       nullptr,
       nullptr,
       [](const CommandLine& o) {
         // Both ends of the range for a side in one value, given in the "=" form rather than as a
         // separate argument.
         EXPECT_EQ(o.width, 1);
         EXPECT_EQ(o.height, 16384);
       }},
      {{"-size", "32X24"}, nullptr, nullptr, [](const CommandLine& o) { EXPECT_EQ(o.width, 32); }},
      {{"--frames", "1"},
       nullptr,
       nullptr,
       [](const CommandLine& o) {
         // The smallest count allowed, since 0 is refused. Asking for it also sets framesGiven.
         EXPECT_EQ(o.frames, 1);
         EXPECT_TRUE(o.framesGiven);
       }},
      {{"-frames=1000000"},
       nullptr,
       nullptr,
       [](const CommandLine& o) { EXPECT_EQ(o.frames, 1000000); }},
      {{"--frames", "5", "--frames", "7"},
       nullptr,
       nullptr,
       [](const CommandLine& o) { EXPECT_EQ(o.frames, 7); }},
      {{"--output", "shots"},
       nullptr,
       nullptr,
       [](const CommandLine& o) {
         EXPECT_EQ(o.output, "shots");
         // Without a .png ending the output is not taken as a single file.
         EXPECT_FALSE(o.outputIsFile);
       }},
      {{"--output", "last.png"},
       kDisplay,
       nullptr,
       [](const CommandLine& o) {
         // A display is set, yet --output alone makes the run headless.
         EXPECT_EQ(o.mode, RunMode::Headless);
         // The .png ending marks a single file. The rows below narrow this: capitals count too
         // ("Shot.PNG"), but a trailing slash ("frames.png/") or a name that is nothing but the
         // ending ("dir/.png") does not make a file.
         EXPECT_TRUE(o.outputIsFile);
       }},
      {{"--output=dir/Shot.PNG"},
       nullptr,
       nullptr,
       [](const CommandLine& o) { EXPECT_TRUE(o.outputIsFile); }},
      {{"--output", "frames.png/"},
       nullptr,
       nullptr,
       [](const CommandLine& o) { EXPECT_FALSE(o.outputIsFile); }},
      {{"--output", "dir/.png"},
       nullptr,
       nullptr,
       [](const CommandLine& o) { EXPECT_FALSE(o.outputIsFile); }},
      {{"--preview", "-fast", "--bundle", "/opt/B.saver"},
       nullptr,
       nullptr,
       [](const CommandLine& o) {
         // One and two dashes are mixed on purpose, since both spellings name the same option.
         EXPECT_TRUE(o.preview && o.fast);
         EXPECT_EQ(o.bundlePath, "/opt/B.saver");
       }},
      {{"-root"},
       kDisplay,
       nullptr,
       [](const CommandLine& o) {
         EXPECT_EQ(o.mode, RunMode::Root);
         // 0 means that no window was named. It cannot clash with a real choice, because
         // "--window-id 0" is refused.
         EXPECT_EQ(o.windowId, 0u);
       }},
      {{"--root"},
       kDisplay,
       "0x1a00007",
       [](const CommandLine& o) {
         EXPECT_EQ(o.mode, RunMode::Root);
         // In root mode the id comes from XSCREENSAVER_WINDOW, here written in hexadecimal. An
         // empty variable counts as unset, as the next row shows.
         EXPECT_EQ(o.windowId, 0x1a00007u);
       }},
      {{"-root"}, kDisplay, "", [](const CommandLine& o) { EXPECT_EQ(o.windowId, 0u); }},
      {{"-window-id", "0x2a"},
       kDisplay,
       nullptr,
       [](const CommandLine& o) {
         EXPECT_EQ(o.mode, RunMode::WindowId);
         // Hexadecimal 0x2a is 2 * 16 + 10 = 42. The next row gives the same id in decimal, so
         // both notations have to work.
         EXPECT_EQ(o.windowId, 42u);
       }},
      {{"--window-id=42"},
       kDisplay,
       nullptr,
       [](const CommandLine& o) { EXPECT_EQ(o.windowId, 42u); }},
      {{"-window-id", "0XFFFFFFFF"},
       kDisplay,
       nullptr,
       [](const CommandLine& o) { EXPECT_EQ(o.windowId, 0xFFFFFFFFu); }},
      {{"-window-id", "4294967295"},
       kDisplay,
       nullptr,
       [](const CommandLine& o) { EXPECT_EQ(o.windowId, 0xFFFFFFFFu); }},
      {{"-window"},
       kDisplay,
       nullptr,
       [](const CommandLine& o) { EXPECT_EQ(o.mode, RunMode::Window); }},
      {{"--fullscreen"},
       kDisplay,
       nullptr,
       [](const CommandLine& o) {
         // --fullscreen needs no --window beside it; it selects the window mode itself.
         EXPECT_EQ(o.mode, RunMode::Window);
         EXPECT_TRUE(o.fullscreen);
       }},
      {{"--window", "-fullscreen"},
       kDisplay,
       nullptr,
       [](const CommandLine& o) { EXPECT_TRUE(o.fullscreen); }},
      {{"-fps", "-root"}, kDisplay, nullptr, [](const CommandLine& o) { EXPECT_TRUE(o.fps); }},
      {{"--frames", "30", "--size", "300x200", "-window"},
       kDisplay,
       nullptr,
       [](const CommandLine& o) {
         // A frame count and a size do not force a headless run when a window is asked for.
         EXPECT_EQ(o.mode, RunMode::Window);
         EXPECT_TRUE(o.framesGiven);
         EXPECT_EQ(o.width, 300);
       }},
      // XScreenSaver's settings give every preview both; the window wins.
      {{"-root", "--window-id", "0x2a"},
       kDisplay,
       "0x1a00007",
       [](const CommandLine& o) {
         EXPECT_EQ(o.mode, RunMode::WindowId);
         // The id on the command line beats the one in XSCREENSAVER_WINDOW: 42, not 0x1a00007. The
         // next row turns the two options round, so the window wins by kind and not by coming
         // last.
         EXPECT_EQ(o.windowId, 42u);
       }},
      {{"--window-id", "7", "-root"},
       kDisplay,
       nullptr,
       [](const CommandLine& o) { EXPECT_EQ(o.mode, RunMode::WindowId); }},
      // --display stands in for DISPLAY, in choosing the mode and in running it.
      {{"-display", "other:1.0"},
       nullptr,
       nullptr,
       [](const CommandLine& o) {
         // DISPLAY is unset here, so without --display this would be a headless run.
         EXPECT_EQ(o.mode, RunMode::Window);
         EXPECT_EQ(o.x11.display, "other:1.0");
       }},
      {{"-root", "--display=:3"},
       nullptr,
       nullptr,
       [](const CommandLine& o) { EXPECT_EQ(o.mode, RunMode::Root); }},
      {{"--delay", "20000"},
       nullptr,
       nullptr,
       [](const CommandLine& o) { EXPECT_EQ(o.delay, std::chrono::microseconds(20000)); }},
      {{"-delay", "0"},
       nullptr,
       nullptr,
       [](const CommandLine& o) { EXPECT_EQ(o.delay, std::chrono::microseconds(0)); }},
      {{}, nullptr, nullptr, [](const CommandLine& o) { EXPECT_FALSE(o.delay.has_value()); }},
      {{"-fps", "-no-fps"}, nullptr, nullptr, [](const CommandLine& o) { EXPECT_FALSE(o.fps); }},
      {{"--no-fps", "--fps"}, nullptr, nullptr, [](const CommandLine& o) { EXPECT_TRUE(o.fps); }},
      {{"--picture", "/home/me/flags"},
       nullptr,
       nullptr,
       [](const CommandLine& o) { EXPECT_EQ(o.picture, "/home/me/flags"); }},
      {{"-root", "-xscreensaver-image"},
       kDisplay,
       nullptr,
       [](const CommandLine& o) { EXPECT_TRUE(o.xscreensaverImage && o.picture.empty()); }},
      {{}, nullptr, nullptr, [](const CommandLine& o) { EXPECT_FALSE(o.xscreensaverImage); }},
      // What the hack framework and the X toolkit take that means nothing here.
      {{"-root",
        "-install",
        "-noinstall",
        "-mono",
        "-pair",
        "-sync",
        "-synchronous",
        "+synchronous",
        "-iconic",
        "-rv",
        "-reverse",
        "+rv",
        "-bg",
        "black",
        "-background",
        "black",
        "-fg",
        "white",
        "-foreground",
        "white",
        "-bd",
        "red",
        "-bordercolor",
        "red",
        "-bw",
        "2",
        "-borderwidth",
        "2",
        "-fn",
        "fixed",
        "-font",
        "fixed",
        "-name",
        "flag",
        "-title",
        "Flag",
        "-xrm",
        "*delay: 5",
        "-selectionTimeout",
        "5000",
        "-xnllanguage",
        "C",
        "-xtsessionID",
        "1"},
       kDisplay,
       nullptr,
       [](const CommandLine& o) {
         // Options such as -bg have to take the word after them as well; otherwise "black" would
         // be refused as an unexpected argument.
         EXPECT_EQ(o.mode, RunMode::Root);
         EXPECT_EQ(o.width, Options::kDefaultWidth);
         // Checks that nothing leaked through. In particular the resource string "*delay: 5" after
         // -xrm must not set delay, which stays without a value.
         EXPECT_FALSE(o.fps || o.fullscreen || o.preview || o.delay.has_value() || o.sizeGiven ||
                      o.x11.place.has_value());
       }},
      // --size and a geometry's size are one size: the last one given.
      {{"--size", "640x480", "-geometry", "300x200"},
       kDisplay,
       nullptr,
       [](const CommandLine& o) {
         EXPECT_EQ(o.width, 300);
         EXPECT_EQ(o.height, 200);
         EXPECT_TRUE(o.sizeGiven);
         // A geometry that is only a size leaves the place unset, so it does not pin the window to
         // a corner.
         EXPECT_FALSE(o.x11.place.has_value());
       }},
      {{"-geometry", "300x200", "--size=64x48"},
       kDisplay,
       nullptr,
       [](const CommandLine& o) {
         // The same pair in the other order: now --size comes last, so 64 replaces the 300 of the
         // geometry.
         EXPECT_EQ(o.width, 64);
         EXPECT_TRUE(o.sizeGiven);
       }},
      {{"--size", "64x48"},
       nullptr,
       nullptr,
       [](const CommandLine& o) { EXPECT_TRUE(o.sizeGiven); }},
      // A headless run may be fast; fast is not a window's.
      {{"--fast", "--output", "x"},
       kDisplay,
       nullptr,
       [](const CommandLine& o) { EXPECT_TRUE(o.fast && o.mode == RunMode::Headless); }},
      // Help and version win over a mode that could not run here.
      {{"--root", "--help"}, nullptr, nullptr, [](const CommandLine& o) { EXPECT_TRUE(o.help); }},
      {{"-h"}, nullptr, nullptr, [](const CommandLine& o) { EXPECT_TRUE(o.help); }},
      {{"-version"}, nullptr, nullptr, [](const CommandLine& o) { EXPECT_TRUE(o.version); }},
      // So does adding to XScreenSaver's list, which needs no display either.
      {{"--add-to-xscreensaver", "--root"},
       nullptr,
       nullptr,
       [](const CommandLine& o) { EXPECT_TRUE(o.addToXScreenSaver); }},
  };
}

// Runs each row through both stages and then hands the options to the row's own check.
TEST(Options, GoodCommandLines) {
  for (const Good& c : GoodCases()) {
    std::string line;
    for (auto a : c.args) {
      line += std::string(a) + " ";
    }
    // The rows share one loop, so the command line in the trace is what tells which row a failure
    // belongs to, including failures raised inside check.
    SCOPED_TRACE(line);
    const Parsed result = Parse(c.args, c.display, c.xscreensaverWindow);
    // Fatal, because after an error the options are only defaults and check would report
    // misleading differences. It also ends the loop, so later rows are not tried.
    ASSERT_EQ(result.error, "");
    EXPECT_EQ(result.exitCode, 0);
    c.check(result.options);
  }
}

// A refused command line. XSCREENSAVER_WINDOW has no column here, because the test leaves it
// unset.
struct Bad {
  std::vector<std::string_view> args;
  const char* display;
  // 2 when the parser refuses the arguments, 1 when they are well formed but the display they need
  // is missing.
  int exitCode;
  const char* says;  // the message must contain this
};

// Messages name an option with two dashes however it was typed: "-window-id" with nothing after it
// reports "--window-id needs a value". Control bytes in an argument come back escaped, so a
// newline shows as \x0a and the message stays on one line. A missing value and an empty one
// differ: "--size" needs a value, while "--size=" has the bad value ''.
std::vector<Bad> BadCases() {
  return {
      {{"--bogus"}, nullptr, 2, "unknown option '--bogus'"},
      {{"-geometry"}, kDisplay, 2, "--geometry needs a value"},
      {{"--fast"}, kDisplay, 2, "--fast is for headless runs only (in a window, --delay 0"},
      {{"--fast", "--root"}, kDisplay, 2, "--fast is for headless runs only"},
      {{"-window-id", "0x2a", "-fast"}, kDisplay, 2, "--fast is for headless runs only"},
      {{"-install=yes"}, kDisplay, 2, "--install takes no value"},
      {{"+install"}, kDisplay, 2, "unknown option '+install'"},
      {{"--visual", "colour"}, kDisplay, 2, "bad --visual 'colour'"},
      {{"--visual", "0x"}, kDisplay, 2, "bad --visual '0x'"},
      {{"--visual", "0"}, kDisplay, 2, "bad --visual '0'"},
      {{"-visual"}, kDisplay, 2, "--visual needs a value"},
      {{"--delay", "-1"}, nullptr, 2, "bad --delay '-1'"},
      {{"--delay", "0.5"}, nullptr, 2, "bad --delay"},
      {{"--delay", "3600000001"}, nullptr, 2, "bad --delay"},
      {{"--delay="}, nullptr, 2, "bad --delay ''"},
      {{"--display="}, nullptr, 2, "--display needs"},
      {{"--picture", ""}, nullptr, 2, "--picture needs"},
      {{"--frames=3", "--sizes=3x3"}, nullptr, 2, "unknown option '--sizes'"},
      {{"---size", "3x3"}, nullptr, 2, "unknown option '---size'"},
      {{"foo"}, nullptr, 2, "unexpected argument 'foo'"},
      {{"-"}, nullptr, 2, "unexpected argument '-'"},
      {{"a\nb\x7f"}, nullptr, 2, "unexpected argument 'a\\x0ab\\x7f'"},
      {{"--frames", "1\n"}, nullptr, 2, "bad --frames '1\\x0a'"},
      {{"--"}, nullptr, 2, "unexpected argument '--'"},
      {{"--size", "0x5"}, nullptr, 2, "bad --size '0x5'"},
      {{"--size", "5x0"}, nullptr, 2, "bad --size"},
      {{"--size", "axb"}, nullptr, 2, "bad --size 'axb'"},
      {{"--size", "5x"}, nullptr, 2, "bad --size"},
      {{"--size", "x5"}, nullptr, 2, "bad --size"},
      {{"--size", "5x5x5"}, nullptr, 2, "bad --size"},
      {{"--size", "640"}, nullptr, 2, "bad --size"},
      {{"--size", "-5x5"}, nullptr, 2, "bad --size"},
      {{"--size", "+5x5"}, nullptr, 2, "bad --size"},
      {{"--size", " 5x5"}, nullptr, 2, "bad --size"},
      {{"--size", "16385x10"}, nullptr, 2, "bad --size"},
      {{"--size", "99999999999999999999x1"}, nullptr, 2, "bad --size"},
      {{"--size"}, nullptr, 2, "--size needs a value"},
      {{"--size="}, nullptr, 2, "bad --size ''"},
      {{"--frames", "0"}, nullptr, 2, "bad --frames '0'"},
      {{"--frames", "-3"}, nullptr, 2, "bad --frames"},
      {{"--frames", "1.5"}, nullptr, 2, "bad --frames"},
      {{"--frames", "1000001"}, nullptr, 2, "bad --frames"},
      {{"--frames", "99999999999999999999"}, nullptr, 2, "bad --frames"},
      {{"--frames", ""}, nullptr, 2, "bad --frames"},
      {{"-frames"}, nullptr, 2, "--frames needs a value"},
      {{"--window-id", "0"}, kDisplay, 2, "bad --window-id '0'"},
      {{"--window-id", "0x"}, kDisplay, 2, "bad --window-id"},
      {{"--window-id", "0x1g"}, kDisplay, 2, "bad --window-id"},
      {{"--window-id", "4294967296"}, kDisplay, 2, "bad --window-id"},
      {{"--window-id", "-1"}, kDisplay, 2, "bad --window-id"},
      {{"-window-id"}, kDisplay, 2, "--window-id needs a value"},
      {{"--fast=yes"}, nullptr, 2, "--fast takes no value"},
      {{"-root=1"}, kDisplay, 2, "--root takes no value"},
      {{"--add-to-xscreensaver=yes"}, nullptr, 2, "--add-to-xscreensaver takes no value"},
      {{"--output", ""}, nullptr, 2, "--output needs"},
      {{"--bundle="}, nullptr, 2, "--bundle needs"},
      {{"--headless", "-root"}, kDisplay, 2, "--headless and --root cannot be combined"},
      {{"--output", "x", "--fullscreen"},
       kDisplay,
       2,
       "--output and --fullscreen cannot be combined"},
      {{"--window", "--window-id", "7"},
       kDisplay,
       2,
       "--window and --window-id cannot be combined"},
      // A bad option is reported even when help was asked for after it.
      {{"--bogus", "--help"}, nullptr, 2, "unknown option '--bogus'"},
      // The display modes need a display: a runtime error, not a usage error.
      {{"-root"}, nullptr, 1, "--root needs an X display"},
      {{"--window"}, "", 1, "--window needs an X display"},
      {{"--fullscreen"}, nullptr, 1, "--fullscreen needs an X display"},
      {{"-window-id", "0x10"}, nullptr, 1, "--window-id needs an X display"},
  };
}

TEST(Options, BadCommandLinesGiveOneLineAndTheirExitCode) {
  for (const Bad& c : BadCases()) {
    std::string line;
    for (auto a : c.args) {
      line += std::string(a) + " ";
    }
    SCOPED_TRACE(line);
    const Parsed result = Parse(c.args, c.display);
    EXPECT_EQ(result.exitCode, c.exitCode);
    // A substring is enough, so a row can quote just the part that matters. The whole message is
    // printed on failure, since the trace shows only the command line.
    EXPECT_NE(result.error.find(c.says), std::string::npos) << result.error;
    // Some rows put a newline into an argument, so this fails if the text is echoed without
    // escaping.
    EXPECT_EQ(result.error.find('\n'), std::string::npos);
    // Usage errors have to point the user to --help. A missing display is not a matter of
    // spelling, so nothing is asked of its message here.
    if (c.exitCode == 2) {
      EXPECT_NE(result.error.find("--help"), std::string::npos);
    }
  }
}

// Follows one --visual value into the fields of X11Visual. Fields that do not belong to the kind
// are expected to be 0, so a leftover from another kind shows up.
TEST(Options, VisualsByNameClassOrId) {
  using Kind = X11Visual::Kind;
  struct Case {
    const char* spelled;
    Kind kind;
    // One bit for each X visual class, at the position of the class number: StaticGray is 0,
    // GrayScale 1, PseudoColor 3, TrueColor 4, DirectColor 5. "gray" gives 3, bits 0 and 1, and so
    // accepts either gray class.
    unsigned classes;
    // 0 asks for no particular depth. "mono" has the same classes as "gray" and differs only by
    // asking for depth 1.
    int depth;
    // Set only for a visual named by number; "0x21" and "33" are the same id in two notations.
    unsigned long id;
  };
  // Names are matched whatever their case, which is why "TrueColor" and "truecolor" both appear
  // with the same result.
  const Case cases[] = {
      {"GL", Kind::kUsual, 0, 0, 0},
      {"color", Kind::kUsual, 0, 0, 0},
      {"default", Kind::kDefault, 0, 0, 0},
      {"Best", Kind::kBest, 0, 0, 0},
      {"TrueColor", Kind::kClass, 1u << 4, 0, 0},
      {"truecolor", Kind::kClass, 1u << 4, 0, 0},
      {"DirectColor", Kind::kClass, 1u << 5, 0, 0},
      {"PseudoColor", Kind::kClass, 1u << 3, 0, 0},
      {"StaticGray", Kind::kClass, 1u << 0, 0, 0},
      {"gray", Kind::kClass, 3, 0, 0},
      {"grey", Kind::kClass, 3, 0, 0},
      {"mono", Kind::kClass, 3, 1, 0},
      {"0x21", Kind::kId, 0, 0, 0x21},
      {"33", Kind::kId, 0, 0, 33},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.spelled);
    const Parsed result = Parse({"--visual", c.spelled}, kDisplay);
    ASSERT_EQ(result.error, "");
    const X11Visual& v = result.options.x11.visual;
    EXPECT_EQ(v.kind, c.kind);
    EXPECT_EQ(v.classes, c.classes);
    EXPECT_EQ(v.depth, c.depth);
    EXPECT_EQ(v.id, c.id);
    // The user's spelling is kept as typed and not normalized: "truecolor" stays in small letters
    // although it selects the same class as "TrueColor".
    EXPECT_EQ(v.spelled, c.spelled);
  }
}

// The bad id comes from the environment and not from the arguments, so it ends with exit code 1
// like a missing display, and the message has to name the variable for the user to find it.
TEST(Options, RootRefusesAnXScreenSaverWindowThatIsNotAnId) {
  const Parsed result = Parse({"-root"}, kDisplay, "junk");
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_NE(result.error.find("XSCREENSAVER_WINDOW"), std::string::npos);
}

// The count of 3 includes the program name. If that were parsed too, "brisalto" would be refused
// as an unexpected argument, as "foo" is in BadCases.
TEST(Options, ArgvFormSkipsTheProgramName) {
  const char* argv[] = {"brisalto", "--frames", "3"};
  const Result<CommandLine> result = ParseOptions(3, argv, Environment{});
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_EQ(result->frames, 3);
}

// The names are written out by hand and not taken from the table, so an option that vanishes from
// the table, and with it from the help, is still missed here.
TEST(Options, UsageTextNamesEveryOption) {
  const std::string usage = UsageText();
  for (const char* name : {"--headless",
                           "--size",
                           "--frames",
                           "--output",
                           "--preview",
                           "--fast",
                           "--bundle",
                           "--fullscreen",
                           "--fps",
                           "--no-fps",
                           "--window",
                           "--root",
                           "--window-id",
                           "--backend",
                           "--display",
                           "--visual",
                           "--delay",
                           "--picture",
                           "--xscreensaver-image",
                           "--install",
                           "--noinstall",
                           "--mono",
                           "--pair",
                           "--geometry",
                           "--add-to-xscreensaver",
                           "--help",
                           "--version"}) {
    EXPECT_NE(usage.find(name), std::string::npos) << name;
  }
}

// X's geometry forms: a size, a place, or both; a negative offset counts
// from the right or bottom edge. A size is --size's; without one the size
// stays the default and is not the user's.
TEST(Options, GeometryInXsForms) {
  // What one geometry string should give. The parts it leaves out are expected to keep their
  // defaults.
  struct Case {
    const char* spelled;
    int width, height;  // 0: not given
    // Empty when the string has no offsets. The offsets are stored without sign, and two flags say
    // which edge they count from.
    std::optional<WindowPlace> place;
  };
  // In "=320X240-5+7" the leading "=" is skipped and a capital X is accepted. The -5 becomes x = 5
  // from the right, the +7 becomes y = 7 from the top. "+0-0" shows why the edge needs its own
  // flag: -0 and +0 are the same number but name opposite edges.
  const Case cases[] = {
      {"640x480", 640, 480, {}},
      {"640x480+100+50", 640, 480, WindowPlace{100, 50, false, false}},
      {"+100+50", 0, 0, WindowPlace{100, 50, false, false}},
      {"-10-20", 0, 0, WindowPlace{10, 20, true, true}},
      {"+0-0", 0, 0, WindowPlace{0, 0, false, true}},
      {"=320X240-5+7", 320, 240, WindowPlace{5, 7, true, false}},
      {"1x16384+32767+0", 1, 16384, WindowPlace{32767, 0, false, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.spelled);
    const Parsed result = Parse({"--window", "-geometry", c.spelled}, kDisplay);
    ASSERT_EQ(result.error, "");
    const CommandLine& o = result.options;
    // A geometry that is only a place must not look like a size the user chose: "+100+50" leaves
    // sizeGiven false and the default width and height.
    EXPECT_EQ(o.sizeGiven, c.width != 0);
    EXPECT_EQ(o.width, c.width != 0 ? c.width : Options::kDefaultWidth);
    EXPECT_EQ(o.height, c.height != 0 ? c.height : Options::kDefaultHeight);
    // Fatal, so the lines below never read through an empty optional.
    ASSERT_EQ(o.x11.place.has_value(), c.place.has_value());
    if (!c.place) continue;
    EXPECT_EQ(o.x11.place->x, c.place->x);
    EXPECT_EQ(o.x11.place->y, c.place->y);
    EXPECT_EQ(o.x11.place->fromRight, c.place->fromRight);
    EXPECT_EQ(o.x11.place->fromBottom, c.place->fromBottom);
  }
  // These break the grammar (one offset without the other, a doubled sign, the size after the
  // place, a space inside) or pass a limit: 0 and 16385 for a side, 32768 for an offset.
  for (const char* bad : {"", "=", "640", "x480", "640x", "640x480+", "640x480+10", "+10",
                          "++10+10", "+-10+10", "640x480+10+10+", "+1+1x2", "0x480", "16385x1",
                          "+32768+0", "640x480 +1+1", "abc", "640x480+1.5+1"}) {
    SCOPED_TRACE(bad);
    const Parsed result = Parse({"--geometry", bad}, kDisplay);
    EXPECT_EQ(result.exitCode, 2);
    // Compares the whole message, so any change to its wording or to the limits has to be made
    // here too. Quoted puts the value into the expected text in the form the message uses.
    EXPECT_EQ(result.error, "bad --geometry " + Quoted(bad) +
                                ": expected WxH, +X+Y or WxH+X+Y (-X or -Y from the right or "
                                "bottom), each side 1 to 16384 and offset 0 to 32767 (see "
                                "'brisalto --help')");
  }
}

// Each option is one row: one name each, a way to set it, and --help lists
// every row but the short alias, on lines that fit 79 columns.
TEST(OptionTable, EveryRowIsParsedAndListedOnce) {
  // Goes through the table itself, so a new row is covered without touching the test. It ties each
  // row to the lookup, the help text and the parser.
  const std::string usage = UsageText();
  std::set<std::string_view> names;
  for (const OptionRow& row : OptionRows()) {
    SCOPED_TRACE(row.name);
    // insert returns false in second when the name is already there, which is how a duplicate is
    // caught.
    EXPECT_TRUE(names.insert(row.name).second) << "named twice";
    ASSERT_NE(row.apply, nullptr);
    // Compares addresses, not contents: the lookup has to return the very row of the table, so a
    // copy would fail.
    EXPECT_EQ(FindOptionRow(row.name), &row);
    const std::string spelled = OptionSpelled(row);
    // Matches the option as a whole word, so "--window" is not satisfied by "--window-id", where a
    // dash follows instead of a space, comma, dot or line end. A plus sign, as in "+synchronous",
    // is escaped because it is an operator in a regex.
    const std::regex listed("(^|[ ,\n])" + std::regex_replace(spelled, std::regex("\\+"), "\\+") +
                            "([ ,.\n]|$)");
    // An equality, so it works both ways: a listed row must be found in the help, and an unlisted
    // one must be absent from it.
    EXPECT_EQ(std::regex_search(usage, listed), row.group != OptionGroup::kUnlisted) << usage;
    // Rows in these three groups, and help itself, must have no help text; the rest must have one.
    // A new row has to satisfy whichever side its group puts it on.
    const bool described = row.group != OptionGroup::kTaken && row.group != OptionGroup::kBeside &&
                           row.group != OptionGroup::kUnlisted && row.name != "help";
    EXPECT_EQ(!row.help.empty(), described);
    // Every row is an option the parser takes: with a value when it has a shape.
    std::vector<std::string_view> args{"--window", "--geometry=1x1"};
    // One value serves every row that takes one, though it suits few of them.
    const std::string arg = spelled + (row.value.empty() ? "" : "=1x1");
    // These two are already in args, so they are tried without being added a second time.
    if (row.name != "window" && row.name != "geometry") args.push_back(arg);
    const Result<CommandLine> parsed = ParseOptions(args, Environment{kDisplay});
    if (!parsed) {
      // Other errors are allowed, as the value or the combination may be wrong: --fast, for one,
      // is refused in a window. What counts is that the parser knows the name.
      EXPECT_EQ(parsed.error().message().find("unknown option"), std::string::npos)
          << parsed.error().message();
    }
  }
  std::istringstream lines(usage);
  for (std::string line; std::getline(lines, line);) {
    // size counts bytes, so a character that takes several bytes in UTF-8 uses up more than one of
    // the 79.
    EXPECT_LE(line.size(), 79u) << line;
  }
}

// The README's block of options is --help's, from its first line to the
// line of --help itself.
TEST(OptionTable, TheReadmeShowsTheOptionsAsHelpDoes) {
  // BRISALTO_SOURCE_DIR is a string set by the build, so the file is found whatever directory the
  // test runs in.
  std::ifstream file(std::string(BRISALTO_SOURCE_DIR) + "/README.md");
  ASSERT_TRUE(file);
  const std::string readme{std::istreambuf_iterator<char>(file), {}};
  const std::string opening = "## Options\n\n```\n";
  const auto start = readme.find(opening);
  // Has to come before the addition below, since npos plus a length would wrap round to a small,
  // wrong position.
  ASSERT_NE(start, std::string::npos);
  const auto from = start + opening.size();
  // The length is the distance from the end of the opening fence to the next fence, so the text
  // between them is taken without either.
  const std::string block = readme.substr(from, readme.find("```", from) - from);
  const std::string usage = UsageText();
  const std::string last = "  --help, --version\n";
  ASSERT_NE(usage.find(last), std::string::npos);
  // Help text after the --help line is left out of the comparison and need not be in the README.
  EXPECT_EQ(block, usage.substr(0, usage.find(last) + last.size()));
}

// What XScreenSaver's settings dialog can put on the command line: the
// command's own arguments, and each setting's argument with the values its
// control gives (a slider's ends and default, a file's path, a choice's
// options). Each is an option of the table with a good value.
TEST(OptionTable, TheSettingsFileGivesOnlyOptionsOfTheTable) {
  std::ifstream file(std::string(BRISALTO_SOURCE_DIR) + "/engine/xscreensaver/brisalto.xml");
  ASSERT_TRUE(file);
  const std::string xml{std::istreambuf_iterator<char>(file), {}};
  // Matches opening and self-closing tags alike and keeps all their attributes together as group
  // 2. Closing tags do not match, since a slash follows their bracket.
  const std::regex element("<([a-z-]+)((\\s+[a-z_-]+=\"[^\"]*\")*)\\s*/?>");
  const std::regex attribute("([a-z_-]+)=\"([^\"]*)\"");
  std::vector<std::string> lines;
  for (auto e = std::sregex_iterator(xml.begin(), xml.end(), element); e != std::sregex_iterator();
       ++e) {
    std::map<std::string, std::string> attributes;
    // A named copy, because the iterators below point into this string and it has to outlive their
    // loop.
    const std::string text = (*e)[2];
    for (auto a = std::sregex_iterator(text.begin(), text.end(), attribute);
         a != std::sregex_iterator(); ++a) {
      attributes[(*a)[1]] = (*a)[2];
    }
    // One element can carry several of these, such as a checkbox with an argument for each state;
    // each becomes a command line of its own.
    for (const char* key : {"arg", "arg-set", "arg-unset"}) {
      if (!attributes.contains(key)) continue;
      const std::string arg = attributes[key];
      std::vector<std::string> values;
      for (const char* value : {"low", "high", "default"}) {
        if (attributes.contains(value)) values.push_back(attributes[value]);
      }
      // An element without low, high or default, such as a file chooser, gets a made-up path in
      // case its argument has a placeholder.
      if (values.empty()) values.push_back("/home/me/Pictures/flag.png");
      for (const std::string& value : values) {
        const auto percent = arg.find('%');
        // The value replaces the percent sign and the text after it is kept: "--delay %" with
        // 20000 gives "--delay 20000". An argument without a placeholder is used as it stands.
        lines.push_back(percent == std::string::npos
                            ? arg
                            : arg.substr(0, percent) + value + arg.substr(percent + 1));
      }
    }
  }
  EXPECT_GE(lines.size(), 3u);  // the command, and at least the frame rate's slider
  for (const std::string& line : lines) {
    SCOPED_TRACE(line);
    std::istringstream words(line);
    // Owns the words that args views. It has to be complete before args is built, because growing
    // the vector can move the strings and leave the views dangling.
    std::vector<std::string> held{"--root"};
    for (std::string word; words >> word;) held.push_back(word);
    const std::vector<std::string_view> args(held.begin(), held.end());
    // XSCREENSAVER_WINDOW is set, as it can be for a program that XScreenSaver starts in root
    // mode.
    const Parsed result = Parse(args, Environment{kDisplay, "0x2a"});
    EXPECT_EQ(result.error, "");
  }
}

// The backend and mode each command line gets in each environment: X11 for
// an X window or display (--window-id, --display, XSCREENSAVER_WINDOW), else
// Wayland before X11, else headless; --backend overrides.
struct Choice {
  std::vector<std::string_view> args;
  Environment env;
  RunMode mode;
  BackendId backend;
};

constexpr const char* kWayland = "wayland-1";

// The rows with --root show how the order works: with both displays it goes to Wayland,
// XSCREENSAVER_WINDOW moves it to X11, and an explicit --backend=wayland moves it back. "--backend
// wayland" is accepted even in an empty environment, whereas "--backend x11" without a display is
// an error.
std::vector<Choice> BackendChoices() {
  return {
      {{}, {}, RunMode::Headless, BackendId::Headless},
      {{}, {.display = kDisplay}, RunMode::Window, BackendId::X11},
      {{}, {.waylandDisplay = kWayland}, RunMode::Window, BackendId::Wayland},
      {{}, {.display = kDisplay, .waylandDisplay = kWayland}, RunMode::Window, BackendId::Wayland},
      {{}, {.display = kDisplay, .waylandSocket = true}, RunMode::Window, BackendId::Wayland},
      {{"--fullscreen"}, {.waylandDisplay = kWayland}, RunMode::Window, BackendId::Wayland},
      {{"--root"},
       {.display = kDisplay, .waylandDisplay = kWayland},
       RunMode::Root,
       BackendId::Wayland},
      {{"--root"},
       {.display = kDisplay, .xscreensaverWindow = "0x2a", .waylandDisplay = kWayland},
       RunMode::Root,
       BackendId::X11},
      {{"--window-id", "7"},
       {.display = kDisplay, .waylandDisplay = kWayland},
       RunMode::WindowId,
       BackendId::X11},
      {{"--backend", "x11"},
       {.display = kDisplay, .waylandDisplay = kWayland},
       RunMode::Window,
       BackendId::X11},
      {{"--display", ":3"}, {.waylandDisplay = kWayland}, RunMode::Window, BackendId::X11},
      {{"--backend=wayland", "--root"},
       {.display = kDisplay, .xscreensaverWindow = "0x2a"},
       RunMode::Root,
       BackendId::Wayland},
      {{"--backend", "wayland"}, {}, RunMode::Window, BackendId::Wayland},
      {{"-backend", "headless"}, {.display = kDisplay}, RunMode::Headless, BackendId::Headless},
      {{"--output", "x"}, {.waylandDisplay = kWayland}, RunMode::Headless, BackendId::Headless},
      {{"--wallpaper"},
       {.display = kDisplay, .waylandDisplay = kWayland},
       RunMode::Wallpaper,
       BackendId::Wayland},
      {{"-wallpaper"}, {.waylandSocket = true}, RunMode::Wallpaper, BackendId::Wayland},
  };
}

// The one output a lock screen hosting the wallpaper names is the only one
// drawn on; the other modes cover every output whatever it says.
TEST(Options, AHostsOutputIsTheWallpapersOnly) {
  // Only the socket flag is set, without a display name; that is enough for Wayland to be chosen.
  const Environment host = {.waylandSocket = true, .hostOutput = "HEADLESS-2"};
  EXPECT_EQ(Parse({"--wallpaper"}, host).options.wayland.onlyOutput, "HEADLESS-2");
  EXPECT_EQ(Parse({"--root"}, host).options.wayland.onlyOutput, "");
  // Without a host's output the name is empty, the same value the other modes get.
  EXPECT_EQ(Parse({"--wallpaper"}, {.waylandSocket = true}).options.wayland.onlyOutput, "");
}

TEST(Options, TheBackendFollowsTheOptionsAndTheEnvironment) {
  for (const Choice& c : BackendChoices()) {
    std::string line;
    for (auto a : c.args) line += std::string(a) + " ";
    // Adds the variables that are set to the trace, since many rows have the same arguments and
    // differ only in their environment.
    SCOPED_TRACE(line + (c.env.display ? "DISPLAY " : "") +
                 (c.env.waylandDisplay ? "WAYLAND " : "") + (c.env.waylandSocket ? "socket " : "") +
                 (c.env.xscreensaverWindow ? "XSCREENSAVER_WINDOW" : ""));
    const Parsed result = Parse(c.args, c.env);
    ASSERT_EQ(result.error, "");
    EXPECT_EQ(result.options.mode, c.mode);
    EXPECT_EQ(result.options.backend, c.backend);
  }
}

TEST(Options, BackendsThatCannotDrawWhatIsAskedAreRefused) {
  // Hides the outer Bad inside this test, because these rows need a whole Environment and not just
  // a display name.
  struct Bad {
    std::vector<std::string_view> args;
    Environment env;
    int exitCode;
    const char* says;
  };
  // Clashes give 2 whether or not a display is there. Choosing a backend also rules out the other
  // one: "--backend x11" with only a Wayland display ends with 1, as the compositor does not stand
  // in for the missing X display.
  const Bad cases[] = {
      {{"--backend", "dri"}, {}, 2, "bad --backend 'dri': expected x11, wayland or headless"},
      {{"--backend", "wayland", "--window-id", "5"},
       {.display = kDisplay},
       2,
       "--window-id and --backend wayland cannot be combined"},
      {{"--backend", "headless", "--window"},
       {},
       2,
       "--window and --backend headless cannot be combined"},
      {{"--backend", "x11", "--output", "x"},
       {},
       2,
       "--output and --backend x11 cannot be combined"},
      {{"--backend", "x11"},
       {.waylandDisplay = kWayland},
       1,
       "--window needs an X display, and neither DISPLAY nor --display is set"},
      // X11's desktop background is its root window, which --root draws on.
      {{"--wallpaper"},
       {.display = kDisplay},
       2,
       "--wallpaper needs a Wayland compositor (on X11, --root draws on the root window)"},
      {{"--wallpaper", "--backend", "x11"},
       {.waylandDisplay = kWayland},
       2,
       "--wallpaper needs a Wayland compositor (on X11, --root draws on the root window)"},
      {{"--wallpaper", "--display", ":3"},
       {.waylandDisplay = kWayland},
       2,
       "--wallpaper needs a Wayland compositor (on X11, --root draws on the root window)"},
      {{"--root", "--wallpaper"},
       {.waylandDisplay = kWayland},
       2,
       "--root and --wallpaper cannot be combined"},
      {{"--fullscreen"},
       {},
       1,
       "--fullscreen needs an X display or a Wayland compositor, and neither DISPLAY nor "
       "WAYLAND_DISPLAY is set"},
  };
  for (const Bad& c : cases) {
    // The expected message serves as the trace here, not the command line; two of the --wallpaper
    // rows and one more share their text, so the values in the failure have to tell them apart.
    SCOPED_TRACE(c.says);
    const Parsed result = Parse(c.args, c.env);
    EXPECT_EQ(result.exitCode, c.exitCode);
    EXPECT_NE(result.error.find(c.says), std::string::npos) << result.error;
  }
}

// Without WAYLAND_DISPLAY a compositor counts when its default socket is
// there (a socket, not any file of that name), or WAYLAND_SOCKET hands one over.
TEST(DisplayEnvironment, FindsTheDefaultWaylandSocket) {
  const ScratchDir runtime;
  // Points the search for the default socket at an empty directory, so that a compositor running
  // on the test machine cannot change the result.
  setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
  // Both variables are cleared first, because either of them would decide the answer before the
  // default socket mattered.
  unsetenv("WAYLAND_DISPLAY");
  unsetenv("WAYLAND_SOCKET");
  EXPECT_FALSE(ReadEnvironment().waylandSocket);
  runtime.write("wayland-0", "not a socket");
  EXPECT_FALSE(ReadEnvironment().waylandSocket);
  // Needed before bind, which fails with "address in use" when anything already exists at the
  // path.
  std::filesystem::remove(runtime.path() / "wayland-0");
  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  // Zeroed, which also supplies the end of the path: copy adds no terminator, and at most all but
  // the last byte of sun_path is filled.
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string path = runtime.file("wayland-0");
  path.copy(address.sun_path, sizeof address.sun_path - 1);
  // bind creates the socket file. Nothing listens on it, so what is tested is the presence of a
  // socket, not a working connection.
  ASSERT_EQ(bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  EXPECT_TRUE(ReadEnvironment().waylandSocket);
  // Closing the descriptor does not remove the socket file, so it is still there for the next
  // check.
  close(fd);
  setenv("WAYLAND_DISPLAY", "elsewhere", 1);
  EXPECT_FALSE(ReadEnvironment().waylandSocket);  // WAYLAND_DISPLAY says where, instead
  EXPECT_STREQ(ReadEnvironment().waylandDisplay, "elsewhere");
  unsetenv("WAYLAND_DISPLAY");
  // With the file gone and WAYLAND_DISPLAY cleared, WAYLAND_SOCKET is the only thing left that can
  // make the last check true.
  std::filesystem::remove(runtime.path() / "wayland-0");
  setenv("WAYLAND_SOCKET", "3", 1);
  EXPECT_TRUE(ReadEnvironment().waylandSocket);
  // The environment belongs to the whole process, so a variable left set would be seen by tests
  // that run later.
  unsetenv("WAYLAND_SOCKET");
}

}  // namespace
