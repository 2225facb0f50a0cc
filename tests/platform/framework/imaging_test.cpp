// The imaging stand-in step by step, on real files through GdkPixbuf.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "platform/framework/imaging/FileRef.h"
#include "platform/framework/imaging/OffscreenImage.h"
#include "platform/framework/imaging/PictureDraw.h"
#include "platform/framework/imaging/PictureImporter.h"
#include "tests/platform/framework/PictureFiles.h"
#include "tests/support/ScratchDir.h"

namespace {
// Takes pictures through the import chain: a path becomes a FileRef, that a FileRecord, the record
// an importer, and the importer, given bounds and a destination, draws into an OffscreenImage. The
// fixture's helpers run these steps in order, so the drawing tests mostly write a file and check
// what draw returns or leaves in the image, while tests of single steps call them directly. Each
// test gets a fresh fixture with its own scratch object.
class ImagingTest : public testing::Test {
 protected:
  std::string picture(const PictureRecipe& recipe, const std::string& name) {
    std::string path = scratch.file(name);
    EXPECT_TRUE(WritePicture(path, recipe)) << name;
    return path;
  }
  // The checks are EXPECT because gtest's ASSERT macros need a function returning void. A failed
  // step is recorded and the next still runs, so callers test the result for null before they use
  // it.
  std::unique_ptr<PictureImporter> importerFor(const std::string& path) {
    FileRef ref;
    FileRecord record;
    std::unique_ptr<PictureImporter> importer;
    EXPECT_EQ(MakeFileRef(path.c_str(), &ref), ImagingStatus::ok);
    EXPECT_EQ(ReadFileRecord(ref, &record), ImagingStatus::ok);
    EXPECT_EQ(FindPictureImporter(record, &importer), ImagingStatus::ok);
    return importer;
  }
  // Decodes path into an offscreen image of width x height.
  ImagingStatus draw(const std::string& path, int width, int height,
                     std::unique_ptr<OffscreenImage>* image) {
    // The order is top, left, bottom, right, so height comes before width: 64 x 48 becomes {0, 0,
    // 48, 64}. The sides are 16-bit, which limits them to 32767.
    const BoundsRect bounds{0, 0, static_cast<std::int16_t>(height),
                            static_cast<std::int16_t>(width)};
    auto importer = importerFor(path);
    if (!importer) {
      return ImagingStatus::unknownFormat;
    }
    EXPECT_EQ(SetImporterBounds(*importer, bounds), ImagingStatus::ok);
    EXPECT_EQ(NewOffscreenImage(bounds, image), ImagingStatus::ok);
    // The importer gets a plain pointer while the caller's unique_ptr keeps the image, so the
    // image must exist by now and outlast the DrawPicture call.
    SetImporterDestination(*importer, image->get());
    return DrawPicture(*importer);
  }
  ScratchDir scratch;
};

// Packs a colour as 0xAARRGGBB, the form pixels are compared in: a = FF, r = 12, g = 34, b = 56
// gives 0xFF123456. Channels are widened before shifting, so a high alpha cannot run into the sign
// bit of an int.
std::uint32_t Word(Rgba8 c) {
  return std::uint32_t{c.a} << 24 | std::uint32_t{c.r} << 16 | std::uint32_t{c.g} << 8 | c.b;
}

TEST_F(ImagingTest, FileRefNeedsAnExistingRegularFile) {
  WriteBytes(scratch.file("file"), "x");
  std::filesystem::create_directory(scratch.file("dir"));
  std::filesystem::create_symlink(scratch.file("gone"), scratch.file("dangling"));
  std::filesystem::create_symlink(scratch.file("file"), scratch.file("link"));
  FileRef ref;
  EXPECT_EQ(MakeFileRef(nullptr, &ref), ImagingStatus::noPath);
  EXPECT_EQ(MakeFileRef(scratch.file("file").c_str(), nullptr), ImagingStatus::noPath);
  EXPECT_EQ(MakeFileRef(scratch.file("missing").c_str(), &ref), ImagingStatus::noSuchFile);
  EXPECT_EQ(MakeFileRef(scratch.file("dir").c_str(), &ref), ImagingStatus::notAFile);
  EXPECT_EQ(MakeFileRef(scratch.file("dangling").c_str(), &ref), ImagingStatus::noSuchFile);
  EXPECT_EQ(MakeFileRef("/dev/null", &ref), ImagingStatus::notAFile);
  ASSERT_EQ(MakeFileRef(scratch.file("link").c_str(), &ref), ImagingStatus::ok);
  EXPECT_EQ(ref.path, std::filesystem::canonical(scratch.file("file")).string());
}

TEST_F(ImagingTest, RecordFailsWhenTheFileWentAwayOrChangedKind) {
  WriteBytes(scratch.file("file"), "12345");
  FileRef ref;
  FileRecord record;
  ASSERT_EQ(MakeFileRef(scratch.file("file").c_str(), &ref), ImagingStatus::ok);
  ASSERT_EQ(ReadFileRecord(ref, &record), ImagingStatus::ok);
  EXPECT_EQ(record.size, 5);
  std::filesystem::remove(scratch.file("file"));
  // The same FileRef is used again: the record must come from the disk as it is now, not from what
  // MakeFileRef saw.
  EXPECT_EQ(ReadFileRecord(ref, &record), ImagingStatus::noSuchFile);
  std::filesystem::create_directory(scratch.file("file"));
  EXPECT_EQ(ReadFileRecord(ref, &record), ImagingStatus::notAFile);
}

TEST_F(ImagingTest, RecordFailsForAFileThatWillNotOpen) {
  WriteBytes(scratch.file("locked"), "x");
  chmod(scratch.file("locked").c_str(), 0);
  chmod(scratch.path().c_str(), 0755);
  // Root ignores permission bits, so mode 0 alone would not stop the open there. The object is
  // declared after both chmod calls and lasts to the end of the test.
  OpeningAsNobody nobody;
  FileRef ref;
  FileRecord record;
  // Looking a file up needs search permission on its directories, not read permission on the file,
  // so this step still succeeds.
  ASSERT_EQ(MakeFileRef(scratch.file("locked").c_str(), &ref), ImagingStatus::ok);
  EXPECT_EQ(ReadFileRecord(ref, &record), ImagingStatus::unreadable);
}

struct FormatCase {
  const char* name;
  PictureRecipe recipe;
  const char* fileName;
  const char* format;
};

class DecoderByContent : public ImagingTest, public testing::WithParamInterface<FormatCase> {};

TEST_P(DecoderByContent, IsFoundFromTheBytesNotTheName) {
  auto importer = importerFor(picture(GetParam().recipe, GetParam().fileName));
  ASSERT_TRUE(importer);
  EXPECT_EQ(importer->formatName, GetParam().format);
}

// The last three cases have a misleading name or no extension, so a choice by name would fail
// them.
INSTANTIATE_TEST_SUITE_P(Formats, DecoderByContent,
                         testing::Values(FormatCase{"Tiff", {"tiff"}, "a.tiff", "tiff"},
                                         FormatCase{"Png", {"png"}, "a.png", "png"},
                                         FormatCase{"Jpeg", {"jpeg"}, "a.jpg", "jpeg"},
                                         FormatCase{"PngNamedTiff", {"png"}, "png.tiff", "png"},
                                         FormatCase{"TiffNamedText", {"tiff"}, "tiff.txt", "tiff"},
                                         FormatCase{
                                             "JpegWithoutName", {"jpeg"}, "picture", "jpeg"}),
                         [](const auto& info) { return info.param.name; });

TEST_F(ImagingTest, NoDecoderForEmptyTextOrVectorFiles) {
  WriteBytes(scratch.file("empty.tiff"), "");
  WriteBytes(scratch.file("text.tiff"), "This is not a picture, whatever its name says.\n");
  WriteBytes(scratch.file("drawing.svg"),
             "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"9\" height=\"9\"/>\n");
  for (const char* name : {"empty.tiff", "text.tiff", "drawing.svg"}) {
    FileRef ref;
    FileRecord record;
    std::unique_ptr<PictureImporter> importer;
    ASSERT_EQ(MakeFileRef(scratch.file(name).c_str(), &ref), ImagingStatus::ok);
    ASSERT_EQ(ReadFileRecord(ref, &record), ImagingStatus::ok);
    EXPECT_EQ(FindPictureImporter(record, &importer), ImagingStatus::unknownFormat) << name;
    EXPECT_FALSE(importer) << name;
  }
}

TEST_F(ImagingTest, BoundsAndImagesNeedArea) {
  PictureImporter importer;
  std::unique_ptr<OffscreenImage> image;
  // In turn: no area at all, height 10 without width, bottom above top, and both sides -1. The
  // last has a product of +1, so multiplying the sides would not reveal it.
  for (BoundsRect empty : {BoundsRect{0, 0, 0, 0}, BoundsRect{0, 0, 10, 0}, BoundsRect{5, 0, 4, 10},
                           BoundsRect{0, 0, -1, -1}}) {
    EXPECT_EQ(SetImporterBounds(importer, empty), ImagingStatus::emptyBounds);
    EXPECT_EQ(NewOffscreenImage(empty, &image), ImagingStatus::emptyBounds);
  }
  EXPECT_FALSE(image);
}

TEST_F(ImagingTest, OffscreenRowsArePaddedBeyondTheWidth) {
  for (int width : {1, 32, 300, 1024}) {
    std::unique_ptr<OffscreenImage> image;
    ASSERT_EQ(NewOffscreenImage({0, 0, 3, static_cast<std::int16_t>(width)}, &image),
              ImagingStatus::ok);
    EXPECT_EQ(image->rowBytes(), OffscreenRowBytes(width));
    // Strictly greater even where the pixels already fill a multiple of 64: width 1024 takes 4096
    // bytes, so its rows need at least 4160.
    EXPECT_GT(image->rowBytes(), 4u * width);
    EXPECT_EQ(image->rowBytes() % 64, 0u);
    EXPECT_EQ(image->row(2), image->baseAddress() + 2 * image->rowBytes() / 4);
  }
}

TEST_F(ImagingTest, DrawScalesToTheBoundsTopRowFirstAsOpaqueWords) {
  std::unique_ptr<OffscreenImage> image;
  ASSERT_EQ(draw(picture({"png"}, "q.png"), 64, 48, &image), ImagingStatus::ok);
  const auto colours = QuadrantColours(PictureLayout::rgb8);
  // Each sample is the centre of a 32 x 24 quadrant, away from the seams where scaling may blend
  // colours. Rows stored bottom first would show colours[2] here.
  EXPECT_EQ(image->row(12)[16], Word(colours[0]));
  EXPECT_EQ(image->row(12)[48], Word(colours[1]));
  EXPECT_EQ(image->row(36)[16], Word(colours[2]));
  EXPECT_EQ(image->row(36)[48], Word(colours[3]));
  for (int y = 0; y < 48; ++y) {
    for (int x = 0; x < 64; ++x) {
      EXPECT_EQ(image->row(y)[x] >> 24, 0xFFu) << x << "," << y;
    }
  }
}

TEST_F(ImagingTest, DrawKeepsStraightColourAndAlpha) {
  std::unique_ptr<OffscreenImage> image;
  ASSERT_EQ(draw(picture({"png", PictureLayout::rgba8}, "a.png"), 64, 48, &image),
            ImagingStatus::ok);
  const auto colours = QuadrantColours(PictureLayout::rgba8);
  // Straight means not multiplied by alpha: a red of 200 at alpha 128 stays 200, where
  // premultiplied storage would hold about 100.
  EXPECT_EQ(image->row(36)[16], Word(colours[2]));
  EXPECT_EQ(image->row(36)[48], Word(colours[3]));
}

TEST_F(ImagingTest, DrawLeavesTheRowPaddingAlone) {
  std::unique_ptr<OffscreenImage> image;
  ASSERT_EQ(draw(picture({"png"}, "q.png"), 30, 20, &image), ImagingStatus::ok);
  for (int y = 0; y < 20; ++y) {
    // x counts pixels, so 30 is the first past the picture: 120 bytes in a row of at least 128
    // leave two or more. Expecting 0 also relies on a new image starting cleared.
    for (std::size_t x = 30; x < image->rowBytes() / 4; ++x) {
      EXPECT_EQ(image->row(y)[x], 0u);
    }
  }
}

// 20,000 x 20,000 would take 1.6 GB, which GdkPixbuf would still try to
// allocate; 100,000 x 100,000 its TIFF reader refuses by itself.
TEST_F(ImagingTest, DrawRefusesPicturesClaimingTooManyPixelsFromTheirHeader) {
  WriteBytes(scratch.file("big.tiff"), ClaimedSizeTiff(20000, 20000));
  WriteBytes(scratch.file("huge.tiff"), ClaimedSizeTiff(100000, 100000));
  std::unique_ptr<OffscreenImage> image;
  EXPECT_EQ(draw(scratch.file("big.tiff"), 64, 64, &image), ImagingStatus::pictureTooLarge);
  EXPECT_EQ(draw(scratch.file("huge.tiff"), 64, 64, &image), ImagingStatus::decodeFailed);
}

// At the limit the header passes, and the token strip then fails to decode.
TEST_F(ImagingTest, SizeLimitIsInclusive) {
  WriteBytes(scratch.file("limit.tiff"), ClaimedSizeTiff(8192, 8192));
  // One row more adds 8192 pixels to the 67,108,864 of the limit.
  WriteBytes(scratch.file("over.tiff"), ClaimedSizeTiff(8192, 8193));
  std::unique_ptr<OffscreenImage> image;
  EXPECT_EQ(draw(scratch.file("limit.tiff"), 64, 64, &image), ImagingStatus::decodeFailed);
  EXPECT_EQ(draw(scratch.file("over.tiff"), 64, 64, &image), ImagingStatus::pictureTooLarge);
}

TEST_F(ImagingTest, DrawFailsForTruncatedPictures) {
  for (const char* format : {"tiff", "png"}) {
    const std::string path = picture({format}, std::string("whole.") + format);
    const std::string bytes = ReadBytes(path);
    // The first half keeps the signature at the start, so importerFor still recognises the format
    // and the failure comes in DrawPicture.
    WriteBytes(path, bytes.substr(0, bytes.size() / 2));
    std::unique_ptr<OffscreenImage> image;
    EXPECT_EQ(draw(path, 64, 64, &image), ImagingStatus::decodeFailed) << format;
  }
}

TEST_F(ImagingTest, DrawNeedsADestinationInsideItsImage) {
  auto importer = importerFor(picture({"png"}, "q.png"));
  ASSERT_TRUE(importer);
  EXPECT_EQ(DrawPicture(*importer), ImagingStatus::noDestination);
  std::unique_ptr<OffscreenImage> image;
  ASSERT_EQ(NewOffscreenImage({0, 0, 16, 16}, &image), ImagingStatus::ok);
  // Bounds of 32 x 32 and an image of 16 x 16 are each valid alone; the mismatch shows only when
  // DrawPicture has both, and it answers emptyBounds.
  ASSERT_EQ(SetImporterBounds(*importer, {0, 0, 32, 32}), ImagingStatus::ok);
  SetImporterDestination(*importer, image.get());
  EXPECT_EQ(DrawPicture(*importer), ImagingStatus::emptyBounds);
}
}  // namespace

