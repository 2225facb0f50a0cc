# The program on private headless Wayland compositors: weston, and sway as an
# ordinary user; screenshots go to <build>/screenshots.
add_executable(engine_wayland_test wayland_test.cpp)
target_link_libraries(engine_wayland_test PRIVATE brisalto_png brisalto_wayland_compositor
                      brisalto_test_flag GTest::gtest_main)
brisalto_runs_program(engine_wayland_test)
target_compile_definitions(engine_wayland_test PRIVATE
  BRISALTO_SCREENSHOT_DIR="${CMAKE_BINARY_DIR}/screenshots")
gtest_discover_tests(engine_wayland_test DISCOVERY_TIMEOUT 30 PROPERTIES TIMEOUT 120 LABELS wayland)
