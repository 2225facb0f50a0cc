#include "platform/framework/bundles/ClassRegistry.h"

#include <array>

namespace {

struct ClassEntry {
  // Owned by the registering module, which removes the entry before it is unloaded.
  const char* name = nullptr;
  ViewFactory factory = nullptr;
};

// A handful of modules at most; trivially destructible, so nothing of it runs at exit.
std::array<ClassEntry, 16> gClasses{};

ClassEntry* Find(std::string_view name) {
  for (ClassEntry& entry : gClasses) {
    if (entry.name != nullptr && name == entry.name) {
      return &entry;
    }
  }
  return nullptr;
}

ClassEntry* FreeEntry() {
  for (ClassEntry& entry : gClasses) {
    if (entry.name == nullptr) {
      return &entry;
    }
  }
  return nullptr;
}

}  // namespace

// A second class of the same name replaces the first, as the last loaded wins.
void RegisterViewClass(const char* name, ViewFactory factory) {
  if (name == nullptr || factory == nullptr) {
    return;
  }
  ClassEntry* entry = Find(name);
  if (entry == nullptr) {
    entry = FreeEntry();
  }
  if (entry != nullptr) {
    *entry = ClassEntry{name, factory};
  }
}

void UnregisterViewClass(const char* name) {
  if (name == nullptr) {
    return;
  }
  if (ClassEntry* entry = Find(name)) {
    *entry = ClassEntry{};
  }
}

ViewFactory LookUpViewClass(std::string_view name) {
  const ClassEntry* entry = Find(name);
  return entry != nullptr ? entry->factory : nullptr;
}
