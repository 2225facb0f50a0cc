// --picture on the real program, headless on real Mesa: a file of the user's
// waves as the flag; a folder gives one of its pictures, chosen anew at each
// start; a path with no picture to be had gives the module's own message for
// a missing picture, and a bad file the module's own message for it, while
// the cloth waves on untextured and the program ends as usual.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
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
    // Neither of these is one of the folder's pictures.
    _scratch.write("three/notes.txt", "not a picture\n");
    WriteSolid(_scratch.file("three/.hidden.png"), "png", 0xffffff00);
  }

  // One frame of the flag with --picture path; what the program said and showed.
  Shown Show(const std::string& path) {
    const std::string frame = _scratch.file("frame.png");
    fs::remove(frame);
    Subprocess child({BRISALTO_EXE, "--headless", "--fast", "--frames", "1", "--size", "96x72",
                      "--output", frame, "--picture", path},
                     _scratch.file("log.txt"));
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

struct BadPath {
  const char* what;
  std::string (*make)(const ScratchDir&);
  const char* says;  // the module's own message
  bool deniedToRoot = false;
};

std::string TruncatedPng(const ScratchDir& scratch) {
  const std::string whole = scratch.file("red.png");
  const auto size = fs::file_size(whole);
  fs::copy_file(whole, scratch.file("cut.png"));
  fs::resize_file(scratch.file("cut.png"), size / 2);
  return scratch.file("cut.png");
}

const BadPath kBadPaths[] = {
    {"a missing path", [](const ScratchDir& s) { return s.file("gone/flag.png"); },
     "can't get fsref\n"},
    {"a folder without a picture",
     [](const ScratchDir& s) {
       s.write("words/notes.txt", "no pictures here\n");
       return s.file("words");
     },
     "can't get fsref\n"},
    // A file that is there but no picture: the loader's own word for it.
    {"a text file named .png",
     [](const ScratchDir& s) {
       s.write("text.png", "Not a picture at all.\n");
       return s.file("text.png");
     },
     "can't get gi\n"},
    {"a cut-off picture", TruncatedPng, "can't draw\n"},
    // Last: the others copy the readable picture.
    {"an unreadable file",
     [](const ScratchDir& s) {
       chmod(s.file("red.png").c_str(), 0);
       return s.file("red.png");
     },
     "can't get fsref\n", true},
};

TEST_F(PictureRun, WithoutAUsablePictureTheModuleSaysWhyAndTheClothWavesBare) {
  for (const BadPath& bad : kBadPaths) {
    SCOPED_TRACE(bad.what);
    if (bad.deniedToRoot && geteuid() == 0) {
      std::printf("skipped %s: root reads any file\n", bad.what);
      continue;
    }
    const Shown run = Show(bad.make(_scratch));
    EXPECT_EQ(run.code, 0) << run.output;
    EXPECT_TRUE(run.output.starts_with(bad.says)) << run.output;
    EXPECT_NE(run.output.find("brisalto: wrote frame 1"), std::string::npos) << run.output;
    EXPECT_EQ(run.shade, Shade::grey) << Name(run.shade);
  }
}

}  // namespace
