// The visual asked for the X11 backend's own window (--visual): plain data,
// no native type, so the X11 block of the engine's command line
// (X11Options.h) holds it as the backend takes it.
#pragma once

#include <string>

// The visual of the backend's own window; an existing window keeps its own.
struct X11Visual {
  enum class Kind {
    kUsual,    // a double-buffered 8-bit RGB config, depth 24 preferred
    kDefault,  // the screen's default visual
    kBest,     // the deepest visual OpenGL draws with
    kClass,    // a visual of one of classes (bit n: X visual class n), of depth when not 0
    kId,       // the visual with this id
  };
  Kind kind = Kind::kUsual;
  unsigned classes = 0;
  int depth = 0;
  unsigned long id = 0;
  std::string spelled;  // what the user asked for, for the error when none fits
};
