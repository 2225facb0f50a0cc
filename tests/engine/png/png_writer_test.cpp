// The PNG writer, checked by decoding its files with libpng.
#include "engine/png/PngWriter.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/display/RgbaImage.h"
#include "tests/support/ReadPng.h"
#include "tests/support/ScratchDir.h"

namespace {

namespace fs = std::filesystem;

// 3 x 2: every pixel different, so a flipped or shifted row shows.
RgbaImage Sample() {
  RgbaImage image{3, 2, {}};
  // The 24 bytes run 0, 10, ... 230, so none wraps and no two are equal. Alpha is 30, 70, ... 230,
  // never 255, which makes a dropped alpha visible.
  for (int i = 0; i < 3 * 2 * 4; ++i) image.pixels.push_back(static_cast<std::uint8_t>(i * 10));
  return image;
}

// What the file holds: the same colours, alpha dropped.
RgbaImage Opaque(RgbaImage image) {
  // Byte 3 of each four is alpha. The image comes by value, so the caller's copy keeps its own
  // alpha.
  for (std::size_t k = 3; k < image.pixels.size(); k += 4) image.pixels[k] = 255;
  return image;
}

// Counts direct entries only, names starting with a dot included; the {} is the end iterator. What
// lies inside a subdirectory does not count.
std::size_t EntriesIn(const fs::path& dir) {
  return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), {}));
}

// The parameter is the zlib level handed to WritePng.
class PngWriterLevel : public testing::TestWithParam<int> {};

TEST_P(PngWriterLevel, RoundTripsWithTheTopRowFirst) {
  ScratchDir dir;
  const fs::path path = dir.path() / "frame.png";
  // ASSERT stops here on failure, since reading the file back would only add a second, misleading
  // error.
  const Result<void> written = WritePng(Sample(), path, GetParam());
  ASSERT_TRUE(written) << written.error().message();
  const RgbaImage back = ReadPng(path);
  EXPECT_EQ(back.width, 3);
  EXPECT_EQ(back.height, 2);
  EXPECT_EQ(back.pixels, Opaque(Sample()).pixels);
  EXPECT_EQ(EntriesIn(dir.path()), 1u) << "no temporary file is left";
}

// Level 0 stores without compressing, 1 is the fastest and 9 the hardest; the pixels must come
// back the same from each.
INSTANTIATE_TEST_SUITE_P(ZlibLevels, PngWriterLevel, testing::Values(0, 1, 9));

