// Rectangles, sizes and points of the view system, single precision like the
// host platform's. Plain values; NSZeroRect is the empty rectangle at the origin.
#pragma once

struct NSPoint {
  float x = 0;
  float y = 0;
};

struct NSSize {
  float width = 0;
  float height = 0;
};

struct NSRect {
  NSPoint origin;
  NSSize size;
};

inline constexpr NSRect NSZeroRect{};
