// A display backend whose display has no room left: every surface is
// refused, the one failure EGL will not give on demand.
#pragma once

#include <memory>

#include "platform/framework/views/GLBackend.h"

class RefusingBackend final : public GLBackend {
 public:
  Result<std::unique_ptr<GLSurface>> createSurface() override { return Error("no surfaces today"); }
};
