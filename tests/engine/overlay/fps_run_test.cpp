// --fps on the real program, headless on real Mesa: the frames with the rate
// on screen against the same frames without it. Outside the text's box every
// frame is the same pixel for pixel (so the text left the module's state as
// it found it); inside, the text shows, and it changes once the first second
// has been measured.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/overlay/FpsOverlay.h"
#include "tests/support/ReadPng.h"
#include "tests/support/ScratchDir.h"
#include "tests/support/Subprocess.h"

namespace {

constexpr int kWidth = 320;
constexpr int kHeight = 240;
// Paced at the view's 30 a second: a second and a half.
constexpr int kFrames = 45;

std::vector<RgbaImage> Render(const ScratchDir& scratch, const std::string& dir,
                              std::vector<std::string> extra) {
  std::vector<std::string> args{
      BRISALTO_EXE, "--headless",
      "--frames",   std::to_string(kFrames),
      "--size",     std::to_string(kWidth) + "x" + std::to_string(kHeight),
      "--output",   scratch.file(dir)};
  args.insert(args.end(), extra.begin(), extra.end());
  Subprocess child(args, scratch.file(dir + ".log"));
  EXPECT_EQ(child.wait(), 0) << child.output();
  std::vector<RgbaImage> frames;
  for (int k = 1; k <= kFrames; ++k) {
    char name[32];
    (void)std::snprintf(name, sizeof name, "/frame-%04d.png", k);
    frames.push_back(ReadPng(scratch.file(dir) + name));
  }
  return frames;
}

// Read-back rows are top first; the box is in GL's rows, bottom first.
bool InBox(const OverlayBox& box, int x, int row) {
  const int y = kHeight - 1 - row;
  return x >= box.x && x < box.x + box.width && y >= box.y && y < box.y + box.height;
}

struct Difference {
  int inside = 0;
  int outside = 0;
};

Difference Compare(const RgbaImage& a, const RgbaImage& b, const OverlayBox& box) {
  Difference d;
  for (int row = 0; row < kHeight; ++row) {
    for (int x = 0; x < kWidth; ++x) {
      const std::size_t at = (static_cast<std::size_t>(row) * kWidth + x) * 4;
      const bool same = std::equal(&a.pixels[at], &a.pixels[at] + 4, &b.pixels[at]);
      (InBox(box, x, row) ? d.inside : d.outside) += same ? 0 : 1;
    }
  }
  return d;
}

TEST(FpsRun, TheRateShowsInItsBoxAndChangesWhileTheRestOfEachFrameStaysTheSame) {
  ScratchDir scratch;
  const std::vector<RgbaImage> plain = Render(scratch, "plain", {});
  const std::vector<RgbaImage> shown = Render(scratch, "shown", {"--fps"});
  const OverlayBox box = FpsOverlayBox(kWidth, kHeight);
  for (int k = 0; k < kFrames; ++k) {
    ASSERT_EQ(plain[k].width, kWidth) << "frame " << k + 1;
    ASSERT_EQ(shown[k].width, kWidth) << "frame " << k + 1;
    const Difference d = Compare(plain[k], shown[k], box);
    EXPECT_EQ(d.outside, 0) << "frame " << k + 1;
    EXPECT_GT(d.inside, box.width * box.height / 2) << "frame " << k + 1;
  }
  // The box holds only the text: the same until the first second is
  // measured, then another one.
  EXPECT_EQ(Compare(shown[0], shown[1], box).inside, 0);
  EXPECT_GT(Compare(shown[0], shown[kFrames - 1], box).inside, 20);
}

}  // namespace
