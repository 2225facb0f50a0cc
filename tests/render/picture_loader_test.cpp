// The picture loader on real Mesa through headless EGL, with real picture
// files decoded by GdkPixbuf: what reaches the texture, and what a failure
// prints and leaves alone.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <vector>

#include "platform/framework/imaging/FileRef.h"
#include "platform/framework/imaging/OffscreenImage.h"
#include "platform/framework/imaging/PictureDraw.h"
#include "platform/framework/imaging/PictureImporter.h"
#include "render/GL.h"
#include "render/PictureLoader.h"
#include "tests/platform/framework/PictureFiles.h"
#include "tests/support/GLTestContext.h"
#include "tests/support/ScratchDir.h"

namespace {
// Runs LoadPicture on files made in a scratch directory, then reads back what it printed and the
// GL state it left. SetUp prepares one texture with settings a successful load replaces, load
// captures stderr around the call, and the tests query the result through level0, parameter,
// envMode and texels. Those that look at the texture itself bind it first, so a test that checks
// the current binding has to do so before using them. The parameterised suites feed this same path
// with bad inputs and with pixel layouts.
class PictureLoaderTest : public testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure here also keeps the test body from running, so no GL call is made without a
    // context.
    ASSERT_TRUE(gl.Ready());
    glGenTextures(1, &texture);
    // Unlike what a load sets, so that a failed one is seen to leave it.
    glBindTexture(GL_TEXTURE_2D, texture);
    // GL_LINEAR is GL's own default for magnification, so an untouched texture could not show
    // whether a load had set it.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    // The environment mode belongs to the texture unit, not to the texture object, and starts as
    // GL_MODULATE, the very value a successful load leaves.
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
    // Leaves binding 0, which the bad input test expects to find again after a failed load.
    glBindTexture(GL_TEXTURE_2D, 0);
  }
  // The capture has to start before the call and end after it; the result is the whole text
  // printed, so "" means a silent load.
  std::string load(const char* path) {
    StderrCapture capture;
    LoadPicture(path, texture);
    return capture.finish();
  }
  // EXPECT and not ASSERT, because a fatal assertion can only be used in a function returning
  // void. The path is returned even when writing failed.
  std::string picture(const PictureRecipe& recipe, const std::string& name) {
    std::string path = scratch.file(name);
    EXPECT_TRUE(WritePicture(path, recipe)) << name;
    return path;
  }
  // Binds the texture and leaves it bound. The -1 survives only if GL writes no answer; a texture
  // that was never given an image answers 0 for its width.
  GLint level0(GLenum what) {
    GLint value = -1;
    glBindTexture(GL_TEXTURE_2D, texture);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, what, &value);
    return value;
  }
  GLint parameter(GLenum what) {
    GLint value = -1;
    glBindTexture(GL_TEXTURE_2D, texture);
    glGetTexParameteriv(GL_TEXTURE_2D, what, &value);
    return value;
  }
  static GLint integer(GLenum what) {
    GLint value = -1;
    glGetIntegerv(what, &value);
    return value;
  }
  static GLint envMode() {
    GLint mode = -1;
    glGetTexEnviv(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, &mode);
    return mode;
  }
  // The texture as RGBA bytes, top row (t = 0) first.
  std::vector<std::uint8_t> texels() {
    // The level0 calls also bind the texture, which glGetTexImage below relies on. A texture
    // without an image gives an empty vector.
    std::vector<std::uint8_t> out(4u * level0(GL_TEXTURE_WIDTH) * level0(GL_TEXTURE_HEIGHT));
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, out.data());
    return out;
  }
  GLTestContext gl;
  ScratchDir scratch;
  GLuint texture = 0;
};

