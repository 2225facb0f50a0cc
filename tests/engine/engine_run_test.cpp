// The real brisalto program run as a child process on the built bundle,
// real EGL and Mesa: the frames it writes (decoded with GdkPixbuf), its
// error messages and exit codes, and how it ends on a stop signal.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "tests/support/ScratchDir.h"
#include "tests/support/Subprocess.h"

namespace fs = std::filesystem;

namespace {

// The rows are packed, three bytes to a pixel with no padding between them, so two pictures of one
// size are equal exactly when their rgb vectors are; a 64x48 frame holds 9216 bytes.
struct Picture {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgb;
};

// Decodes a PNG into RGB rows; width 0 when it cannot.
Picture Decode(const fs::path& file) {
  Picture picture;
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(file.c_str(), nullptr);
  // A missing or broken file leaves the default picture, so callers check the width before they
  // compare pixels: two failed decodes would otherwise count as equal.
  if (pixbuf == nullptr) {
    return picture;
  }
  picture.width = gdk_pixbuf_get_width(pixbuf);
  picture.height = gdk_pixbuf_get_height(pixbuf);
  const int channels = gdk_pixbuf_get_n_channels(pixbuf);
  // A row may end in padding, so each row starts at y * stride rather than y * width * channels.
  // At 5 pixels of 3 channels, 15 bytes are picture and a stride of 16 would leave one to skip.
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  const guint8* pixels = gdk_pixbuf_read_pixels(pixbuf);
  for (int y = 0; y < picture.height; ++y) {
    for (int x = 0; x < picture.width; ++x) {
      const guint8* p = pixels + y * stride + x * channels;
      // Takes the first three channels; if the PNG has alpha it is left out of the comparison.
      picture.rgb.insert(picture.rgb.end(), p, p + 3);
    }
  }
  // The pixel pointer belongs to the pixbuf, so the reference can go only after the last row is
  // copied.
  g_object_unref(pixbuf);
  return picture;
}

// The names come back sorted, whatever order the directory lists them in. A directory that cannot
// be opened gives an empty set through the error code instead of an exception, so a test fails on
// its expected names and carries on.
std::set<std::string> FileNames(const fs::path& dir) {
  std::set<std::string> names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir, ec)) {
    names.insert(entry.path().filename());
  }
  return names;
}

void WriteText(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  // The stream is a temporary, closed at the end of this statement, so the text is in the file
  // before a child is started to read it.
  std::ofstream(file) << text;
}

// What Run brings back: the child's exit code with all it printed, or -1 when it could not be
// started, a code no test here expects.
struct Result {
  int code;
  std::string output;
};

std::size_t Count(const std::string& text, const std::string& piece) {
  std::size_t count = 0;
  // Each search starts one byte after the last match began, so overlapping matches count too: "aa"
  // is in "aaa" twice.
  for (auto at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) {
    ++count;
  }
  return count;
}

// One line with the program's name once, at its start, and no byte a
// terminal takes as a control before the line's end.
void ExpectOneCleanLine(const std::string& output) {
  EXPECT_TRUE(output.starts_with("brisalto: ")) << output;
  EXPECT_EQ(Count(output, "brisalto: "), 1u) << output;
  EXPECT_EQ(Count(output, "\n"), 1u) << output;
  EXPECT_TRUE(output.ends_with("\n")) << output;
  // The range stops one short of the end because the closing newline is itself below 0x20.
  const bool clean = std::none_of(output.begin(), output.end() - 1, [](char c) {
    // Where char is signed, a UTF-8 byte such as 0xC3 is negative and would pass for a control
    // character; unsigned it is 195.
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7f;
  });
  EXPECT_TRUE(clean) << output;
}

// Each test gets its own scratch directory, holding the bundles it builds, the frames and the
// child's log, so no test sees another's files.
class Engine : public testing::Test {
 protected:
  // Runs the program to its end. The log lies in _dir itself, so a test that lists that directory
  // must expect log.txt there, and a second Run in the same test uses the same log path.
  Result Run(std::vector<std::string> args, const std::vector<std::string>& env = {},
             const std::string& cwd = {}) {
    args.insert(args.begin(), BRISALTO_EXE);
    Subprocess child(args, (_dir / "log.txt").string(), env, cwd);
    if (!child.started()) {
      return {-1, "not started"};
    }
    // The wait comes first: read earlier, the output could lack the line the program prints as it
    // ends.
    const int code = child.wait();
    return {code, child.output()};
  }

