// The GL drawing surface on its own, its classes linked in directly: the
// viewport and scissor box of reshape, and drawing handed to the superview.
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <ostream>

#include "host/BrisaltoOpenGLView.h"
#include "platform/display/headless/HeadlessBackend.h"
#include "platform/framework/views/GLBackend.h"
#include "render/GL.h"

namespace {

using Box = std::array<GLint, 4>;

// One row of the reshape table: the surface's size and visible part going in, the two GL boxes
// expected out, as x, y, width, height.
struct ReshapeCase {
  const char* name;
  NSSize bounds;
  NSRect visible;
  Box viewport;
  Box scissor;
};

// GoogleTest finds this overload by the argument's type and shows the case's name in place of a
// dump of its bytes.
void PrintTo(const ReshapeCase& c, std::ostream* os) { *os << c.name; }

// Reads four integers from whichever context is current, so the caller decides whose state it
// sees.
Box Query(GLenum what) {
  Box box{};
  glGetIntegerv(what, box.data());
  return box;
}

class SurfaceReshape : public testing::TestWithParam<ReshapeCase> {
 protected:
  // The surfaces are locals of the test body and are gone before TearDown takes the backend away;
  // _display goes last, with the fixture.
  void SetUp() override { SetGLBackend(&_display); }
  void TearDown() override { SetGLBackend(nullptr); }

  HeadlessBackend _display;
};

TEST_P(SurfaceReshape, SetsViewportAndScissorOnItsOwnContext) {
  const ReshapeCase& c = GetParam();
  BrisaltoOpenGLView surface;
  BrisaltoOpenGLView other;
  ASSERT_EQ(surface.initWithFrame(NSZeroRect, nullptr), &surface);
  ASSERT_EQ(other.initWithFrame(NSZeroRect, nullptr), &other);
  surface.setFrameSize(c.bounds);
  surface.setVisibleRect(c.visible);
  surface.update();
  other.update();  // leaves the other context current
  surface.reshape();
  // The queries follow reshape directly: they see the right boxes only if reshape made its own
  // context current, because the other surface's was current before it.
  EXPECT_EQ(Query(GL_VIEWPORT), c.viewport);
  EXPECT_EQ(Query(GL_SCISSOR_BOX), c.scissor);
  EXPECT_FALSE(glIsEnabled(GL_SCISSOR_TEST));
  surface.lock();  // neither update nor reshape kept the lock
  surface.unlock();
}

// The expected viewport origin is the visible origin rounded down and negated: 10.5 gives -10,
// 20.2 gives -20, and -5.5 goes down to -6 and gives 6. Sizes lose their fraction, 600.3 to 600
// and 300.7 by 200.9 to 300 by 200. The scissor box starts at 0, 0 with the visible size.
INSTANTIATE_TEST_SUITE_P(
    Cases, SurfaceReshape,
    testing::Values(
        ReshapeCase{"Whole", {800, 600}, {{0, 0}, {800, 600}}, {0, 0, 800, 600}, {0, 0, 800, 600}},
        ReshapeCase{"Fractional",
                    {800, 600.3F},
                    {{10.5F, 20.2F}, {300.7F, 200.9F}},
                    {-10, -20, 800, 600},
                    {0, 0, 300, 200}},
        ReshapeCase{"NegativeOrigin",
                    {800, 600},
                    {{-5.5F, 0}, {800, 600}},
                    {6, 0, 800, 600},
                    {0, 0, 800, 600}}),
    [](const testing::TestParamInfo<ReshapeCase>& info) { return info.param.name; });

// Records how it was asked to draw.
class RecordingSuperview final : public NSView {
 public:
  void drawRect(NSRect rect) override {
    ++draws;
    drawnRect = rect;
    // Sampled during the call, since the lock is released again by the time the test can look.
    focusLockedWhileDrawing = isFocusLocked();
  }

  int draws = 0;
  NSRect drawnRect{};
  bool focusLockedWhileDrawing = false;
};

TEST(Surface, DrawingHandsTheRectToTheSuperviewWithItsFocusLocked) {
  RecordingSuperview superview;
  // The superview owns the surface; the pointer kept here is good for as long as the superview
  // lives. No initialiser is called, so this path needs no GL context.
  auto* surface = superview.addSubview(std::make_unique<BrisaltoOpenGLView>());
  surface->drawRect(NSRect{{1, 2}, {30, 40}});
  EXPECT_EQ(superview.draws, 1);
  EXPECT_TRUE(superview.focusLockedWhileDrawing);
  EXPECT_FALSE(superview.isFocusLocked());
  EXPECT_EQ(superview.drawnRect.origin.y, 2);
  EXPECT_EQ(superview.drawnRect.size.width, 30);
}

TEST(Surface, WithoutASuperviewDrawingDoesNothing) {
  BrisaltoOpenGLView surface;
  surface.drawRect(NSRect{{0, 0}, {30, 40}});
  EXPECT_EQ(surface.superview(), nullptr);
}

// After the failed initialiser the two calls have no result to check: the test passes if they
// return.
TEST(Surface, WithoutAContextReshapeAndUpdateDoNothing) {
  SetGLBackend(nullptr);
  BrisaltoOpenGLView surface;
  EXPECT_EQ(surface.initWithFrame(NSZeroRect, nullptr), nullptr);
  surface.update();
  surface.reshape();
}

}  // namespace
