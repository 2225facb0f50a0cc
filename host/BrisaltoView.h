// The module's principal class, created by the screen saver host: it holds
// the wave state and the texture name, creates its GL surface as its only
// subview, and draws one frame of the waving cloth per animateOneFrame.
// The host calls initWithFrame first and drops the view if it gives null.
#pragma once

#include <cstdint>

#include "platform/framework/views/ScreenSaverView.h"
#include "wave/MeshPoint.h"

class BrisaltoOpenGLView;

class [[gnu::visibility("default")]] BrisaltoView : public ScreenSaverView {
 public:
  // This, or null when the base fails or the surface cannot be made.
  BrisaltoView* initWithFrame(NSRect frame, bool isPreview) noexcept override;
  ~BrisaltoView() override;

  void setFrameSize(NSSize size) noexcept override;
  void startAnimation() noexcept override;
  void stopAnimation() noexcept override;
  void drawRect(NSRect rect) noexcept override;
  void animateOneFrame() noexcept override;
  bool hasConfigureSheet() noexcept override;
  NSWindow* configureSheet() noexcept override;

  // Read-only looks at the state, for the host's tests.
  [[nodiscard]] BrisaltoOpenGLView* glView() const noexcept { return _glView; }
  [[nodiscard]] float depth() const noexcept { return _depth; }
  [[nodiscard]] std::uint32_t tex() const noexcept { return _tex; }
  [[nodiscard]] float rotateAngle() const noexcept { return _rotateAngle; }

 private:
  WaveState state() noexcept { return WaveState{_points, _normals, _depth, _rotateAngle}; }
  void makeCurrent() noexcept;
  void loadPicture(std::uint32_t textureName) noexcept;

  // Value-initialised: zero until initWithFrame and the first frame set them.
  BrisaltoOpenGLView* _glView{};  // owned by the view hierarchy
  MeshGrid _points{};
  MeshGrid _normals{};
  float _depth{};
  std::uint32_t _tex{};
  float _rotateAngle{};
};