// The same picture as the headless pbuffer holds it (BGRA, bottom row
// first) makes the same file, byte for byte.
TEST(PngWriter, TheDriversLayoutWritesTheSameFile) {
  const RgbaImage rgba = Sample();
  RgbaImage held{rgba.width, rgba.height, {}, PixelLayout::kBgraBottomFirst};
  // Going from the last row up puts the bottom row first. The first pixel appended is 120, 130,
  // 140, 150 in RGBA, held as 140, 130, 120, 150.
  for (int row = rgba.height - 1; row >= 0; --row) {
    for (int x = 0; x < rgba.width; ++x) {
      const std::uint8_t* p = &rgba.pixels[(static_cast<std::size_t>(row) * rgba.width + x) * 4];
      held.pixels.insert(held.pixels.end(), {p[2], p[1], p[0], p[3]});
    }
  }
  ScratchDir dir;
  // Both use the same level, as another level could give other bytes for the same pixels.
  ASSERT_TRUE(WritePng(rgba, dir.path() / "rgba.png", 1));
  ASSERT_TRUE(WritePng(held, dir.path() / "held.png", 1));
  const auto bytes = [](const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  // Two files that could not be read would both come back empty and compare equal, so one is
  // checked first.
  EXPECT_FALSE(bytes(dir.path() / "rgba.png").empty());
  EXPECT_EQ(bytes(dir.path() / "held.png"), bytes(dir.path() / "rgba.png"));
}

TEST(PngWriter, ReplacesAnExistingFileWhole) {
  ScratchDir dir;
  // The old content is no PNG and far longer than the new file, so the pixels decoded below can
  // come only from the new one.
  dir.write("frame.png", std::string(100000, 'x'));
  const Result<void> written = WritePng(Sample(), dir.path() / "frame.png");
  ASSERT_TRUE(written) << written.error().message();
  EXPECT_EQ(ReadPng(dir.path() / "frame.png").pixels, Opaque(Sample()).pixels);
}

TEST(PngWriter, MissingDirectoryGivesAReasonAndNoFile) {
  ScratchDir dir;
  const fs::path path = dir.path() / "absent" / "frame.png";
  const Result<void> written = WritePng(Sample(), path);
  ASSERT_FALSE(written);
  // The message must name the full path and stay on one line.
  const std::string& error = written.error().message();
  EXPECT_NE(error.find(path.string()), std::string::npos) << error;
  EXPECT_EQ(error.find('\n'), std::string::npos) << error;
  // Zero entries also shows that the writer did not create the missing directory.
  EXPECT_EQ(EntriesIn(dir.path()), 0u);
}

TEST(PngWriter, FailedRenameLeavesNoTemporaryFile) {
  ScratchDir dir;
  // A file cannot be renamed over a directory, so the write fails at its last step, when the data
  // has already been written.
  fs::create_directories(dir.path() / "frame.png" / "inside");  // a non-empty directory in the way
  const Result<void> written = WritePng(Sample(), dir.path() / "frame.png");
  ASSERT_FALSE(written);
  EXPECT_FALSE(written.error().message().empty());
  EXPECT_EQ(EntriesIn(dir.path()), 1u) << "only the directory that was already there";
}

TEST(PngWriter, RejectsAnImageWhosePixelsDoNotMatchItsSize) {
  ScratchDir dir;
  // The empty image agrees with its size (0 x 0 x 4 = 0 bytes) and is refused all the same; the 2
  // x 2 one needs 16 bytes and has 15.
  const RgbaImage cases[] = {{0, 0, {}}, {2, 2, std::vector<std::uint8_t>(15)}};
  for (const RgbaImage& image : cases) {
    const Result<void> written = WritePng(image, dir.path() / "frame.png");
    ASSERT_FALSE(written);
    EXPECT_FALSE(written.error().message().empty());
  }
  EXPECT_EQ(EntriesIn(dir.path()), 0u);
}

// The parameter is the umask in force while the file is written.
class PngWriterUmask : public testing::TestWithParam<mode_t> {};

// Like any file the program writes: 0666 less the umask, not a private 0600.
TEST_P(PngWriterUmask, TheFileModeFollowsTheUmask) {
  ScratchDir dir;
  const mode_t previous = umask(GetParam());
  const Result<void> written = WritePng(Sample(), dir.path() / "frame.png");
  // The umask belongs to the whole process, so it is put back before the first ASSERT, which could
  // otherwise return and leave it set for later tests.
  umask(previous);
  ASSERT_TRUE(written) << written.error().message();
  struct stat status {};
  ASSERT_EQ(stat((dir.path() / "frame.png").c_str(), &status), 0);
  // With umask 027, 0666 & ~027 is 0640; with 077 it is 0600.
  EXPECT_EQ(status.st_mode & 0777, 0666 & ~GetParam());
}

INSTANTIATE_TEST_SUITE_P(Umasks, PngWriterUmask, testing::Values(0, 022, 027, 077));

// One scratch for frames of other sizes: each file still round-trips.
TEST(PngWriter, AScratchServesFramesOfAnySize) {
  ScratchDir dir;
  PngScratch scratch;
  // Growing and then shrinking shows both a buffer left too small and bytes left over from the
  // wider frame.
  for (const int width : {3, 1000, 3}) {
    RgbaImage image{width, 2, {}};
    // The cast wraps every 256 bytes, which the 8000 bytes of the widest frame rely on.
    for (int i = 0; i < width * 2 * 4; ++i) image.pixels.push_back(static_cast<std::uint8_t>(i));
    const Result<void> written = WritePng(image, dir.path() / "frame.png", 1, scratch);
    ASSERT_TRUE(written) << written.error().message();
    EXPECT_EQ(ReadPng(dir.path() / "frame.png").pixels, Opaque(image).pixels) << width;
  }
  EXPECT_EQ(EntriesIn(dir.path()), 1u);
}

// Any name the file system takes works: no longer temporary name is made.
TEST(PngWriter, ANameOfTheLongestLengthWorks) {
  ScratchDir dir;
  // 251 + 4 is 255 bytes, the longest file name Linux file systems commonly take; a suffix added
  // to it would be refused.
  const fs::path path = dir.path() / (std::string(251, 'n') + ".png");
  const Result<void> written = WritePng(Sample(), path);
  ASSERT_TRUE(written) << written.error().message();
  EXPECT_EQ(ReadPng(path).pixels, Opaque(Sample()).pixels);
  EXPECT_EQ(EntriesIn(dir.path()), 1u);
}

TEST(PngWriter, ALinkAtTheNameIsReplacedNeverFollowed) {
  ScratchDir dir;
  dir.write("elsewhere", "not to be touched");
  // Opening this name for writing would go through the link and overwrite the other file, whereas
  // a rename replaces the link itself.
  fs::create_symlink(dir.path() / "elsewhere", dir.path() / "frame.png");
  const Result<void> written = WritePng(Sample(), dir.path() / "frame.png");
  ASSERT_TRUE(written) << written.error().message();
  EXPECT_FALSE(fs::is_symlink(dir.path() / "frame.png"));
  EXPECT_EQ(ReadPng(dir.path() / "frame.png").pixels, Opaque(Sample()).pixels);
  std::ifstream elsewhere(dir.path() / "elsewhere");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(elsewhere), {}), "not to be touched");
}

