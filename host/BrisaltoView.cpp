#include "host/BrisaltoView.h"

#include <exception>
#include <memory>
#include <string>
#include <typeinfo>
#include <utility>

#include "host/BrisaltoOpenGLView.h"
#include "platform/framework/bundles/ClassRegistry.h"
#include "platform/framework/bundles/NSBundle.h"
#include "render/PictureLoader.h"
#include "render/SceneRenderer.h"
#include "wave/SurfaceNormals.h"
#include "wave/WaveMesh.h"

namespace {

constexpr const char* kClassName = "BrisaltoView";
constexpr const char* kPictureName = "Brisalto.tiff";
constexpr double kFrameInterval = 1.0 / 30.0;

std::unique_ptr<BrisaltoOpenGLView> NewSurface() noexcept {
  try {
    return std::make_unique<BrisaltoOpenGLView>();
  } catch (const std::exception&) {
    return nullptr;
  }
}

// make_unique value-initialises: the view starts zero-filled.
std::unique_ptr<ScreenSaverView> NewBrisaltoView() noexcept {
  try {
    return std::make_unique<BrisaltoView>();
  } catch (const std::exception&) {
    return nullptr;
  }
}

// Looked up through the bundle of the class's own code, so the picture is
// found wherever the bundle was installed or moved to; empty when missing.
std::string BundledPicturePath(const std::type_info& cls) noexcept {
  try {
    const Result<NSBundle> bundle = NSBundle::bundleForClass(cls);
    return bundle ? bundle->pathForImageResource(kPictureName) : std::string();
  } catch (const std::exception&) {
    return {};
  }
}

// The module's load and unload hooks: plain functions, because the module
// holds no static object whose destructor could run after it is unloaded.
[[gnu::constructor]] void RegisterClasses() { RegisterViewClass(kClassName, NewBrisaltoView); }

[[gnu::destructor]] void UnregisterClasses() { UnregisterViewClass(kClassName); }

}  // namespace

BrisaltoView* BrisaltoView::initWithFrame(NSRect frame, bool isPreview) noexcept {
  if (ScreenSaverView::initWithFrame(frame, isPreview) == nullptr) {
    return nullptr;
  }
  std::unique_ptr<BrisaltoOpenGLView> surface = NewSurface();
  _glView = surface != nullptr ? surface->initWithFrame(NSZeroRect, nullptr) : nullptr;
  if (_glView == nullptr) {
    return nullptr;  // the host drops this view, which takes the surface with it
  }
  try {
    addSubview(std::move(surface));
  } catch (const std::exception&) {
    _glView = nullptr;
    return nullptr;
  }
  _depth = kBaseDepth;
  makeCurrent();
  InitializeMesh(state());
  CalculateMeshNormals(state());
  SetUpSceneState();
  setAnimationTimeInterval(kFrameInterval);
  return this;
}

BrisaltoView::~BrisaltoView() = default;

void BrisaltoView::setFrameSize(NSSize size) noexcept {
  ScreenSaverView::setFrameSize(size);
  if (_glView == nullptr) {
    return;  // never initialised: no surface to size
  }
  _glView->setFrameSize(size);
  makeCurrent();
  SetUpProjection(size.width, size.height);
}

void BrisaltoView::startAnimation() noexcept { ScreenSaverView::startAnimation(); }

void BrisaltoView::stopAnimation() noexcept { ScreenSaverView::stopAnimation(); }

void BrisaltoView::drawRect(NSRect rect) noexcept {
  ScreenSaverView::drawRect(rect);
  if (_glView == nullptr) {
    return;
  }
  makeCurrent();
  auto pictureStep = [this](std::uint32_t textureName) { loadPicture(textureName); };
  DrawScene(state(), _tex, PictureStep(pictureStep));
}

void BrisaltoView::animateOneFrame() noexcept {
  AdvanceMesh(state());
  CalculateMeshNormals(state());
  AdvanceSway(state());
  drawRect(NSZeroRect);
}

bool BrisaltoView::hasConfigureSheet() noexcept { return false; }

NSWindow* BrisaltoView::configureSheet() noexcept { return nullptr; }

void BrisaltoView::makeCurrent() noexcept { _glView->openGLContext()->makeCurrentContext(); }

void BrisaltoView::loadPicture(std::uint32_t textureName) noexcept {
  const std::string path = BundledPicturePath(typeid(*this));
  try {
    LoadPicture(path.empty() ? nullptr : path.c_str(), textureName);
  } catch (const std::exception&) {
    // Only an allocation can fail here; the cloth is drawn without the picture.
  }
}