  // Renders frames of size at fast pace into dir; the decoded frames.
  std::vector<Picture> Render(const std::string& dir, int frames, const std::string& size) {
    // A failed run is reported but does not stop the helper: the result still has one entry per
    // frame asked for, with width 0 for those missing, so callers may index it.
    const Result r = Run({"--headless", "--fast", "--frames", std::to_string(frames), "--size",
                          size, "--output", (_dir / dir).string()});
    EXPECT_EQ(r.code, 0) << r.output;
    std::vector<Picture> pictures;
    for (int k = 1; k <= frames; ++k) {
      // Four digits fit the short runs made here; a run of 100000 frames numbers its files with
      // six.
      char name[32];
      (void)std::snprintf(name, sizeof name, "frame-%04d.png", k);
      pictures.push_back(Decode(_dir / dir / name));
    }
    return pictures;
  }

  ScratchDir _scratch;
  // Must stay below _scratch: members are initialised in the order they are declared, and this one
  // reads the other.
  const fs::path _dir = _scratch.path();
};

TEST_F(Engine, WritesTheFramesNumberedFromOne) {
  const Result r = Run({"--headless", "--fast", "--size", "64x48", "--frames", "3", "--output",
                        (_dir / "frames").string()});
  ASSERT_EQ(r.code, 0) << r.output;
  // The whole set is compared, so a frame numbered 0, a fourth frame or a leftover temporary file
  // fails the test as much as a missing one.
  EXPECT_EQ(FileNames(_dir / "frames"),
            (std::set<std::string>{"frame-0001.png", "frame-0002.png", "frame-0003.png"}));
  for (const std::string& name : FileNames(_dir / "frames")) {
    const Picture picture = Decode(_dir / "frames" / name);
    EXPECT_EQ(picture.width, 64) << name;
    EXPECT_EQ(picture.height, 48) << name;
  }
  // One summary line, whatever the module itself prints.
  EXPECT_NE(r.output.find("brisalto: wrote 3 frames 64x48 to "), std::string::npos) << r.output;
  // Looks again from one byte past the first match; finding nothing means the prefix appears once.
  EXPECT_EQ(r.output.find("brisalto: ", r.output.find("brisalto: ") + 1), std::string::npos)
      << r.output;
}

TEST_F(Engine, WithoutADisplayRendersTheDefaultsIntoOut) {
  // Neither a size nor an output is given. The child's working directory is the scratch directory,
  // so the relative default "out" lands there and not in the source or build tree.
  const Result r = Run({"--frames", "2", "--fast"}, {}, _dir.string());
  ASSERT_EQ(r.code, 0) << r.output;
  EXPECT_EQ(FileNames(_dir / "out"), (std::set<std::string>{"frame-0001.png", "frame-0002.png"}));
  const Picture picture = Decode(_dir / "out" / "frame-0002.png");
  EXPECT_EQ(picture.width, 1280);
  EXPECT_EQ(picture.height, 720);
}

TEST_F(Engine, APngOutputKeepsOnlyTheLastFrame) {
  const Result r = Run({"--fast", "--frames", "4", "--size", "96x64", "--output",
                        (_dir / "single" / "last.png").string()});
  ASSERT_EQ(r.code, 0) << r.output;
  EXPECT_EQ(FileNames(_dir / "single"), std::set<std::string>{"last.png"});
  // The reference frames come from a second run, so this comparison also relies on the program
  // drawing the same pixels each time.
  const std::vector<Picture> frames = Render("all", 4, "96x64");
  const Picture last = Decode(_dir / "single" / "last.png");
  ASSERT_EQ(last.width, 96);
  EXPECT_TRUE(last.rgb == frames[3].rgb);
  // Index 2 is frame 3. Without this check, a cloth that stood still would let an earlier frame
  // pass for the last.
  EXPECT_FALSE(last.rgb == frames[2].rgb);
}

