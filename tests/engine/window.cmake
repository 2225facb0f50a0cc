# The program in its display modes on a private Xvfb; screenshots of the own
# window and of a --window-id window go to <build>/screenshots.
add_executable(engine_window_test window_test.cpp)
target_link_libraries(engine_window_test PRIVATE brisalto_platform brisalto_png brisalto_overlay
                      brisalto_xvfb_server brisalto_test_flag
                      PkgConfig::GDKPIXBUF X11::X11 GTest::gtest_main)
brisalto_runs_program(engine_window_test)
target_compile_definitions(engine_window_test PRIVATE
  BRISALTO_SCREENSHOT_DIR="${CMAKE_BINARY_DIR}/screenshots")
gtest_discover_tests(engine_window_test DISCOVERY_TIMEOUT 30 PROPERTIES TIMEOUT 120 LABELS x11)

# Faults a window run meets: its X server dying at any moment of start-up,
# windows it cannot draw into or that grow past the driver, few descriptors.
add_executable(engine_window_fault_test window_fault_test.cpp)
target_link_libraries(engine_window_fault_test PRIVATE brisalto_xvfb_server PkgConfig::GDKPIXBUF
                      X11::X11 GTest::gtest_main)
brisalto_runs_program(engine_window_fault_test)
gtest_discover_tests(engine_window_fault_test DISCOVERY_TIMEOUT 30 PROPERTIES TIMEOUT 300
                     LABELS x11)
