#include "engine/saver/SaverModule.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <optional>
#include <string_view>

#include "engine/saver/ModuleCheck.h"
#include "platform/framework/bundles/ClassRegistry.h"
#include "platform/framework/bundles/NSBundle.h"
#include "platform/framework/foundation/FileKind.h"
#include "platform/framework/foundation/OutsideText.h"
#include "platform/framework/views/GLBackend.h"
#include "platform/framework/views/ScreenSaverView.h"

#ifndef BRISALTO_INSTALLED_BUNDLE
#define BRISALTO_INSTALLED_BUNDLE "lib/brisalto/Brisalto.saver"
#endif

namespace {

std::string DescriptionFile(const std::string& bundlePath) { return bundlePath + "/Contents/Info"; }

// dlerror's text, without the name it was loaded by when it starts with it:
// the message names the file already. The rest may name other files, escaped.
std::string LoadFailure(const std::string& executable, const std::string& loadedAs) {
  const char* why = dlerror();
  std::string_view text = why != nullptr ? why : "unknown error";
  if (text.starts_with(loadedAs + ": ")) text.remove_prefix(loadedAs.size() + 2);
  return "cannot load " + Quoted(executable) + ": " + Escaped(text);
}

// Stands in for the real backend while the view is made, and keeps why it
// refused a surface: the view's initialiser can only give null.
class ReasonKeepingBackend final : public GLBackend {
 public:
  explicit ReasonKeepingBackend(GLBackend& backend) : _backend(backend) {}

  Result<std::unique_ptr<GLSurface>> createSurface() override {
    Result<std::unique_ptr<GLSurface>> surface = _backend.createSurface();
    if (!surface) _refusal = surface.error();
    return surface;
  }
  [[nodiscard]] const std::optional<Error>& refusal() const { return _refusal; }

 private:
  GLBackend& _backend;
  std::optional<Error> _refusal;
};

}  // namespace

Result<std::unique_ptr<SaverModule>> SaverModule::load(const std::string& bundlePath) {
  std::unique_ptr<SaverModule> host(new SaverModule());
  host->_loadStarted = std::chrono::steady_clock::now();
  const Result<NSBundle> bundle = NSBundle::bundleWithPath(bundlePath);
  if (!bundle) {
    return bundle.error();
  }
  const Result<BundleInfo> description = bundle->info();
  if (!description) {
    return description.error();
  }
  const std::string& executable = description->executablePath;
  // Opened once: the file checked is the file loaded, whatever is renamed
  // into its place meanwhile. Kept open while the module is loaded, as the
  // loader knows it by this descriptor's name (where /proc gives one).
  const auto refused = [&executable](const std::string& why) {
    return Error("cannot load " + Quoted(executable) + ": " + why);
  };
  host->_moduleFile = open(executable.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (host->_moduleFile < 0) return refused(std::strerror(errno));
  if (Result<void> checked = CheckModule(host->_moduleFile); !checked) {
    return refused(checked.error().message());
  }
  const std::string loadedAs = OpenFileName(host->_moduleFile, executable);
  host->_module = dlopen(loadedAs.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (host->_module == nullptr) {
    return Error(LoadFailure(executable, loadedAs));
  }
  host->_className = description->principalClass;
  if (LookUpViewClass(host->_className) == nullptr) {
    return Error(Quoted(DescriptionFile(bundlePath)) + ": principal class " +
                 Quoted(host->_className) + " is not in " + Quoted(executable));
  }
  return host;
}

SaverModule::~SaverModule() {
  destroyView();
  if (_module != nullptr) {
    dlclose(_module);
  }
  if (_moduleFile >= 0) close(_moduleFile);
}

Result<void> SaverModule::createView(GLBackend& backend, NSSize size, bool preview) {
  destroyView();
  const Result<ScreenSaverView*> made = addView(backend, size, preview);
  if (!made) return made.error();
  return {};
}

Result<ScreenSaverView*> SaverModule::addView(GLBackend& backend, NSSize size, bool preview) {
  ReasonKeepingBackend keeping(backend);
  SetGLBackend(&keeping);
  const ViewFactory factory = LookUpViewClass(_className);
  std::unique_ptr<ScreenSaverView> view = factory != nullptr ? factory() : nullptr;
  const bool made =
      view != nullptr && view->initWithFrame(NSRect{{0, 0}, size}, preview) != nullptr;
  if (!made) {
    // A failed initialiser has released whatever it made; the object goes now.
    view.reset();
    SetGLBackend(_views.empty() ? nullptr : &backend);
    const std::optional<Error>& refusal = keeping.refusal();
    return Error(Quoted(_className) + " could not be created (its initialiser failed" +
                 (refusal ? ": " + refusal->message() + ")" : ")"));
  }
  SetGLBackend(&backend);
  _views.push_back(std::move(view));
  return _views.back().get();
}

void SaverModule::removeView(ScreenSaverView* view) {
  const auto found = std::find_if(_views.begin(), _views.end(),
                                  [view](const auto& owned) { return owned.get() == view; });
  if (found == _views.end()) {
    return;
  }
  if ((*found)->isAnimating()) {
    (*found)->stopAnimation();
  }
  _views.erase(found);
  if (_views.empty()) {
    SetGLBackend(nullptr);
  }
}

void SaverModule::destroyView() {
  while (!_views.empty()) {
    removeView(_views.back().get());
  }
}

Result<std::string> DefaultBundlePath() {
  const Error unknown("cannot find the program's own path to locate its bundle");
  char self[PATH_MAX];
  const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
  if (length <= 0) {
    return unknown;
  }
  std::string program(self, static_cast<std::size_t>(length));
  const auto slash = program.rfind('/');
  if (slash == std::string::npos) {
    return unknown;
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