namespace {
// resources/Brisalto.tiff stays what its painter paints, pixel for pixel.
TEST_F(ImagingTest, TheModulesPictureIsWhatItsPainterPaints) {
  const std::string painted = scratch.file("painted.tiff");
  const std::string command = std::string(BRISALTO_PAINT_FLAG) + " " + painted;
  // Zero means the shell found the painter and it exited with success; without the file it writes,
  // the second draw has nothing to read.
  ASSERT_EQ(std::system(command.c_str()), 0);
  std::unique_ptr<OffscreenImage> committed;
  std::unique_ptr<OffscreenImage> fresh;
  ASSERT_EQ(draw(BRISALTO_PICTURE, 1024, 1024, &committed), ImagingStatus::ok);
  ASSERT_EQ(draw(painted, 1024, 1024, &fresh), ImagingStatus::ok);
  int differing = 0;
  for (int y = 0; y < 1024; ++y) {
    for (int x = 0; x < 1024; ++x) {
      // The comparison adds 0 or 1, so a mismatch gives one count instead of up to 1,048,576
      // failure messages.
      differing += committed->row(y)[x] != fresh->row(y)[x];
    }
  }
  EXPECT_EQ(differing, 0);
  EXPECT_LT(ReadBytes(BRISALTO_PICTURE).size(), 300u * 1024);
}
}  // namespace
