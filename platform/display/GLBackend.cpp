#include "platform/display/GLBackend.h"

namespace {
// The one backend of the process, like a connection to the window server;
// owned by the engine, which installs it before any view exists.
DisplayBackend* gBackend = nullptr;
}  // namespace

void SetDisplayBackend(DisplayBackend* backend) { gBackend = backend; }

DisplayBackend* CurrentDisplayBackend() { return gBackend; }
