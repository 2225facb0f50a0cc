// The saver module loaded for real from its bundle, drawing on Mesa: what the
// host sees of its initialiser, its state, its frames and its picture.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/framework/views/GLBackend.h"
#include "platform/framework/views/WindowSystem.h"
#include "render/GL.h"
#include "render/PictureLoader.h"
#include "tests/host/LoadedBundle.h"
#include "tests/support/GLTestContext.h"
#include "tests/support/RefusingBackend.h"
#include "tests/support/SceneFrame.h"
#include "tests/support/ScratchDir.h"

namespace {

constexpr NSSize kSize{128, 96};

// The width of level 0 as GL holds it, 0 when no image was ever given to the texture. It asks the
// current context and leaves the texture bound there.
int TextureWidth(std::uint32_t texture) {
  GLint width = 0;
  glBindTexture(GL_TEXTURE_2D, texture);
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
  return width;
}

// Looks at red, green and blue in steps of four bytes and passes over alpha. An image without
// pixels counts as black, so a failed read-back also fails the tests that expect a picture.
bool AllBlack(const RgbaImage& image) {
  for (std::size_t i = 0; i < image.pixels.size(); i += 4) {
    if (image.pixels[i] != 0 || image.pixels[i + 1] != 0 || image.pixels[i + 2] != 0) {
      return false;
    }
  }
  return true;
}

// What the host sees of a view it has just initialised, the configure sheet
// it would offer among it.
TEST(SaverModule, InitialisationSetsDepthOneSurfaceAndNoConfigureSheet) {
  LoadedBundle bundle;
  ASSERT_TRUE(bundle.Ready());
  auto view = bundle.NewView();
  ASSERT_NE(view, nullptr);
  // The initialiser returns the view itself on success and null on failure, hence the comparison
  // with the view's own pointer.
  ASSERT_EQ(view->initWithFrame(NSRect{{0, 0}, kSize}, true), view.get());
  const BrisaltoView& saver = AsBrisalto(*view);
  EXPECT_EQ(saver.depth(), -14.0F);
  EXPECT_EQ(saver.rotateAngle(), 0.0F);
  // No texture exists yet: the first draw creates it, as the texture tests below show.
  EXPECT_EQ(saver.tex(), 0U);
  EXPECT_EQ(view->animationTimeInterval(), 1.0 / 30.0);
  EXPECT_TRUE(view->isPreview());
  ASSERT_EQ(view->subviews().size(), 1U);
  EXPECT_EQ(view->subviews()[0].get(), FirstOpenGLSubview(*view));
  EXPECT_EQ(static_cast<NSView*>(saver.glView()), FirstOpenGLSubview(*view));
  EXPECT_EQ(FirstOpenGLSubview(*view)->superview(), view.get());
  EXPECT_FALSE(view->hasConfigureSheet());
  EXPECT_EQ(view->configureSheet(), nullptr);
}

// The parameter tells whether the copied bundle keeps its picture.
class SaverModuleTexture : public testing::TestWithParam<bool> {};

TEST_P(SaverModuleTexture, FirstDrawCreatesTheTextureWhetherOrNotThePictureLoads) {
  // Declared before the bundle so that it is destroyed after it: the copy stays on disk until the
  // module is closed.
  ScratchDir dir;
  LoadedBundle bundle(CopyBuiltBundle(dir.path(), GetParam()).string());
  ASSERT_TRUE(bundle.Ready());
  auto view = bundle.StartedView(kSize, false);
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(AsBrisalto(*view).tex(), 0U);
  // The run without the picture writes a message to stderr. It is captured to keep it out of the
  // test's output and dropped, since another test checks its text.
  testing::internal::CaptureStderr();
  view->animateOneFrame();
  testing::internal::GetCapturedStderr();
  EXPECT_NE(AsBrisalto(*view).tex(), 0U);
}

INSTANTIATE_TEST_SUITE_P(Pictures, SaverModuleTexture, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                           return info.param ? "WithPicture" : "WithoutPicture";
                         });

TEST(SaverModule, WithoutASurfaceTheInitialiserFails) {
  LoadedBundle bundle;
  ASSERT_TRUE(bundle.Ready());
  RefusingBackend refusing;
  // Two ways to have no surface: no backend at all, and one that refuses.
  for (GLBackend* backend :
       {static_cast<GLBackend*>(nullptr), static_cast<GLBackend*>(&refusing)}) {
    // Takes the place of the headless display that the bundle's constructor installed. The
    // bundle's destructor sets the backend back to null, so nothing is restored here.
    SetGLBackend(backend);
    auto view = bundle.NewView();
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->initWithFrame(NSRect{{0, 0}, kSize}, false), nullptr);
    EXPECT_EQ(AsBrisalto(*view).glView(), nullptr);
    EXPECT_TRUE(view->subviews().empty());
  }
}

