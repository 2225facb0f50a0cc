#include "render/GL.h"
