// NSOpenGLView and the window-system entry points on real Mesa through the
// headless EGL display: contexts, drawable sizes, and the calls a size
// change, an expose and a finished frame make.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/display/RgbaImage.h"
#include "platform/display/headless/HeadlessBackend.h"
#include "platform/framework/views/GLBackend.h"
#include "platform/framework/views/NSOpenGLView.h"
#include "platform/framework/views/ScreenSaverView.h"
#include "platform/framework/views/WindowSystem.h"
#include "render/GL.h"
#include "tests/support/RefusingBackend.h"

namespace {

// Installs a backend for one test and uninstalls it after.
class InstalledBackend {
 public:
  // Runs NSOpenGLView and the window-system functions against an installed backend and checks
  // contexts, pixel sizes and call order. initWithFrame gets its surface from that backend, so
  // tests declare the display first, the installer next and the views last, and destruction runs
  // the other way round. Pixel tests clear whichever context is current, then read a chosen view
  // back to prove where the drawing went. The call-order tests need no backend, since their view
  // only logs what it is asked to do.
  explicit InstalledBackend(GLBackend* backend) { SetGLBackend(backend); }
  InstalledBackend(const InstalledBackend&) = delete;
  InstalledBackend& operator=(const InstalledBackend&) = delete;
  ~InstalledBackend() { SetGLBackend(nullptr); }
};

// Draws into whichever context is current, and waits so that the pixels are complete before they
// are read.
void ClearTo(float red, float green, float blue) {
  glClearColor(red, green, blue, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  glFinish();
}

std::uint32_t FirstPixel(NSOpenGLView& view) {
  RgbaImage image;
  EXPECT_TRUE(view.openGLContext()->surface().readPixels(image));
  // After a failed read there may be no pixel to look at. Zero matches none of the expected
  // colours, which all have alpha 255.
  if (image.pixels.size() < 4) {
    return 0;
  }
  // Packs red highest and alpha lowest, so opaque red is 0xFF0000FF. Widening comes first because
  // a byte shifted by 24 as an int could overflow.
  return (std::uint32_t{image.pixels[0]} << 24) | (std::uint32_t{image.pixels[1]} << 16) |
         (std::uint32_t{image.pixels[2]} << 8) | image.pixels[3];
}

TEST(OpenGLView, WithoutABackendTheInitialiserFails) {
  SetGLBackend(nullptr);
  NSOpenGLView view;
  EXPECT_EQ(view.initWithFrame(NSRect{{0, 0}, {10, 10}}, nullptr), nullptr);
  EXPECT_EQ(view.openGLContext(), nullptr);
  // A view whose initialiser failed has no context, and these calls must cope with that.
  view.update();
  view.reshape();
}

TEST(OpenGLView, ABackendWithoutSurfacesMakesTheInitialiserFail) {
  RefusingBackend backend;
  InstalledBackend installed(&backend);
  NSOpenGLView view;
  EXPECT_EQ(view.initWithFrame(NSZeroRect, nullptr), nullptr);
  EXPECT_EQ(view.openGLContext(), nullptr);
}

// The size is in points, scale is pixels per point, and width and height are the expected pixels.
struct DrawableCase {
  const char* name;
  NSSize size;
  float scale;
  int width;
  int height;
};

void PrintTo(const DrawableCase& c, std::ostream* os) { *os << c.name; }

class OpenGLViewDrawable : public testing::TestWithParam<DrawableCase> {};

TEST_P(OpenGLViewDrawable, UpdateGivesTheBoundsInPixels) {
  const DrawableCase& c = GetParam();
  HeadlessBackend display;
  InstalledBackend installed(&display);
  NSOpenGLView view;
  // Starting from an empty frame means the expected size can only come from the calls below.
  ASSERT_EQ(view.initWithFrame(NSZeroRect, nullptr), &view);
  view.setFrameSize(c.size);
  view.setBackingScaleFactor(c.scale);
  view.update();
  EXPECT_EQ(view.openGLContext()->surface().pixelWidth(), c.width);
  EXPECT_EQ(view.openGLContext()->surface().pixelHeight(), c.height);
}

// The size is scaled first, then cut to whole pixels, and never falls below one. 100.7 at scale 2
// is 201.4, so 201; cutting first would give 200. A width of -5 becomes 1.
INSTANTIATE_TEST_SUITE_P(Sizes, OpenGLViewDrawable,
                         testing::Values(DrawableCase{"Whole", {320, 240}, 1, 320, 240},
                                         DrawableCase{"Fractional", {100.7F, 50.2F}, 1, 100, 50},
                                         DrawableCase{"Dense", {100.7F, 50.2F}, 2, 201, 100},
                                         DrawableCase{"Empty", {0, 0}, 1, 1, 1},
                                         DrawableCase{"Negative", {-5, 3}, 1, 1, 3}),
                         [](const testing::TestParamInfo<DrawableCase>& info) {
                           return info.param.name;
                         });

TEST(OpenGLView, UpdateMakesTheViewsOwnContextCurrent) {
  HeadlessBackend display;
  InstalledBackend installed(&display);
  NSOpenGLView first;
  NSOpenGLView second;
  ASSERT_NE(first.initWithFrame(NSRect{{0, 0}, {8, 8}}, nullptr), nullptr);
  ASSERT_NE(second.initWithFrame(NSRect{{0, 0}, {8, 8}}, nullptr), nullptr);
  first.update();
  ClearTo(1, 0, 0);
  second.update();
  ClearTo(0, 0, 1);
  // Had update() not switched contexts, the blue would have landed in the first view.
  EXPECT_EQ(FirstPixel(second), 0x0000FFFFU);
  first.openGLContext()->makeCurrentContext();
  // The first view still holds its red, so the second one's clear did not touch it.
  EXPECT_EQ(FirstPixel(first), 0xFF0000FFU);
  first.openGLContext()->flushBuffer();
}

TEST(ScreenSaverView, BaseDrawLeavesTheGLFrameAndContextAlone) {
  HeadlessBackend display;
  InstalledBackend installed(&display);
  NSOpenGLView other;
  ScreenSaverView saver;
  ASSERT_NE(saver.initWithFrame(NSRect{{0, 0}, {8, 8}}, false), nullptr);
  auto* glView = saver.addSubview(std::make_unique<NSOpenGLView>());
  ASSERT_NE(glView->initWithFrame(NSRect{{0, 0}, {8, 8}}, nullptr), nullptr);
  ASSERT_NE(other.initWithFrame(NSRect{{0, 0}, {8, 8}}, nullptr), nullptr);
  glView->update();
  ClearTo(0, 1, 0);
  // Makes another context current, so that a switch made by the draw below would be noticed.
  other.update();
  saver.drawRect(saver.bounds());
  ClearTo(1, 1, 1);  // still goes to the context current before the draw
  glView->openGLContext()->makeCurrentContext();
  // Still green: had the draw made this view's context current, the white clear would have covered
  // it.
  EXPECT_EQ(FirstPixel(*glView), 0x00FF00FFU);
}

// Records the window system's calls, in order.
class RecordingGLView final : public NSOpenGLView {
 public:
  // The log is held by reference, so it must outlive the view; the tests declare it before the
  // saver that owns the view.
  explicit RecordingGLView(std::vector<std::string>& log) : _log(log) {}
  void update() override {
    // to_string gives "2.000000", and its first three characters leave "2.0".
    _log.push_back("update at scale " + std::to_string(backingScaleFactor()).substr(0, 3));
    NSOpenGLView::update();
  }
  void reshape() override { _log.emplace_back("reshape"); }
  void drawRect(NSRect rect) override {
    // The cast drops fractions, so a width of 64.5 is logged as 64.
    _log.push_back("draw " + std::to_string(static_cast<int>(rect.size.width)) + "x" +
                   std::to_string(static_cast<int>(rect.size.height)));
  }

 private:
  std::vector<std::string>& _log;
};

// A saver that sizes its GL subview as the module's does.
class SizingSaver final : public ScreenSaverView {
 public:
  void setFrameSize(NSSize size) override {
    // The saver takes its own size first, then hands the same size to each subview.
    ScreenSaverView::setFrameSize(size);
    for (const auto& subview : subviews()) {
      subview->setFrameSize(size);
    }
  }
};

TEST(WindowSystem, SizeChangeSizesThenUpdatesThenReshapesEachGLSubview) {
  std::vector<std::string> log;
  SizingSaver saver;
  // A plain view among the subviews must be passed over without a log entry.
  saver.addSubview(std::make_unique<NSView>());
  auto* glView = saver.addSubview(std::make_unique<RecordingGLView>(log));
  WindowSizeChanged(saver, NSSize{320, 240}, 2);
  EXPECT_EQ(saver.frame().size.width, 320);
  EXPECT_EQ(glView->bounds().size.height, 240);
  EXPECT_EQ(saver.backingScaleFactor(), 2);
  // The logged scale shows that it was set before update() ran, and the order shows that reshape()
  // came after.
  EXPECT_EQ(log, (std::vector<std::string>{"update at scale 2.0", "reshape"}));
}

TEST(WindowSystem, ExposeDrawsEachGLSubviewWithItsBounds) {
  std::vector<std::string> log;
  SizingSaver saver;
  saver.addSubview(std::make_unique<RecordingGLView>(log));
  WindowSizeChanged(saver, NSSize{64.5F, 48}, 1);
  // Sizing has already logged an update and a reshape, which are not under test here.
  log.clear();
  WindowExposed(saver);
  EXPECT_EQ(log, (std::vector<std::string>{"draw 64x48"}));
}

TEST(WindowSystem, PresentingSkipsSubviewsWithoutAContext) {
  HeadlessBackend display;
  InstalledBackend installed(&display);
  ScreenSaverView saver;
  // This view is never initialised, so it has no context, and presenting must step over it to
  // reach the next one.
  saver.addSubview(std::make_unique<NSOpenGLView>());
  auto* glView = saver.addSubview(std::make_unique<NSOpenGLView>());
  ASSERT_NE(glView->initWithFrame(NSRect{{0, 0}, {8, 8}}, nullptr), nullptr);
  PresentFrame(saver);
}

TEST(WindowSystem, FirstOpenGLSubviewSkipsOtherViews) {
  std::vector<std::string> log;
  ScreenSaverView saver;
  EXPECT_EQ(FirstOpenGLSubview(saver), nullptr);
  saver.addSubview(std::make_unique<NSView>());
  EXPECT_EQ(FirstOpenGLSubview(saver), nullptr);
  auto* first = saver.addSubview(std::make_unique<RecordingGLView>(log));
  saver.addSubview(std::make_unique<RecordingGLView>(log));
  // With two GL subviews, the one added first is returned.
  EXPECT_EQ(FirstOpenGLSubview(saver), first);
}

}  // namespace