TEST(SaverModule, PreviewAndFullScreenDrawTheSameFrames) {
  LoadedBundle bundle;
  ASSERT_TRUE(bundle.Ready());
  // Both views live in the same module at once and advance in turn, so state that one leaked into
  // the other could show up as a difference.
  auto preview = bundle.StartedView(kSize, true);
  auto full = bundle.StartedView(kSize, false);
  ASSERT_NE(preview, nullptr);
  ASSERT_NE(full, nullptr);
  for (int frame = 1; frame <= 5; ++frame) {
    preview->animateOneFrame();
    full->animateOneFrame();
    const RgbaImage a = ReadFrame(*preview);
    const RgbaImage b = ReadFrame(*full);
    ASSERT_EQ(a.width, 128);
    ASSERT_EQ(a.height, 96);
    // Two blank frames would be equal too, so blackness is ruled out before the comparison.
    ASSERT_FALSE(AllBlack(a)) << "frame " << frame;
    ASSERT_EQ(a.pixels, b.pixels) << "frame " << frame;
  }
}

// The module runs the model and the renderer in the view's order: its fifth
// frame is, pixel for pixel, the shared fixture's fifth frame drawn here
// with the same picture.
TEST(SaverModule, ItsFramesAreTheModelsFramesAsTheSceneDrawsThem) {
  LoadedBundle bundle;
  ASSERT_TRUE(bundle.Ready());
  auto view = bundle.StartedView(kSize, false);
  ASSERT_NE(view, nullptr);
  constexpr int kFrame = 5;
  for (int frame = 1; frame <= kFrame; ++frame) {
    view->animateOneFrame();
  }
  // Read before the test's own context is made below, while the module's view is the one being
  // drawn.
  const RgbaImage drawn = ReadFrame(*view);

  GLTestContext gl(static_cast<int>(kSize.width), static_cast<int>(kSize.height));
  ASSERT_TRUE(gl.Ready());
  WaveFixture wave;
  auto picture = [](std::uint32_t name) {
    LoadPicture(BRISALTO_BUILD_BUNDLE "/Contents/Resources/Brisalto.tiff", name);
  };
  // Draws here, with the code linked into this program, what the module drew in its own copy: same
  // size, same frame number, same picture file.
  DrawFrame(wave, kFrame, kSize.width, kSize.height, PictureStep(picture));
  const RgbaImage expected = gl.ReadFrame();
  ASSERT_EQ(drawn.pixels.size(), expected.pixels.size());
  EXPECT_FALSE(AllBlack(drawn));
  // Compared inside EXPECT_TRUE so that a failure does not print the pixel bytes.
  EXPECT_TRUE(drawn.pixels == expected.pixels);
  EXPECT_EQ(AsBrisalto(*view).rotateAngle(), wave.rotateAngle);
}

TEST(SaverModule, AMissingPictureIsReportedOnceOnTheFirstFrameAndTheClothMovesOn) {
  ScratchDir dir;
  LoadedBundle bundle(CopyBuiltBundle(dir.path(), false).string());
  ASSERT_TRUE(bundle.Ready());
  // Stderr is captured in three stretches: starting the view must be silent, the first frame
  // writes the message, and frames 2 to 6 must not repeat it.
  testing::internal::CaptureStderr();
  auto view = bundle.StartedView(kSize, false);
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  testing::internal::CaptureStderr();
  view->animateOneFrame();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "can't get fsref\n");
  const RgbaImage first = ReadFrame(*view);
  testing::internal::CaptureStderr();
  for (int frame = 2; frame <= 6; ++frame) {
    view->animateOneFrame();
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  // Five frames lie between the two pictures; were the cloth at rest without its picture, they
  // would be the same.
  EXPECT_NE(ReadFrame(*view).pixels, first.pixels);
  EXPECT_GT(AsBrisalto(*view).rotateAngle(), 0.0F);
}

TEST(SaverModule, AMovedBundleFindsItsOwnPicture) {
  ScratchDir dir;
  const auto copy = CopyBuiltBundle(dir.path() / "elsewhere", true);
  LoadedBundle bundle(copy.string());
  ASSERT_TRUE(bundle.Ready());
  // rfind with position 0 matches only at the start, so this asks whether the loaded path begins
  // with the copy's path. It shows that the module came from the copy and not from the build
  // folder.
  EXPECT_EQ(bundle.LoadedFrom().rfind(copy.string(), 0), 0U) << bundle.LoadedFrom();
  auto view = bundle.StartedView(kSize, false);
  ASSERT_NE(view, nullptr);
  testing::internal::CaptureStderr();
  view->animateOneFrame();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  // A texture name alone proves little, since one is made even when the picture is missing. A
  // width above 0 shows that an image was put into it.
  EXPECT_GT(TextureWidth(AsBrisalto(*view).tex()), 0);
}

TEST(SaverModule, DrawingTheSurfaceDrawsTheSaverWithItsFocusLocked) {
  LoadedBundle bundle;
  ASSERT_TRUE(bundle.Ready());
  auto view = bundle.StartedView(kSize, false);
  ASSERT_NE(view, nullptr);
  testing::internal::CaptureStderr();
  // No frame is animated in this test, so the texture and the pixels checked below can come only
  // from the exposure.
  WindowExposed(*view);
  testing::internal::GetCapturedStderr();
  EXPECT_NE(AsBrisalto(*view).tex(), 0U);
  EXPECT_FALSE(AllBlack(ReadFrame(*view)));
  EXPECT_FALSE(view->isFocusLocked());
}

}  // namespace
