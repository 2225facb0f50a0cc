#include "engine/overlay/FpsOverlay.h"

#include <algorithm>
#include <array>

#include "engine/overlay/BitmapFont.h"
#include "engine/overlay/OverlayGL.h"
#include "platform/framework/views/NSOpenGLView.h"
#include "platform/framework/views/ScreenSaverView.h"
#include "platform/framework/views/WindowSystem.h"

namespace {

// In font pixels: the space around the text, between letters and lines, and
// from the drawable's corner to the box.
constexpr int kPadding = 2;
constexpr int kLetterGap = 1;
constexpr int kLineGap = 2;
constexpr int kMargin = 3;
// One font pixel per screen pixel up to about 400 rows, then one more per
// 270: the text takes the same share of the screen's height at any size (a
// line a thirtieth of it), as large on a 4K screen as on a 1080p one.
constexpr int kRowsPerScale = 270;
constexpr int kMaxScale = 8;

int ScaleFor(int pixelHeight) {
  return std::clamp((pixelHeight + kRowsPerScale / 2) / kRowsPerScale, 1, kMaxScale);
}

constexpr int kCellWidth = kGlyphWidth + kLetterGap;
constexpr int kLineHeight = kGlyphHeight + kLineGap;

// The box, then at most three lit runs in each row of five of the fullest text.
constexpr int kMaxQuads = 1 + FpsMeter::kLines * FpsMeter::kColumns * kGlyphHeight * 3;

// Quads as a vertex array, four corners each, on the stack. Drawn from
// client memory rather than between glBegin and glEnd: immediate-mode
// vertices would take room in the buffer the module's own immediate-mode
// vertices go to, and where those then fall in it changes how the driver
// splits them, which can move a few of the module's pixels by one step.
struct Quads {
  std::array<GLint, static_cast<std::size_t>(kMaxQuads) * 8> corners{};
  int count = 0;

  void add(int x, int y, int width, int height) {
    if (count == kMaxQuads) return;
    const GLint right = x + width;
    const GLint top = y + height;
    const std::array<GLint, 8> quad{x, y, right, y, right, top, x, top};
    std::copy(quad.begin(), quad.end(), corners.begin() + static_cast<std::ptrdiff_t>(count) * 8);
    ++count;
  }
};

// A glyph with its top-left font pixel at (left, top), each lit run of a row
// one quad. y grows upwards in window coordinates.
void Glyph(Quads& quads, char c, int left, int top, int scale) {
  const GlyphRows& rows = GlyphFor(c);
  for (int row = 0; row < kGlyphHeight; ++row) {
    const int y = top - (row + 1) * scale;
    const auto lit = [&](int col) { return ((rows[row] >> (kGlyphWidth - 1 - col)) & 1) != 0; };
    for (int column = 0; column < kGlyphWidth;) {
      if (!lit(column)) {
        ++column;
        continue;
      }
      const int start = column;
      while (column < kGlyphWidth && lit(column)) ++column;
      quads.add(left + start * scale, y, (column - start) * scale, scale);
    }
  }
}

void Text(Quads& quads, const char* text, const OverlayBox& box) {
  const int s = box.scale;
  const int left = box.x + kPadding * s;
  int top = box.y + box.height - kPadding * s;
  int column = 0, line = 0;
  for (const char* c = text; *c != '\0' && line < FpsMeter::kLines; ++c) {
    if (*c == '\n') {
      top -= kLineHeight * s;
      column = 0;
      ++line;
    } else if (column < FpsMeter::kColumns) {
      Glyph(quads, *c, left + column++ * kCellWidth * s, top, s);
    }
  }
}

// The box black, the letters white, from the vertex array alone.
void DrawQuads(const Quads& quads) {
  glPushClientAttrib(GL_CLIENT_VERTEX_ARRAY_BIT);
  for (const GLenum array :
       {GL_NORMAL_ARRAY, GL_COLOR_ARRAY, GL_SECONDARY_COLOR_ARRAY, GL_INDEX_ARRAY,
        GL_TEXTURE_COORD_ARRAY, GL_FOG_COORD_ARRAY, GL_EDGE_FLAG_ARRAY}) {
    glDisableClientState(array);
  }
  glEnableClientState(GL_VERTEX_ARRAY);
  glVertexPointer(2, GL_INT, 0, quads.corners.data());
  glColor3f(0.0F, 0.0F, 0.0F);
  glDrawArrays(GL_QUADS, 0, 4);
  glColor3f(1.0F, 1.0F, 1.0F);
  glDrawArrays(GL_QUADS, 4, (quads.count - 1) * 4);
  glPopClientAttrib();
}

// Plain flat colour in window coordinates: everything the module may have
// set that would change a flat quad's pixels is turned off (the attribute
// stack has saved it).
void PlainState(int pixelWidth, int pixelHeight) {
  for (const GLenum capability : {GL_LIGHTING,
                                  GL_TEXTURE_1D,
                                  GL_TEXTURE_2D,
                                  GL_DEPTH_TEST,
                                  GL_FOG,
                                  GL_BLEND,
                                  GL_CULL_FACE,
                                  GL_ALPHA_TEST,
                                  GL_STENCIL_TEST,
                                  GL_SCISSOR_TEST,
                                  GL_COLOR_LOGIC_OP,
                                  GL_POLYGON_STIPPLE,
                                  GL_POLYGON_SMOOTH,
                                  GL_COLOR_MATERIAL,
                                  GL_CLIP_PLANE0,
                                  GL_CLIP_PLANE1,
                                  GL_CLIP_PLANE2,
                                  GL_CLIP_PLANE3,
                                  GL_CLIP_PLANE4,
                                  GL_CLIP_PLANE5}) {
    glDisable(capability);
  }
  glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  glDepthMask(GL_FALSE);
  glShadeModel(GL_FLAT);
  glViewport(0, 0, pixelWidth, pixelHeight);
}

}  // namespace

