// A display backend whose display has no room left: every surface is
// refused, the one failure EGL will not give on demand.
#pragma once

#include <memory>
#include <string>

#include "platform/display/GLBackend.h"

class RefusingBackend final : public DisplayBackend {
 public:
  std::unique_ptr<GLSurface> createSurface() override { return nullptr; }
  [[nodiscard]] const std::string& lastError() const override { return _error; }

 private:
  std::string _error = "no surfaces today";
};