TEST_F(Engine, FramesAreTheSameFromRunToRun) {
  const std::vector<Picture> first = Render("a", 5, "160x120");
  const std::vector<Picture> second = Render("b", 5, "160x120");
  for (std::size_t k = 0; k < first.size(); ++k) {
    // Guards the comparison below, which two undecodable files would pass with their empty pixels.
    ASSERT_EQ(first[k].width, 160) << k;
    EXPECT_TRUE(first[k].rgb == second[k].rgb) << "frame " << k + 1;
  }
  // The cloth is drawn and it moves.
  EXPECT_TRUE(std::any_of(first[4].rgb.begin(), first[4].rgb.end(), [](auto v) { return v > 0; }));
  EXPECT_FALSE(first[0].rgb == first[4].rgb);
}

struct BundleCase {
  const char* name;
  const char* info;        // Contents/Info; null: none
  const char* executable;  // Contents/Linux/Brisalto.so: "copy" of the real one, text, or null
  const char* says;        // besides the file, the message must carry this
  const char* file;        // the file the message names, under the bundle
};

const BundleCase kBundleCases[] = {
    {"missing", nullptr, nullptr, "", ""},
    {"no-description", nullptr, "copy", "", "/Contents/Info"},
    {"not-a-key-file", "not a key file\n", "copy", "", "/Contents/Info"},
    {"no-class", "[Bundle]\nExecutable=Brisalto.so\n", "copy", "PrincipalClass", "/Contents/Info"},
    {"unknown-class", "[Bundle]\nPrincipalClass=NoSuchView\nExecutable=Brisalto.so\n", "copy",
     "NoSuchView", "/Contents/Info"},
    {"text-object", "[Bundle]\nPrincipalClass=BrisaltoView\nExecutable=Brisalto.so\n",
     "not a shared object\n", "", "/Contents/Linux/Brisalto.so"},
    {"no-object", "[Bundle]\nPrincipalClass=BrisaltoView\nExecutable=Brisalto.so\n", nullptr, "",
     "/Contents/Linux/Brisalto.so"},
};

TEST_F(Engine, BundleErrorsNameTheFileAndExitOne) {
  for (const BundleCase& c : kBundleCases) {
    SCOPED_TRACE(c.name);
    const fs::path bundle = _dir / (std::string(c.name) + ".saver");
    // With neither part given, the bundle directory is not made at all, so that row tests a
    // missing bundle and not an empty one.
    if (c.info != nullptr || c.executable != nullptr) {
      fs::create_directories(bundle / "Contents");
    }
    if (c.info != nullptr) {
      WriteText(bundle / "Contents/Info", c.info);
    }
    const fs::path object = bundle / "Contents/Linux/Brisalto.so";
    // Compared as a std::string, since == on two char pointers would compare addresses.
    if (c.executable != nullptr && std::string(c.executable) == "copy") {
      fs::create_directories(object.parent_path());
      fs::copy_file(fs::path(BRISALTO_BUNDLE) / "Contents/Linux/Brisalto.so", object);
    } else if (c.executable != nullptr) {
      WriteText(object, c.executable);
    }
    const Result r = Run({"--headless", "--frames", "1", "--bundle", bundle.string(), "--output",
                          (_dir / "out").string()});
    EXPECT_EQ(r.code, 1) << r.output;
    ExpectOneCleanLine(r.output);
    // The closing quote right after the path pins the exact file: a message naming just the bundle
    // fails a row that expects '/Contents/Info'.
    EXPECT_NE(r.output.find("'" + bundle.string() + c.file + "'"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find(c.says), std::string::npos) << r.output;
  }
  // All rows share one output directory, so a single look after the loop covers them.
  EXPECT_FALSE(fs::exists(_dir / "out" / "frame-0001.png"));
}

// Text from the bundle's description, the command line and the environment
// reaches the message escaped and cut: a description cannot drive the
// terminal, and 100 KB of argument does not make 100 KB of message.
TEST_F(Engine, OutsideTextInAMessageIsEscapedAndCut) {
  const std::string huge(100000, 'x');
  const fs::path escaping = _dir / "escaping.saver";
  fs::create_directories(escaping / "Contents/Linux");
  // A real object lets the program get as far as looking up the class, whose name is what this
  // case is about.
  fs::copy_file(fs::path(BRISALTO_BUNDLE) / "Contents/Linux/Brisalto.so",
                escaping / "Contents/Linux/Brisalto.so");
  const fs::path unparsable = _dir / "unparsable.saver";
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> env;
    int code;
    std::string says;
  };
  const std::string out = (_dir / "out").string();
  // The expected text holds a backslash and the characters x1b, where the input holds the single
  // byte 033 (0x1b); likewise 007 must come out as \x07. The bad argument exits 2 as a usage
  // error, the others 1.
  const std::vector<Case> cases = {
      {"principal class",
       {"--bundle", escaping.string(), "--output", out},
       {},
       1,
       "principal class 'No\\x1b]0;owned\\x07View' is not in"},
      {"unparsable description",
       {"--bundle", unparsable.string(), "--output", out},
       {},
       1,
       "\\x1b[2J\\x1b[31mnot a key file"},
      {"bundle path",
       {"--bundle", (_dir / "a\033[2Jb.saver").string(), "--output", out},
       {},
       1,
       "a\\x1b[2Jb.saver': no such bundle directory"},
      {"long bundle path", {"--bundle", "/" + huge, "--output", out}, {}, 1, "xxx'..."},
      {"argument", {"--frames", "\x1b[31m" + huge}, {}, 2, "bad --frames '\\x1b[31mxxx"},
      {"DISPLAY", {"--window"}, {"DISPLAY=:9\033[5m"}, 1, "cannot open display ':9\\x1b[5m'"},
  };
  // The table needed just the paths; the files must exist before the loop starts the program on
  // them.
  WriteText(escaping / "Contents/Info",
            "[Bundle]\nPrincipalClass=No\033]0;owned\007View\nExecutable=Brisalto.so\n");
  WriteText(unparsable / "Contents/Info", "\033[2J\033[31mnot a key file\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Result r = Run(c.args, c.env);
    EXPECT_EQ(r.code, c.code) << r.output;
    ExpectOneCleanLine(r.output);
    EXPECT_NE(r.output.find(c.says), std::string::npos) << r.output;
    EXPECT_LT(r.output.size(), 1024u);
  }
}