OverlayBox FpsOverlayBox(int pixelWidth, int pixelHeight) {
  OverlayBox box;
  box.scale = ScaleFor(pixelHeight);
  const int s = box.scale;
  box.x = kMargin * s;
  box.y = kMargin * s;
  box.width = (2 * kPadding + FpsMeter::kColumns * kCellWidth - kLetterGap) * s;
  box.height = (2 * kPadding + FpsMeter::kLines * kLineHeight - kLineGap) * s;
  // On a drawable smaller than the box, the part that is on it.
  box.width = std::max(0, std::min(box.width, pixelWidth - box.x));
  box.height = std::max(0, std::min(box.height, pixelHeight - box.y));
  return box;
}

void DrawFpsText(const char* text, int pixelWidth, int pixelHeight) {
  const OverlayBox box = FpsOverlayBox(pixelWidth, pixelHeight);
  if (box.width == 0 || box.height == 0) return;
  // Everything the drawing below changes is on the attribute stacks or the
  // two matrix stacks, and comes back in the order it went.
  glPushAttrib(GL_ALL_ATTRIB_BITS);
  glMatrixMode(GL_PROJECTION);
  glPushMatrix();
  glLoadIdentity();
  glOrtho(0.0, pixelWidth, 0.0, pixelHeight, -1.0, 1.0);
  glMatrixMode(GL_MODELVIEW);
  glPushMatrix();
  glLoadIdentity();
  PlainState(pixelWidth, pixelHeight);
  Quads quads;
  quads.add(box.x, box.y, box.width, box.height);
  Text(quads, text, box);
  DrawQuads(quads);
  glPopMatrix();  // the modelview
  glMatrixMode(GL_PROJECTION);
  glPopMatrix();
  glPopAttrib();  // the matrix mode too
}

FpsOverlay::FpsOverlay(FpsMeter::Clock::time_point start) : _meter(start, ProcessCpuTime()) {}

void FpsOverlay::frameDone(FpsMeter::Clock::time_point now) {
  _meter.frameDone(now, ProcessCpuTime());
}

void FpsOverlay::restart(FpsMeter::Clock::time_point now) { _meter.restart(now, ProcessCpuTime()); }

void FpsOverlay::drawOver(const ScreenSaverView& view) const {
  NSOpenGLView* glView = FirstOpenGLSubview(view);
  NSOpenGLContext* context = glView != nullptr ? glView->openGLContext() : nullptr;
  if (context == nullptr) return;
  context->makeCurrentContext();
  const GLSurface& surface = context->surface();
  DrawFpsText(_meter.text(), surface.pixelWidth(), surface.pixelHeight());
}
