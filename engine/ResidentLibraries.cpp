#include "engine/ResidentLibraries.h"

#include <dlfcn.h>
#include <link.h>

#include <algorithm>

namespace {

std::vector<std::string> LoadedObjects() {
  std::vector<std::string> names;
  dl_iterate_phdr(
      [](dl_phdr_info* info, std::size_t, void* data) {
        if (info->dlpi_name != nullptr && info->dlpi_name[0] != '\0') {
          static_cast<std::vector<std::string>*>(data)->emplace_back(info->dlpi_name);
        }
        return 0;
      },
      &names);
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

ResidentLibraries::ResidentLibraries() : _before(LoadedObjects()) {}

void ResidentLibraries::pinNewlyLoaded() const {
  for (const std::string& name : LoadedObjects()) {
    if (std::binary_search(_before.begin(), _before.end(), name)) {
      continue;
    }
    // NOLOAD only takes one more reference on what is there; NODELETE makes
    // it stay. The reference itself is never given back, on purpose.
    dlopen(name.c_str(), RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
  }
}
