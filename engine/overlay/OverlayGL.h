// The engine's own OpenGL: the fixed-function calls the frame-rate overlay
// draws with (vertex arrays, the matrix stacks, the attribute stacks). It
// needs nothing of GLU's; the module's own header stays the module's.
#pragma once

#include <GL/gl.h>
