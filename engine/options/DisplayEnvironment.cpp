/*
 * Reads the display variables into an Environment that borrows getenv's pointers, so the process
 * must not change those variables while it is in use.
 */
#include "engine/options/DisplayEnvironment.h"

#include <sys/stat.h>

#include <cstdlib>
#include <string>

namespace {

bool Set(const char* value) { return value != nullptr && value[0] != '\0'; }

bool DefaultWaylandSocket() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (!Set(runtime)) return false;
  const std::string path = std::string(runtime) + "/wayland-0";
  struct stat status {};
  // A plain file at that path does not count.
  return stat(path.c_str(), &status) == 0 && S_ISSOCK(status.st_mode);
}

}  // namespace

Environment ReadEnvironment() {
  Environment env;
  env.display = std::getenv("DISPLAY");
  env.xscreensaverWindow = std::getenv("XSCREENSAVER_WINDOW");
  env.waylandDisplay = std::getenv("WAYLAND_DISPLAY");
  env.hostOutput = std::getenv("SWAYLOCK_PLUGIN_OUTPUT_NAME");
  // WAYLAND_DISPLAY, when set, spares the socket search.
  env.waylandSocket =
      !Set(env.waylandDisplay) && (Set(std::getenv("WAYLAND_SOCKET")) || DefaultWaylandSocket());
  return env;
}
