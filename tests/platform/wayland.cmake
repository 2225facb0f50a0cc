# A private headless weston or sway for the Wayland tests (label wayland),
# shared with the engine's: WaylandCompositor.
add_library(brisalto_wayland_compositor STATIC WaylandCompositor.cpp)
target_include_directories(brisalto_wayland_compositor PUBLIC ${PROJECT_SOURCE_DIR})
pkg_check_modules(WAYLAND_CLIENT REQUIRED IMPORTED_TARGET wayland-client)
target_link_libraries(brisalto_wayland_compositor PUBLIC PkgConfig::WAYLAND_CLIENT
                      PkgConfig::GDKPIXBUF)