// Compares red, green and blue and ignores alpha. The tolerance is inclusive: with 6, a channel of
// 71 passes for a wanted 65 and 72 fails.
testing::AssertionResult Near(const std::uint8_t* texel, Rgba8 want, int tolerance = 6) {
  // Held as int so that a failure prints numbers; a uint8_t would be streamed as a character.
  const int got[3] = {texel[0], texel[1], texel[2]};
  const int expected[3] = {want.r, want.g, want.b};
  for (int i = 0; i < 3; ++i) {
    if (std::abs(got[i] - expected[i]) > tolerance) {
      return testing::AssertionFailure()
             << "got " << got[0] << "," << got[1] << "," << got[2] << " want " << expected[0] << ","
             << expected[1] << "," << expected[2];
    }
  }
  return testing::AssertionSuccess();
}

// Checks the middle of each quadrant of a size x size texture.
void ExpectQuadrants(const std::vector<std::uint8_t>& texels, int size,
                     const std::array<Rgba8, 4>& colours, int tolerance = 6) {
  // For size 1024 the samples lie at 256 and 768 on both axes, in the order top left, top right,
  // bottom left, bottom right, which the colours must follow.
  const int quarter = size / 4;
  const int at[4][2] = {{quarter, quarter},
                        {3 * quarter, quarter},
                        {quarter, 3 * quarter},
                        {3 * quarter, 3 * quarter}};
  for (int q = 0; q < 4; ++q) {
    // Quadrant 1 of a 1024 texture is column 768 of row 256: 4 * (256 * 1024 + 768) = byte
    // 1051648.
    const std::size_t offset = 4u * (static_cast<std::size_t>(at[q][1]) * size + at[q][0]);
    EXPECT_TRUE(Near(&texels[offset], colours[q], tolerance)) << "quadrant " << q;
  }
}

// One failing load: how to build its input and the exact stderr text it must give, newline
// included. The input is built by a function because the table exists before a test has its
// scratch directory.
struct BadInput {
  // Becomes part of the test's name, so it must be unique in the table and made of letters, digits
  // or underscores.
  const char* name;
  std::function<std::string(ScratchDir&)> make;  // the path; "" for a null one
  const char* message;
  bool asNobody = false;  // opens files as a user the file's mode keeps out
};

// Takes WithParamInterface and not TestWithParam, since the fixture already derives from
// testing::Test and a second Test base would clash.
class PictureLoaderBadInput : public PictureLoaderTest,
                              public testing::WithParamInterface<BadInput> {};

