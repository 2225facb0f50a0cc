// Keeps the shared objects a display backend loads (the GL driver) loaded
// until the process exits. Mesa unloads its driver when the last display is
// terminated; the engine is about to exit then, and the driver's live
// allocations would show up to LeakSanitizer as leaks of an unknown module.
// SaverHost takes a snapshot before a view first makes its GL context.
#pragma once

#include <string>
#include <vector>

class ResidentLibraries {
 public:
  ResidentLibraries();  // remembers what is loaded now
  // Marks every shared object loaded since then as never to be unloaded.
  void pinNewlyLoaded() const;

 private:
  std::vector<std::string> _before;
};
