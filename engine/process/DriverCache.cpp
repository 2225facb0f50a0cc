#include "engine/process/DriverCache.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>

namespace {

struct FreeResolved {
  void operator()(char* path) const { std::free(path); }
};

bool RootsAlone(const std::string& path) {
  struct stat info {};
  return lstat(path.c_str(), &info) == 0 && info.st_uid == 0 &&
         (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// Every folder of path's real path, from "/" down, is root's and writable by
// root alone: no one else can put a link or a folder of their own there.
bool OnlyRootChanges(const char* path) {
  const std::unique_ptr<char, FreeResolved> real(realpath(path, nullptr));
  if (real == nullptr) return false;
  const std::string folder = real.get();
  for (std::size_t end = 0; end != std::string::npos; end = folder.find('/', end + 1)) {
    if (!RootsAlone(end == 0 ? "/" : folder.substr(0, end))) return false;
  }
  return RootsAlone(folder);
}

bool IsSet(const char* name) { return std::getenv(name) != nullptr; }

}  // namespace

void KeepDriverCacheOutOfOthersFolders() {
  if (geteuid() != 0) return;
  for (const char* name : {"MESA_SHADER_CACHE_DIR", "MESA_SHADER_CACHE_DISABLE",
                           "MESA_GLSL_CACHE_DIR", "MESA_GLSL_CACHE_DISABLE"}) {
    if (IsSet(name)) return;
  }
  // Without it, Mesa uses root's own home from the password file.
  const char* cache = std::getenv("XDG_CACHE_HOME");
  if (cache == nullptr || OnlyRootChanges(cache)) return;
  (void)setenv("MESA_SHADER_CACHE_DISABLE", "true", 0);
}