// A surface the driver cannot give: the backend's reason, EGL's error by
// name, inside the engine's one line with its name once.
TEST_F(Engine, AFailingContextIsOneLineNamingTheEglError) {
  fs::create_directories(_dir / "no-drivers");
  // Mesa looks for its drivers in the empty directory and finds none. The log level quiets EGL's
  // own warnings, which could add lines to the output and break the one-line check.
  const Result r =
      Run({"--headless", "--frames", "1", "--output", (_dir / "out").string()},
          {"LIBGL_DRIVERS_PATH=" + (_dir / "no-drivers").string(), "EGL_LOG_LEVEL=fatal"});
  EXPECT_EQ(r.code, 1) << r.output;
  ExpectOneCleanLine(r.output);
  EXPECT_TRUE(r.output.starts_with(
      "brisalto: 'BrisaltoView' could not be created (its initialiser failed: headless OpenGL: "))
      << r.output;
  EXPECT_NE(r.output.find(": EGL_NOT_INITIALIZED)\n"), std::string::npos) << r.output;
  EXPECT_FALSE(fs::exists(_dir / "out" / "frame-0001.png"));
}

TEST_F(Engine, UnwritableOutputFailsBeforeRenderingAndLeavesNothing) {
  WriteText(_dir / "file", "a regular file\n");
  // The first two paths go through a regular file as if it were a directory; the last two ask for
  // new entries in /proc, which refuses them even to root. Each pair tries a directory and a PNG
  // file.
  const std::string cases[] = {(_dir / "file" / "sub").string(), (_dir / "file" / "x.png").string(),
                               "/proc/brisalto-forbidden", "/proc/brisalto-forbidden.png"};
  for (const std::string& output : cases) {
    SCOPED_TRACE(output);
    const Result r =
        Run({"--headless", "--fast", "--frames", "2", "--size", "32x32", "--output", output});
    EXPECT_EQ(r.code, 1) << r.output;
    EXPECT_TRUE(r.output.starts_with("brisalto: cannot")) << r.output;
    EXPECT_EQ(std::count(r.output.begin(), r.output.end(), '\n'), 1) << r.output;
    EXPECT_FALSE(fs::exists(output));
  }
  // Apart from the file made above, just the log of the runs may remain: no directory or temporary
  // file from a failed attempt.
  EXPECT_EQ(FileNames(_dir), (std::set<std::string>{"file", "log.txt"}));
}

