// --picture on the real program, headless on real Mesa: a file of the user's
// waves as the flag; a folder gives one of its pictures, chosen anew at each
// start; a path with no picture to be had gives the engine's line with the
// path and the reason, then the module's own message, while the cloth waves
// on untextured and the program ends as usual.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/ReadPng.h"
#include "tests/support/ScratchDir.h"
#include "tests/support/Subprocess.h"

namespace fs = std::filesystem;

namespace {

// What the middle of the cloth shows: the picture's colour by the channel
// that leads (lighting only darkens it), or grey for the bare cloth.
enum class Shade { red, green, blue, grey, other };

const char* Name(Shade shade) {
  constexpr const char* kNames[] = {"red", "green", "blue", "grey", "other"};
  return kNames[static_cast<int>(shade)];
}

Shade MiddleShade(const RgbaImage& frame) {
  long sums[3] = {0, 0, 0};
  for (int y = frame.height / 2 - 4; y <= frame.height / 2 + 4; ++y) {
    for (int x = frame.width / 2 - 4; x <= frame.width / 2 + 4; ++x) {
      for (int c = 0; c < 3; ++c) sums[c] += frame.pixels[(y * frame.width + x) * 4 + c];
    }
  }
  const long top = std::max({sums[0], sums[1], sums[2]});
  const long low = std::min({sums[0], sums[1], sums[2]});
  if (top < 81 * 40) return Shade::other;      // too dark to tell
  if (low * 10 > top * 9) return Shade::grey;  // all channels alike
  for (int c = 0; c < 3; ++c) {
    const long others = sums[0] + sums[1] + sums[2] - sums[c];
    if (sums[c] == top && others * 10 < top * 4) return static_cast<Shade>(c);
  }
  return Shade::other;
}

// A plain picture of one colour, in the format the name's extension says.
void WriteSolid(const std::string& path, const char* format, std::uint32_t rgba) {
  GdkPixbuf* picture = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 64, 64);
  gdk_pixbuf_fill(picture, rgba);
  ASSERT_TRUE(gdk_pixbuf_save(picture, path.c_str(), format, nullptr, nullptr)) << path;
  g_object_unref(picture);
}

struct Shown {
  int code = -1;
  std::string output;
  Shade shade = Shade::other;
};

class PictureRun : public testing::Test {
 protected:
  void SetUp() override {
    WriteSolid(_scratch.file("red.png"), "png", 0xff000000);
    fs::create_directory(_scratch.file("three"));
    WriteSolid(_scratch.file("three/red.png"), "png", 0xff000000);
    WriteSolid(_scratch.file("three/green.jpg"), "jpeg", 0x00ff0000);
    WriteSolid(_scratch.file("three/blue.TIFF"), "tiff", 0x0000ff00);
    // None of these is one of the folder's pictures.
    _scratch.write("three/notes.txt", "not a picture\n");
    _scratch.write("three/stray.png", "named as a picture, but text\n");
    WriteSolid(_scratch.file("three/.hidden.png"), "png", 0xffffff00);
  }

  // One frame of the flag with --picture path; what the program said and showed.
  // prefix: what the program is run under (setpriv), if anything.
  Shown Show(const std::string& path, std::vector<std::string> prefix = {}) {
    return ShowWith({"--picture", path}, std::move(prefix));
  }

  // One frame of the flag with these options.
  Shown ShowWith(const std::vector<std::string>& options, std::vector<std::string> prefix = {}) {
    const std::string frame = _scratch.file("frame.png");
    fs::remove(frame);
    std::vector<std::string> argv = std::move(prefix);
    argv.insert(argv.end(), {BRISALTO_EXE, "--headless", "--fast", "--frames", "1", "--size",
                             "96x72", "--output", frame});
    argv.insert(argv.end(), options.begin(), options.end());
    Subprocess child(argv, _scratch.file("log.txt"));
    Shown run;
    run.code = child.wait();
    run.output = child.output();
    const RgbaImage image = ReadPng(frame);
    if (image.width == 96) run.shade = MiddleShade(image);
    return run;
  }

  ScratchDir _scratch;
};

TEST_F(PictureRun, AFileOfTheUsersWavesAsTheFlag) {
  const Shown run = Show(_scratch.file("red.png"));
  EXPECT_EQ(run.code, 0) << run.output;
  EXPECT_EQ(run.output.find("can't"), std::string::npos) << run.output;
  EXPECT_EQ(run.shade, Shade::red) << Name(run.shade);
}