// Rows that fail or are given up partway: the reason, or the frame gone,
// and nothing left of either (an earlier file of that name stays).
class FailingRows final : public PngRows {
 public:
  FailingRows(int failAt, bool giveUp) : _failAt(failAt), _giveUp(giveUp) {}
  [[nodiscard]] int width() const override { return 2000; }
  [[nodiscard]] int height() const override { return 2000; }
  // Notes the row asked for, which abandon() goes by. Every row is the same buffer, valid as long
  // as this object lives.
  Result<const std::uint8_t*> row(int y) override {
    _y = y;
    if (y == _failAt && !_giveUp) return Error("the row went missing");
    return _pixels.data();
  }
  // Turns true once row _failAt - 1 has been handed out: for 1500, after row 1499. When not giving
  // up it stays false, so that row() fails instead.
  bool abandon() override { return _giveUp && _y + 1 >= _failAt; }

 private:
  int _failAt;
  bool _giveUp;
  int _y = 0;
  // One row of 2000 RGBA pixels, the width that width() reports.
  std::vector<std::uint8_t> _pixels = std::vector<std::uint8_t>(2000 * 4, 77);
};

TEST(PngWriter, RowsThatFailOrAreGivenUpLeaveTheOldFileAlone) {
  for (const bool giveUp : {false, true}) {
    SCOPED_TRACE(giveUp ? "given up" : "failed");
    ScratchDir dir;
    dir.write("frame.png", "earlier");
    PngScratch scratch;
    // Failing at row 1500 of 2000 leaves much of the picture already handed over, so there is
    // partial output to clean up.
    FailingRows rows(1500, giveUp);
    const Result<PngWrite> written = WritePngRows(rows, dir.file("frame.png"), 1, scratch);
    if (giveUp) {
      // Giving up is a successful result with its own value, not an error.
      ASSERT_TRUE(written) << written.error().message();
      EXPECT_EQ(*written, PngWrite::kAbandoned);
    } else {
      ASSERT_FALSE(written);
      EXPECT_NE(written.error().message().find("frame.png': the row went missing"),
                std::string::npos)
          << written.error().message();
    }
    EXPECT_EQ(EntriesIn(dir.path()), 1u);
    // "earlier" is seven bytes, so the size shows that the old file is still there.
    EXPECT_EQ(fs::file_size(dir.path() / "frame.png"), 7u);
  }
}

}  // namespace
