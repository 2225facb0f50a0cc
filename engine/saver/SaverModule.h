// The engine's side of the host protocol: loads a saver bundle's shared
// object, creates its principal class, and keeps the order the module relies
// on — backend installed before the view exists, view destroyed before the
// backend goes and before the module is unloaded. main loads it; a runner
// creates the view on its display with ScopedView, or one view per screen
// (each with its own GL surface) with addView.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "platform/framework/foundation/Geometry.h"
#include "platform/framework/foundation/Result.h"

class GLBackend;
class ScreenSaverView;

class SaverModule {
 public:
  // Opens the bundle and loads its shared object; an error naming the file
  // when the bundle cannot be used.
  static Result<std::unique_ptr<SaverModule>> load(const std::string& bundlePath);
  SaverModule(const SaverModule&) = delete;
  SaverModule& operator=(const SaverModule&) = delete;
  ~SaverModule();  // destroys any view, then unloads the module

  // Installs backend and creates the principal class with frame 0, 0, w, h;
  // an error, with the backend's reason when it refused a surface, when the
  // view cannot be made (nothing left installed then).
  Result<void> createView(GLBackend& backend, NSSize size, bool preview);
  // One more view beside those there are, on the same backend (installed
  // while any view lives); an error as createView's when it cannot be made.
  Result<ScreenSaverView*> addView(GLBackend& backend, NSSize size, bool preview);
  // Stops and destroys one view made by addView; the last one to go
  // uninstalls the backend.
  void removeView(ScreenSaverView* view);
  // Stops the animation of every view, destroys them, uninstalls the backend.
  void destroyView();
  // The first view made; only while it exists.
  [[nodiscard]] ScreenSaverView& view() const { return *_views.front(); }
  // When loading began, for the engine's timing summary.
  [[nodiscard]] std::chrono::steady_clock::time_point loadStarted() const { return _loadStarted; }

 private:
  SaverModule() = default;

  std::string _className;
  int _moduleFile = -1;     // the shared object, open while it is loaded
  void* _module = nullptr;  // dlopen handle
  std::vector<std::unique_ptr<ScreenSaverView>> _views;
  std::chrono::steady_clock::time_point _loadStarted;
};

// A view for the life of one display: destroyed (with the backend
// uninstalled) when the scope ends, before the backend itself goes.
class ScopedView {
 public:
  explicit ScopedView(SaverModule& host) : _host(host) {}
  ScopedView(const ScopedView&) = delete;
  ScopedView& operator=(const ScopedView&) = delete;
  ~ScopedView() { _host.destroyView(); }

 private:
  SaverModule& _host;
};

// <directory of this program>/../lib/brisalto/Brisalto.saver (or under the
// installation's libdir), or an error when the program's own path is unknown.
Result<std::string> DefaultBundlePath();