TEST_P(PictureLoaderBadInput, PrintsItsStepsMessageOnceAndLeavesTheTextureAlone) {
  // The file is made before the switch of user below, so only the load runs under the other
  // identity.
  const std::string path = GetParam().make(scratch);
  std::string printed;
  if (GetParam().asNobody) {
    OpeningAsNobody nobody;
    printed = load(path.c_str());
  } else {
    // An empty path stands for a null pointer here only; the branch above would pass it on as an
    // empty string.
    printed = load(path.empty() ? nullptr : path.c_str());
  }
  EXPECT_EQ(printed, GetParam().message);
  // Has to come before level0 and parameter, which bind the texture themselves.
  EXPECT_EQ(integer(GL_TEXTURE_BINDING_2D), 0);
  EXPECT_EQ(integer(GL_UNPACK_ROW_LENGTH), 0);
  EXPECT_EQ(envMode(), GL_REPLACE);
  // Width 0 means level 0 never received an image.
  EXPECT_EQ(level0(GL_TEXTURE_WIDTH), 0);
  // GL_REPEAT is GL's default for wrapping, which SetUp leaves as it is.
  EXPECT_EQ(parameter(GL_TEXTURE_WRAP_S), GL_REPEAT);
  EXPECT_EQ(parameter(GL_TEXTURE_WRAP_T), GL_REPEAT);
  EXPECT_EQ(parameter(GL_TEXTURE_MAG_FILTER), GL_NEAREST);
  EXPECT_EQ(parameter(GL_TEXTURE_MIN_FILTER), GL_NEAREST);
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

// Keeps the first half of a valid file, so its start is still recognisable and the failure comes
// at drawing, not at finding an importer.
std::string Truncated(ScratchDir& scratch, const char* format) {
  std::string path = scratch.file(std::string("cut.") + format);
  WritePicture(path, {format});
  // Both reads are arguments and so finish before WriteBytes replaces the file. An odd size rounds
  // down: 1001 bytes leave 500.
  WriteBytes(path, ReadBytes(path).substr(0, ReadBytes(path).size() / 2));
  return path;
}

std::string Written(ScratchDir& scratch, const char* name, const std::string& bytes) {
  WriteBytes(scratch.file(name), bytes);
  return scratch.file(name);
}

// The cases follow the order of the loader's steps, so each message shows how far a load got. The
// last two files claim sizes that at four bytes a pixel would need 40 GB and 1.6 GB.
const BadInput kBadInputs[] = {
    {"NullPath", [](ScratchDir&) { return std::string(); }, "can't get fsref\n"},
    {"MissingFile", [](ScratchDir& s) { return s.file("missing.tiff"); }, "can't get fsref\n"},
    {"Directory",
     [](ScratchDir& s) {
       std::filesystem::create_directory(s.file("dir.tiff"));
       return s.file("dir.tiff");
     },
     "can't get fsref\n"},
    {"DanglingLink",
     [](ScratchDir& s) {
       // The first argument is the link's target, which is never created.
       std::filesystem::create_symlink(s.file("gone.tiff"), s.file("link.tiff"));
       return s.file("link.tiff");
     },
     "can't get fsref\n"},
    {"UnreadableFile",
     [](ScratchDir& s) {
       // A copy of a picture that loads elsewhere in these tests, so the file's mode is the only
       // reason to fail.
       std::string path = Written(s, "locked.tiff", ReadBytes(BRISALTO_PICTURE));
       chmod(path.c_str(), 0);
       // The other user must be able to pass through the directory; otherwise the lookup would
       // fail there and not at the file's own mode.
       chmod(s.path().c_str(), 0755);
       return path;
     },
     "can't get fsspec\n", true},
    {"EmptyFile", [](ScratchDir& s) { return Written(s, "empty.tiff", ""); }, "can't get gi\n"},
    {"TextNamedTiff",
     [](ScratchDir& s) { return Written(s, "text.tiff", "Not a picture at all.\n"); },
     "can't get gi\n"},
    {"TruncatedTiff", [](ScratchDir& s) { return Truncated(s, "tiff"); }, "can't draw\n"},
    {"TruncatedPng", [](ScratchDir& s) { return Truncated(s, "png"); }, "can't draw\n"},
    {"HugeTiff",
     [](ScratchDir& s) { return Written(s, "huge.tiff", ClaimedSizeTiff(100000, 100000)); },
     "can't draw\n"},
    {"OverLimitTiff",
     [](ScratchDir& s) { return Written(s, "big.tiff", ClaimedSizeTiff(20000, 20000)); },
     "can't draw\n"},
};

INSTANTIATE_TEST_SUITE_P(Cases, PictureLoaderBadInput, testing::ValuesIn(kBadInputs),
                         [](const auto& info) { return info.param.name; });

// A picture recipe with the largest difference allowed per colour channel; 0 asks for exact
// values.
struct Layout {
  const char* name;
  PictureRecipe recipe;
  int tolerance;
  bool premultiplied = false;  // libtiff's RGBA reader multiplies colour by alpha
};

// Integer division rounds down: 200 at alpha 128 becomes 25600 / 255 = 100. Opaque colours come
// out unchanged, and the array is a copy, so the caller's stays as it was.
std::array<Rgba8, 4> Premultiplied(std::array<Rgba8, 4> colours) {
  for (Rgba8& c : colours) {
    c = {static_cast<std::uint8_t>(c.r * c.a / 255), static_cast<std::uint8_t>(c.g * c.a / 255),
         static_cast<std::uint8_t>(c.b * c.a / 255), c.a};
  }
  return colours;
}

class PictureLoaderLayout : public PictureLoaderTest, public testing::WithParamInterface<Layout> {};

TEST_P(PictureLoaderLayout, LoadsSilentlyWithItsQuadrantsInPlace) {
  const Layout& layout = GetParam();
  // The name has no extension, so the format must be told from the contents.
  EXPECT_EQ(load(picture(layout.recipe, "picture").c_str()), "");
  // Fatal, because ExpectQuadrants indexes as if the buffer were 1024 x 1024 and would read past
  // the end of a smaller one.
  ASSERT_EQ(level0(GL_TEXTURE_WIDTH), 1024);
  ASSERT_EQ(level0(GL_TEXTURE_HEIGHT), 1024);
  const auto colours = QuadrantColours(layout.recipe.layout);
  ExpectQuadrants(texels(), 1024, layout.premultiplied ? Premultiplied(colours) : colours,
                  layout.tolerance);
}

// The lossless formats must match exactly, except that premultiplied TIFF may be 1 off for
// rounding; JPEG is lossy and gets 12.
INSTANTIATE_TEST_SUITE_P(
    Layouts, PictureLoaderLayout,
    testing::Values(Layout{"TiffRgb", {"tiff"}, 0},
                    Layout{"TiffRgba", {"tiff", PictureLayout::rgba8}, 1, true},
                    Layout{"TiffGrey", {"tiff", PictureLayout::grey8}, 0},
                    Layout{"TiffGrey16", {"tiff", PictureLayout::grey16}, 0},
                    Layout{"TiffRgb16", {"tiff", PictureLayout::rgb16}, 0},
                    Layout{"TiffPalette", {"tiff", PictureLayout::palette8}, 0},
                    Layout{"PngRgb", {"png"}, 0},
                    Layout{"PngRgba", {"png", PictureLayout::rgba8}, 0},
                    Layout{"PngGrey", {"png", PictureLayout::grey8}, 0},
                    Layout{"PngGrey16", {"png", PictureLayout::grey16}, 0},
                    Layout{"PngRgb16", {"png", PictureLayout::rgb16}, 0},
                    Layout{"PngPalette", {"png", PictureLayout::palette8}, 0},
                    Layout{"Jpeg", {"jpeg"}, 12}, Layout{"Bmp", {"bmp"}, 0}),
    [](const auto& info) { return info.param.name; });

// The source edges at column 150 of 300 and row 100 of 200 both land on 512, so samples at 500 and
// 524 lie 12 texels to either side. With the ratio kept, the row edge would be near 341.
TEST_F(PictureLoaderTest, StretchesA300By200PictureToTheFullTexture) {
  EXPECT_EQ(load(picture({"png", PictureLayout::rgb8, 300, 200}, "q.png").c_str()), "");
  EXPECT_EQ(level0(GL_TEXTURE_WIDTH), 1024);
  EXPECT_EQ(level0(GL_TEXTURE_HEIGHT), 1024);
  const auto t = texels();
  const auto colours = QuadrantColours(PictureLayout::rgb8);
  // The quadrant edges stay at the middle: the aspect ratio is not kept.
  EXPECT_TRUE(Near(&t[4u * (1024 * 500 + 500)], colours[0], 0));
  EXPECT_TRUE(Near(&t[4u * (1024 * 500 + 524)], colours[1], 0));
  EXPECT_TRUE(Near(&t[4u * (1024 * 524 + 500)], colours[2], 0));
  EXPECT_TRUE(Near(&t[4u * (1024 * 524 + 524)], colours[3], 0));
  EXPECT_TRUE(Near(&t[0], colours[0], 0));
  // The last texel, at the bottom right; with the first one above it shows that the picture
  // reaches the corners.
  EXPECT_TRUE(Near(&t[4u * (1024 * 1024 - 1)], colours[3], 0));
}

// Every texel equals the offscreen image the stand-in decodes, so the padded
// rows are stepped over exactly.
TEST_F(PictureLoaderTest, TextureMatchesTheOffscreenImageTexelForTexel) {
  const std::string path = picture({"png", PictureLayout::rgb8, 300, 200}, "q.png");
  ASSERT_EQ(load(path.c_str()), "");
  const BoundsRect bounds{0, 0, 1024, 1024};
  FileRef ref;
  FileRecord record;
  std::unique_ptr<PictureImporter> importer;
  std::unique_ptr<OffscreenImage> image;
  // Repeats the decoding by hand; the order matters, as each status call fills or prepares what a
  // later one takes.
  ASSERT_EQ(MakeFileRef(path.c_str(), &ref), ImagingStatus::ok);
  ASSERT_EQ(ReadFileRecord(ref, &record), ImagingStatus::ok);
  ASSERT_EQ(FindPictureImporter(record, &importer), ImagingStatus::ok);
  ASSERT_EQ(SetImporterBounds(*importer, bounds), ImagingStatus::ok);
  ASSERT_EQ(NewOffscreenImage(bounds, &image), ImagingStatus::ok);
  // Passes a plain pointer: the image stays owned here and has to live until the draw is done.
  SetImporterDestination(*importer, image.get());
  ASSERT_EQ(DrawPicture(*importer), ImagingStatus::ok);
  const auto t = texels();
  // Counted, so that a shifted row gives one failure and not up to a million.
  int mismatches = 0;
  for (int y = 0; y < 1024; ++y) {
    for (int x = 0; x < 1024; ++x) {
      const std::uint32_t word = image->row(y)[x];
      const std::uint8_t* texel = &t[4u * (1024u * y + x)];
      // Packs the bytes as the image's words hold them, red highest: 65, 36, 107 gives 0x41246B.
      // The mask below drops the word's top byte.
      const std::uint32_t rgb = std::uint32_t{texel[0]} << 16 | texel[1] << 8 | texel[2];
      mismatches += rgb != (word & 0xFFFFFFu);
    }
  }
  EXPECT_EQ(mismatches, 0);
}

TEST_F(PictureLoaderTest, RowLengthIsTheImagesRowBytesOverFour) {
  ASSERT_EQ(load(picture({"png"}, "q.png").c_str()), "");
  // GL counts this length in pixels, hence the division by four bytes.
  EXPECT_EQ(integer(GL_UNPACK_ROW_LENGTH), static_cast<GLint>(OffscreenRowBytes(1024) / 4));
  // A tight row would give exactly 1024. More proves that the rows are padded, without which the
  // texel comparison could not catch a wrong row step.
  EXPECT_GT(integer(GL_UNPACK_ROW_LENGTH), 1024);
}

TEST_F(PictureLoaderTest, SuccessSetsModulateClampAndLinear) {
  ASSERT_EQ(load(picture({"png"}, "q.png").c_str()), "");
  // Checked first, since parameter would bind the texture and hide a missing binding.
  EXPECT_EQ(integer(GL_TEXTURE_BINDING_2D), static_cast<GLint>(texture));
  EXPECT_EQ(envMode(), GL_MODULATE);
  EXPECT_EQ(parameter(GL_TEXTURE_WRAP_S), GL_CLAMP);
  EXPECT_EQ(parameter(GL_TEXTURE_WRAP_T), GL_CLAMP);
  EXPECT_EQ(parameter(GL_TEXTURE_MAG_FILTER), GL_LINEAR);
  EXPECT_EQ(parameter(GL_TEXTURE_MIN_FILTER), GL_LINEAR);
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(PictureLoaderTest, TheModulesPictureLoadsUpright) {
  ASSERT_EQ(load(BRISALTO_PICTURE), "");
  ASSERT_EQ(level0(GL_TEXTURE_WIDTH), 1024);
  const auto t = texels();
  // Column x of row y, counted from the top: (1000, 20) starts at byte 4 * (20480 + 1000) = 85920.
  const auto at = [&t](int x, int y) { return &t[4u * (1024u * y + x)]; };
  const Rgba8 violet{65, 36, 107, 255}, saffron{242, 169, 0, 255}, mint{60, 200, 160, 255};
  // Upside down, this spot would show the violet of the foot; mirrored, the violet of the top
  // left.
  EXPECT_TRUE(Near(at(1000, 20), saffron, 2)) << "saffron disc in the top right";
  EXPECT_TRUE(Near(at(20, 20), violet, 2)) << "violet in the top left";
  EXPECT_TRUE(Near(at(225, 328), {250, 250, 245, 255}, 2)) << "star at the left";
  EXPECT_TRUE(Near(at(1000, 840), mint, 2)) << "mint band near the foot";
  EXPECT_TRUE(Near(at(1000, 1000), violet, 2)) << "violet below the band";
}

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
// Clang answers through __has_feature. The test is nested because a compiler without that operator
// could not parse it in one condition.
#define BRISALTO_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
// GCC's way of saying the same; should both apply, an identical redefinition is allowed.
#define BRISALTO_ASAN 1
#endif

// Loads path once more with only 2 MB of address space to spare: the earlier
// steps are small and have run once already, so only the offscreen image's
// 4 MB fails.
std::string LoadWithTightAddressSpace(const std::string& path, GLuint texture) {
  rlimit limit{};
  // Fills in the hard limit too, which setrlimit below hands back unchanged.
  getrlimit(RLIMIT_AS, &limit);
  long pages = 0;
  std::FILE* statm = std::fopen("/proc/self/statm", "r");
  // The first field is the process's whole virtual size in pages, the quantity RLIMIT_AS bounds.
  const bool read = statm != nullptr && std::fscanf(statm, "%ld", &pages) == 1;
  if (statm != nullptr) {
    std::fclose(statm);
  }
  if (!read) {
    // This text and the one below differ from the expected message, so a failed setup fails the
    // test and says why.
    return "no /proc/self/statm";
  }
  // 50000 pages of 4096 bytes would give 204800000 + 2097152. The limit is not raised again, so
  // the caller should be a process about to end.
  limit.rlim_cur = static_cast<rlim_t>(pages) * sysconf(_SC_PAGESIZE) + (2 << 20);
  if (setrlimit(RLIMIT_AS, &limit) != 0) {
    return "no setrlimit";
  }
  StderrCapture capture;
  LoadPicture(path.c_str(), texture);
  return capture.finish();
}

// In a fresh process, so that no large block freed by earlier tests is left
// in the heap to satisfy the image.
TEST_F(PictureLoaderTest, NoMemoryForTheOffscreenImagePrintsGworld) {
#ifdef BRISALTO_ASAN
  GTEST_SKIP() << "the address sanitizer needs more address space than a limit leaves";
#endif
  // This style runs the test binary again for the child, which repeats the test from its start,
  // including SetUp and the picture below.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string path = picture({"png"}, "q.png");
  // The first load warms up the process and leaves a 1024 texture, whose width must survive the
  // second, failing one. The captured text is printed again because the parent matches its pattern
  // against the child's stderr.
  EXPECT_EXIT(
      {
        load(path.c_str());
        const std::string printed = LoadWithTightAddressSpace(path, texture);
        std::fputs(printed.c_str(), stderr);
        const bool gworld = printed == "can't get gworld\n" && level0(GL_TEXTURE_WIDTH) == 1024;
        // The test's own run in this process made its own scratch directory;
        // _Exit runs no destructor to remove it.
        std::filesystem::remove_all(scratch.path());
        std::_Exit(gworld ? 0 : 1);
      },
      testing::ExitedWithCode(0), "can't get gworld");
}
}  // namespace