// Twelve starts: each shows one of the three, and not always the same one
// (all twelve alike would happen once in 177147 runs).
TEST_F(PictureRun, AFolderGivesOneOfItsPicturesChosenAtEachStart) {
  std::set<Shade> seen;
  for (int start = 0; start < 12; ++start) {
    const Shown run = Show(_scratch.file("three"));
    ASSERT_EQ(run.code, 0) << run.output;
    EXPECT_EQ(run.output.find("can't"), std::string::npos) << run.output;
    EXPECT_TRUE(run.shade == Shade::red || run.shade == Shade::green || run.shade == Shade::blue)
        << Name(run.shade);
    seen.insert(run.shade);
  }
  EXPECT_GE(seen.size(), 2u);
}

// Whether this process reads past a file's mode bits (root's
// CAP_DAC_OVERRIDE or CAP_DAC_READ_SEARCH, in CapEff of /proc/self/status).
bool ReadsPastModeBits() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("CapEff:")) {
      const std::uint64_t caps = std::stoull(line.substr(7), nullptr, 16);
      return (caps >> CAP_DAC_OVERRIDE & 1) != 0 || (caps >> CAP_DAC_READ_SEARCH & 1) != 0;
    }
  }
  return false;
}

struct BadPath {
  const char* what;
  std::string (*make)(const ScratchDir&);
  const char* reason;     // the engine's, after the path; none: the engine sees nothing wrong
  const char* says;       // the module's own message, after the engine's line
  bool modeBits = false;  // the case is a file's mode, which must hold for the program
};

