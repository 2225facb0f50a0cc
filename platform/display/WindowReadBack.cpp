/*
 * Copies a band of rows out of the current OpenGL read buffer and turns it top row first in place.
 * A band outside the window is refused before out or any OpenGL state is touched.
 */
#include "platform/display/WindowReadBack.h"

#include <GL/gl.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include "platform/display/RgbaImage.h"

Result<void> ReadWindowRows(unsigned buffer, int width, int height, int top, int rows,
                            RgbaImage& out) {
  if (top < 0 || rows < 1 || top + rows > height) {
    return Error("rows " + std::to_string(top) + " to " + std::to_string(top + rows - 1) +
                 " are not in the window");
  }
  const std::size_t stride = static_cast<std::size_t>(width) * 4;
  out.width = width;
  out.height = rows;
  out.layout = PixelLayout::kRgbaTopFirst;
  out.pixels.resize(stride * static_cast<std::size_t>(rows));
  // Leave the module's pixel-store state as it was.
  glPushClientAttrib(GL_CLIENT_PIXEL_STORE_BIT);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  // A row length left set by the module would space the rows apart and write past the end of
  // pixels.
  glPixelStorei(GL_PACK_ROW_LENGTH, 0);
  glReadBuffer(buffer);
  // OpenGL counts from the bottom: with height 100, top 10 and rows 20, reading starts at row 70.
  glReadPixels(0, height - top - rows, width, rows, GL_RGBA, GL_UNSIGNED_BYTE, out.pixels.data());
  glPopClientAttrib();
  if (const GLenum code = glGetError(); code != GL_NO_ERROR) {
    return Error("glReadPixels failed with OpenGL error " + std::to_string(code));
  }
  // OpenGL's rows come bottom first.
  std::uint8_t* first = out.pixels.data();
  std::uint8_t* last = first + (static_cast<std::size_t>(rows) - 1) * stride;
  // With an odd count the pointers meet on the middle row, which stays.
  for (; first < last; first += stride, last -= stride) {
    std::swap_ranges(first, first + stride, last);
  }
  return {};
}
