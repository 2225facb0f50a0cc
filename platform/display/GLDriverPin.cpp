/*
 * Walks the shared objects loaded now and reopens the DRI drivers among them, so that they cannot
 * be unloaded.
 */
#include "platform/display/GLDriverPin.h"

#include <dlfcn.h>
#include <link.h>

#include <cstddef>
#include <string_view>

void PinLoadedGLDrivers() {
  dl_iterate_phdr(
      [](dl_phdr_info* info, std::size_t, void*) {
        const std::string_view name = info->dlpi_name != nullptr ? info->dlpi_name : "";
        if (name.ends_with("_dri.so")) {
          // RTLD_NOLOAD loads nothing new: it only finds the mapped library and adds
          // RTLD_NODELETE.
          dlopen(name.data(), RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
        }
        return 0;
      },
      nullptr);
}