// One green pixel more than the loader takes: 8192 x 8193, a palette of one
// colour at one bit a pixel (8 MiB of rows, a few KiB of file; 200 MiB and
// more decoded).
std::string LargePng(const ScratchDir& scratch) {
  const std::string path = scratch.file("large.png");
  if (fs::exists(path)) return path;
  std::FILE* file = std::fopen(path.c_str(), "wbe");
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_init_io(png, file);
  constexpr png_uint_32 kWidth = 8192;
  constexpr png_uint_32 kHeight = 8193;
  png_set_IHDR(png, info, kWidth, kHeight, 1, PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_color green{0x00, 0xff, 0x00};
  png_set_PLTE(png, info, &green, 1);
  png_write_info(png, info);
  std::vector<png_byte> row(kWidth / 8, 0);
  for (png_uint_32 y = 0; y < kHeight; ++y) png_write_row(png, row.data());
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  (void)std::fclose(file);
  return path;
}

std::string TruncatedPng(const ScratchDir& scratch) {
  const std::string whole = scratch.file("red.png");
  const auto size = fs::file_size(whole);
  fs::copy_file(whole, scratch.file("cut.png"));
  fs::resize_file(scratch.file("cut.png"), size / 2);
  return scratch.file("cut.png");
}

const BadPath kBadPaths[] = {
    {"a missing path", [](const ScratchDir& s) { return s.file("gone/flag.png"); }, "no such file",
     "can't get fsref\n"},
    {"an unreadable file",
     [](const ScratchDir& s) {
       s.write("locked/red.png", "");
       fs::copy_file(s.file("red.png"), s.file("locked/red.png"),
                     fs::copy_options::overwrite_existing);
       chmod(s.file("locked/red.png").c_str(), 0);
       return s.file("locked/red.png");
     },
     "not readable", "can't get fsref\n", true},
    {"an empty folder",
     [](const ScratchDir& s) {
       fs::create_directory(s.file("empty"));
       return s.file("empty");
     },
     "no picture in the folder", "can't get fsref\n"},
    {"a folder of files that are no pictures",
     [](const ScratchDir& s) {
       s.write("words/notes.txt", "no pictures here\n");
       s.write("words/fake.png", "Named as one, but not a picture.\n");
       return s.file("words");
     },
     "no picture in the folder that the decoders know and can read", "can't get fsref\n"},
    {"a text file named .png",
     [](const ScratchDir& s) {
       s.write("text.png", "Not a picture at all.\n");
       return s.file("text.png");
     },
     "not a picture the decoders know", "can't get gi\n"},
    // Its header is whole: only decoding all of it, which the module does at
    // its first draw, finds the rest missing.
    {"a cut-off picture", TruncatedPng, nullptr, "can't draw\n"},
    {"a picture too large", LargePng,
     "8192 x 8193 pixels, more than the 8192 x 8192 pixels' worth a picture may have",
     "can't draw\n"},
};

// The engine's line names the path and the reason, then the module says its
// own word as ever; the cloth waves untextured and the run ends as usual.
TEST_F(PictureRun, WithoutAUsablePictureTheEngineSaysWhichAndWhyAndTheClothWavesBare) {
  // Root reads any file: the program runs without the capabilities that let it.
  const std::vector<std::string> modeBitsHold =
      ReadsPastModeBits()
          ? std::vector<std::string>{"/usr/bin/setpriv",
                                     "--inh-caps=-dac_override,-dac_read_search",
                                     "--bounding-set=-dac_override,-dac_read_search"}
          : std::vector<std::string>{};
  for (const BadPath& bad : kBadPaths) {
    SCOPED_TRACE(bad.what);
    const std::string path = bad.make(_scratch);
    const Shown run = Show(path, bad.modeBits ? modeBitsHold : std::vector<std::string>{});
    EXPECT_EQ(run.code, 0) << run.output;
    const std::string engine = bad.reason == nullptr ? std::string()
                                                     : "brisalto: cannot show --picture '" + path +
                                                           "': " + bad.reason + "\n";
    EXPECT_TRUE(run.output.starts_with(engine + bad.says)) << run.output;
    EXPECT_NE(run.output.find("brisalto: wrote frame 1"), std::string::npos) << run.output;
    EXPECT_EQ(run.shade, Shade::grey) << Name(run.shade);
  }
}

// A picture within the limit and one beyond it renamed into the place of the
// --picture by turns while the program starts: the loader decodes the file
// whose size it checked, the small one (red) or none (the cloth bare), never
// the one too large (green).
TEST_F(PictureRun, APictureSwappedWhileStartingIsDecodedOnlyAsChecked) {
  const std::string small = _scratch.file("red.png");
  const std::string large = LargePng(_scratch);
  const std::string shown = _scratch.file("swapped.png");
  const std::string staged = _scratch.file(".staged.png");
  fs::copy_file(small, shown);
  std::atomic<bool> done{false};
  std::thread swapper([&] {
    for (bool useSmall = false; !done; useSmall = !useSmall) {
      if (link((useSmall ? small : large).c_str(), staged.c_str()) == 0) {
        (void)rename(staged.c_str(), shown.c_str());
      }
    }
  });
  std::map<Shade, int> seen;
  constexpr int kStarts = 40;
  for (int start = 0; start < kStarts; ++start) {
    const Shown run = Show(shown);
    EXPECT_EQ(run.code, 0) << run.output;
    ++seen[run.shade];
    if (run.shade == Shade::green) break;
  }
  done = true;
  swapper.join();
  std::printf("%d starts: %d red, %d bare\n", kStarts, seen[Shade::red], seen[Shade::grey]);
  EXPECT_EQ(seen[Shade::green], 0) << "the picture too large was decoded";
  EXPECT_EQ(seen[Shade::red] + seen[Shade::grey], kStarts);
}

// XScreenSaver's image is fetched on an X display: without one (the test's
// child has no DISPLAY) the engine says so and the flag keeps its own
// picture. The helpers at work are the XScreenSaver system test's.
TEST_F(PictureRun, XScreenSaversImageWithoutAnXDisplayLeavesTheFlagItsOwn) {
  const Shown run = ShowWith({"--xscreensaver-image"});
  EXPECT_EQ(run.code, 0) << run.output;
  EXPECT_TRUE(run.output.starts_with(
      "brisalto: no picture from XScreenSaver's image settings, so the flag carries its own: "
      "XScreenSaver's image needs an X display\n"))
      << run.output;
  EXPECT_EQ(run.output.find("can't"), std::string::npos) << run.output;
  EXPECT_NE(run.shade, Shade::grey) << Name(run.shade);
  // --picture wins, and is not fetched for at all.
  const Shown picture = ShowWith({"--xscreensaver-image", "--picture", _scratch.file("red.png")});
  EXPECT_EQ(picture.output.find("XScreenSaver"), std::string::npos) << picture.output;
  EXPECT_EQ(picture.shade, Shade::red) << Name(picture.shade);
}

}  // namespace
