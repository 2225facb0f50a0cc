#include "platform/framework/views/GLBackend.h"

namespace {
// The one backend of the process, like a connection to the window server;
// owned by the engine, which installs it before any view exists.
GLBackend* gBackend = nullptr;
}  // namespace

void SetGLBackend(GLBackend* backend) { gBackend = backend; }

GLBackend* CurrentGLBackend() { return gBackend; }
