/*
 * Loads a saver bundle's module, makes a view of its principal class on a display backend, and
 * takes both down again. Loading leaves the module handle and class name in the host; making a
 * view looks that class up and sets the process-wide backend, which stays set while the view
 * lives, so the caller must keep the backend alive until then. Teardown runs the other way: view,
 * backend, module.
 */
#include "engine/SaverHost.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>

#include "platform/bundles/ClassRegistry.h"
#include "platform/bundles/NSBundle.h"
#include "platform/display/GLBackend.h"
#include "platform/views/ScreenSaverView.h"

#ifndef BRISALTO_INSTALLED_BUNDLE
#define BRISALTO_INSTALLED_BUNDLE "lib/brisalto/Brisalto.saver"
#endif

namespace {
std::string DescriptionFile(const std::string& bundlePath) { return bundlePath + "/Contents/Info"; }
}  // namespace

// Each failure returns null with error filled in, and the host's destructor closes the module if
// it was opened by then.
std::unique_ptr<SaverHost> SaverHost::load(const std::string& bundlePath, std::string& error) {
  std::unique_ptr<SaverHost> host(new SaverHost());
  host->_loadStarted = std::chrono::steady_clock::now();
  host->_bundlePath = bundlePath;
  const NSBundle bundle = NSBundle::bundleWithPath(bundlePath);
  if (!bundle.ok()) {
    error = bundle.error().empty() ? bundlePath + ": cannot open bundle" : bundle.error();
    return nullptr;
  }
  const std::string executable = bundle.executablePath();
  host->_module = dlopen(executable.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (host->_module == nullptr) {
    const char* why = dlerror();
    error = "cannot load " + executable + ": " + (why != nullptr ? why : "unknown error");
    return nullptr;
  }
  host->_className = bundle.principalClassName();
  // Looked up here already, so that a wrong class name is reported against the bundle's
  // description and not at the first createView.
  if (LookUpViewClass(host->_className) == nullptr) {
    error = DescriptionFile(bundlePath) + ": principal class \"" + host->_className +
            "\" is not in " + executable;
    return nullptr;
  }
  return host;
}

SaverHost::~SaverHost() {
  // The view's code lives in the module, so the view must be gone before dlclose can unmap it.
  destroyView();
  if (_module != nullptr) {
    dlclose(_module);
  }
}

bool SaverHost::createView(DisplayBackend& backend, NSSize size, bool preview, std::string& error) {
  destroyView();
  SetDisplayBackend(&backend);
  const ViewFactory factory = LookUpViewClass(_className);
  std::unique_ptr<ScreenSaverView> view = factory != nullptr ? factory() : nullptr;
  const bool made =
      view != nullptr && view->initWithFrame(NSRect{{0, 0}, size}, preview) != nullptr;
  if (!made) {
    // A failed initialiser has released whatever it made; the object goes now.
    view.reset();
    // destroyView returns early when there is no view, so a failed attempt has to clear the
    // backend itself.
    SetDisplayBackend(nullptr);
    error = _className + " could not be created (its initialiser failed" +
            (backend.lastError().empty() ? ")" : ": " + backend.lastError() + ")");
    return false;
  }
  _view = std::move(view);
  return true;
}

void SaverHost::destroyView() {
  if (_view == nullptr) {
    return;
  }
  if (_view->isAnimating()) {
    _view->stopAnimation();
  }
  _view.reset();
  SetDisplayBackend(nullptr);
}

std::string DefaultBundlePath() {
  char self[PATH_MAX];
  const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
  if (length <= 0) {
    return {};
  }
  // readlink writes no terminating zero, so length bounds the string; /opt/b/bin/engine then gives
  // /opt/b/bin as here.
  std::string program(self, static_cast<std::size_t>(length));
  const auto slash = program.rfind('/');
  if (slash == std::string::npos) {
    return {};
  }
  const std::string here = program.substr(0, slash);
  // The build tree keeps lib/; an installation may use a multiarch libdir.
  std::string beside = here + "/../lib/brisalto/Brisalto.saver";
  struct stat status {};
  if (stat(beside.c_str(), &status) == 0) {
    return beside;
  }
  return here + "/../" BRISALTO_INSTALLED_BUNDLE;
}
