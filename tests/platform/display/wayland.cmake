# A private headless weston or sway for the Wayland tests (label wayland),
# shared with the engine's: WaylandCompositor, and a relay in front of one
# that freezes or takes an output away: WaylandRelay.
add_library(brisalto_wayland_compositor STATIC WaylandCompositor.cpp WaylandRelay.cpp)
target_include_directories(brisalto_wayland_compositor PUBLIC ${PROJECT_SOURCE_DIR})
pkg_check_modules(WAYLAND_CLIENT REQUIRED IMPORTED_TARGET wayland-client)
target_link_libraries(brisalto_wayland_compositor PUBLIC PkgConfig::WAYLAND_CLIENT
                      PkgConfig::GDKPIXBUF Threads::Threads)

# The backend in the test's process, with the module loaded for real.
add_executable(wayland_display_test WaylandBackendTest.cpp ${PROJECT_SOURCE_DIR}/tests/host/LoadedBundle.cpp)
target_link_libraries(wayland_display_test PRIVATE brisalto_platform brisalto_display brisalto_wayland_compositor
                      ${CMAKE_DL_LIBS} GTest::gtest_main)
target_compile_definitions(wayland_display_test PRIVATE BRISALTO_BUILD_BUNDLE="${BRISALTO_BUILD_BUNDLE}")
add_dependencies(wayland_display_test brisalto_bundle)
if(BRISALTO_SANITIZE)
  target_compile_options(wayland_display_test PRIVATE -fno-sanitize=vptr)
endif()
gtest_discover_tests(wayland_display_test DISCOVERY_TIMEOUT 30 PROPERTIES TIMEOUT 60 LABELS wayland)
