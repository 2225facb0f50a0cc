// The built saver bundle, or a copy of it, loaded for real with dlopen, with
// the headless EGL display installed so its views get contexts. Views made
// from it must be gone before it is: declare it first in a test.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "host/BrisaltoOpenGLView.h"
#include "host/BrisaltoView.h"
#include "platform/display/RgbaImage.h"
#include "platform/display/headless/HeadlessBackend.h"

class LoadedBundle {
 public:
  explicit LoadedBundle(const std::string& bundlePath = BRISALTO_BUILD_BUNDLE);
  LoadedBundle(const LoadedBundle&) = delete;
  LoadedBundle& operator=(const LoadedBundle&) = delete;
  ~LoadedBundle();

  [[nodiscard]] testing::AssertionResult Ready() const;
  // The path of the shared object that holds the principal class.
  [[nodiscard]] std::string LoadedFrom() const;
  // A new principal-class object, not yet initialised (null if none).
  [[nodiscard]] std::unique_ptr<ScreenSaverView> NewView() const;
  // A view initialised, sized by the window system and animating; null
  // (with a test failure) when any step fails.
  [[nodiscard]] std::unique_ptr<ScreenSaverView> StartedView(NSSize size, bool preview) const;
  [[nodiscard]] HeadlessBackend& display() { return _display; }

 private:
  HeadlessBackend _display;
  void* _handle = nullptr;
  std::string _principalClass;
  std::string _error;
};

inline BrisaltoView& AsBrisalto(ScreenSaverView& view) { return static_cast<BrisaltoView&>(view); }

// The saver's current frame, read back from its surface.
RgbaImage ReadFrame(ScreenSaverView& view);

// Copies the built bundle to dir/Brisalto.saver, without its picture if asked.
std::filesystem::path CopyBuiltBundle(const std::filesystem::path& dir, bool withPicture);