TEST_F(Engine, UsageErrorsExitTwoWithOneLine) {
  // The first entry spells out the vector type and the rest take it from there. In each, args[0]
  // is the word the message must repeat; "0x5" is a size with no width.
  for (const auto& args : {std::vector<std::string>{"--bogus"},
                           {"--size", "0x5"},
                           {"-frames"},
                           {"-window-id", "zz"},
                           {"stray"}}) {
    SCOPED_TRACE(args[0]);
    const Result r = Run(args);
    EXPECT_EQ(r.code, 2) << r.output;
    EXPECT_TRUE(r.output.starts_with("brisalto: ")) << r.output;
    EXPECT_NE(r.output.find(args[0]), std::string::npos) << r.output;
    EXPECT_EQ(std::count(r.output.begin(), r.output.end(), '\n'), 1) << r.output;
  }
}

TEST_F(Engine, HelpAndVersionExitZero) {
  const Result help = Run({"-help"});
  EXPECT_EQ(help.code, 0);
  EXPECT_TRUE(help.output.starts_with("Usage: brisalto")) << help.output;
  const Result version = Run({"--version"});
  EXPECT_EQ(version.code, 0);
  EXPECT_TRUE(version.output.starts_with("brisalto ")) << version.output;
}

TEST_F(Engine, ADisplayModeWithoutADisplayExitsOne) {
  const Result r = Run({"-root"});
  // The arguments are valid but the display is lacking, so the code is 1 and not the 2 of a usage
  // error.
  EXPECT_EQ(r.code, 1) << r.output;
  EXPECT_NE(r.output.find("needs an X display"), std::string::npos) << r.output;
}

// The view asks for 1/30 s; --delay 400000 for 0.4 s between frames, so four
// frames take at least 1.2 s (the deadlines are absolute), where the view's
// own pace would take a tenth of that.
TEST_F(Engine, DelayPacesTheFramesInMicroseconds) {
  // The clock starts before the child does. Start-up time can only lengthen the measured span, so
  // a slow machine cannot fail this lower bound.
  const auto start = std::chrono::steady_clock::now();
  const Result r = Run({"--headless", "--frames", "4", "--size", "64x48", "--delay", "400000",
                        "--output", (_dir / "last.png").string()});
  EXPECT_EQ(r.code, 0) << r.output;
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1200));
}

// The signal, and whether the parent handed the program a mask that blocks
// the stop signals and every real-time one (its own timers' among them).
class EngineStop : public Engine, public testing::WithParamInterface<std::tuple<int, bool>> {
 protected:
  static std::vector<int> HandedDownMask() {
    std::vector<int> blocked = {SIGTERM, SIGINT, SIGHUP, SIGALRM};
    for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) blocked.push_back(signal);
    return blocked;
  }
};

// Paced at the view's own 30 frames a second, so the signal lands mid-render;
// with 100000 frames the numbers are six digits wide.
TEST_P(EngineStop, ASignalEndsTheRenderPromptlyWithCompleteFiles) {
  const fs::path frames = _dir / "frames";
  const auto [stop, masked] = GetParam();
  Subprocess child({BRISALTO_EXE, "--headless", "--frames", "100000", "--size", "64x48", "--output",
                    frames.string()},
                   (_dir / "log.txt").string(),
                   ChildSetup{.blockedSignals = masked ? HandedDownMask() : std::vector<int>{}});
  ASSERT_TRUE(child.started());
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!fs::exists(frames / "frame-000003.png") && std::chrono::steady_clock::now() < limit) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(fs::exists(frames / "frame-000003.png")) << child.output();
  child.signal(stop);
  // Cleaned up, then ended by the signal itself, as the daemon expects (the
  // stop's own timer ends it within a second; a loaded machine may take
  // longer to let it run).
  EXPECT_EQ(child.wait(std::chrono::seconds(5)), 128 + stop) << child.output();
  EXPECT_NE(child.output().find("stopped by signal"), std::string::npos) << child.output();
  for (const std::string& name : FileNames(frames)) {
    EXPECT_TRUE(name.starts_with("frame-") && name.ends_with(".png")) << name;
    EXPECT_EQ(Decode(frames / name).width, 64) << name;
  }
}

INSTANTIATE_TEST_SUITE_P(TermAndInt, EngineStop,
                         testing::Combine(testing::Values(SIGTERM, SIGINT), testing::Bool()));

}  // namespace
