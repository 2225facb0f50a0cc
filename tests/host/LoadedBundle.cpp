/*
 * Puts a saver bundle into the test process and hands out views of its principal class. The
 * constructor installs the display, reads the bundle's info and opens its executable; a failure on
 * the way is kept as text, which Ready() reports, so tests ask Ready() before they make a view.
 * The view methods find the class by name in the registry at the time of the call, and StartedView
 * then takes a view through initialising, sizing and starting. The free functions read frames back
 * and make bundle copies.
 */
#include "tests/host/LoadedBundle.h"

#include <dlfcn.h>

#include "platform/framework/bundles/ClassRegistry.h"
#include "platform/framework/bundles/NSBundle.h"
#include "platform/framework/views/GLBackend.h"
#include "platform/framework/views/WindowSystem.h"

namespace fs = std::filesystem;

LoadedBundle::LoadedBundle(const std::string& bundlePath) {
  SetGLBackend(&_display);
  const Result<NSBundle> bundle = NSBundle::bundleWithPath(bundlePath);
  const Result<BundleInfo> description =
      bundle ? bundle->info() : Result<BundleInfo>(bundle.error());
  if (!description) {
    _error = description.error().message();
    return;
  }
  _principalClass = description->principalClass;
  // RTLD_NOW makes an unresolved symbol fail here, where the error can be kept, and not in the
  // middle of a later test.
  _handle = dlopen(description->executablePath.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (_handle == nullptr) {
    _error = dlerror();
  }
}

LoadedBundle::~LoadedBundle() {
  if (_handle != nullptr) {
    dlclose(_handle);
  }
  // The destructor's body runs before _display is destroyed, so the global pointer is cleared
  // while it still points to a live object.
  SetGLBackend(nullptr);
}

testing::AssertionResult LoadedBundle::Ready() const {
  if (_handle == nullptr) {
    return testing::AssertionFailure() << _error;
  }
  if (LookUpViewClass(_principalClass) == nullptr) {
    return testing::AssertionFailure() << "no class " << _principalClass << " registered";
  }
  return testing::AssertionSuccess();
}

std::string LoadedBundle::LoadedFrom() const {
  Dl_info info{};
  ViewFactory factory = LookUpViewClass(_principalClass);
  // dladdr maps the factory's address back to the shared object that contains it.
  if (factory == nullptr || dladdr(reinterpret_cast<void*>(factory), &info) == 0) {
    return {};
  }
  return info.dli_fname;
}

std::unique_ptr<ScreenSaverView> LoadedBundle::NewView() const {
  ViewFactory factory = LookUpViewClass(_principalClass);
  return factory != nullptr ? factory() : nullptr;
}

std::unique_ptr<ScreenSaverView> LoadedBundle::StartedView(NSSize size, bool preview) const {
  std::unique_ptr<ScreenSaverView> view = NewView();
  if (view == nullptr || view->initWithFrame(NSRect{{0, 0}, size}, preview) == nullptr) {
    ADD_FAILURE() << "no view";
    return nullptr;
  }
  WindowSizeChanged(*view, size, 1);
  view->startAnimation();
  return view;
}

RgbaImage ReadFrame(ScreenSaverView& view) {
  RgbaImage image;
  NSOpenGLView* glView = FirstOpenGLSubview(view);
  if (glView == nullptr || glView->openGLContext() == nullptr) {
    ADD_FAILURE() << "no surface to read";
    return image;
  }
  // Several views may be alive, each with its own context, so this one's is made current before
  // its pixels are read.
  glView->openGLContext()->makeCurrentContext();
  if (!glView->openGLContext()->surface().readPixels(image)) {
    ADD_FAILURE() << "cannot read the frame back";
  }
  return image;
}

fs::path CopyBuiltBundle(const fs::path& dir, bool withPicture) {
  fs::path copy = dir / "Brisalto.saver";
  fs::create_directories(dir);
  fs::copy(BRISALTO_BUILD_BUNDLE, copy, fs::copy_options::recursive);
  if (!withPicture) {
    fs::remove(copy / "Contents/Resources/Brisalto.tiff");
  }
  return copy;
}
