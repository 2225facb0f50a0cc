// Classes looked up by name, as a runtime does: a loaded module registers its
// view classes when it is loaded and removes them before it is unloaded; the
// engine creates the principal class named in the bundle's description.
#pragma once

#include <memory>
#include <string_view>

class ScreenSaverView;

using ViewFactory = std::unique_ptr<ScreenSaverView> (*)();

void RegisterViewClass(const char* name, ViewFactory factory);
void UnregisterViewClass(const char* name);
// Null when no class of that name is registered.
ViewFactory LookUpViewClass(std::string_view name);
