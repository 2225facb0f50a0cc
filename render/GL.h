// The graphics interface: the system's OpenGL 1.2 fixed-function API and GLU.
// Everything that draws includes this and nothing else of OpenGL's.
#pragma once

#include <GL/gl.h>
#include <GL/glu.h>
