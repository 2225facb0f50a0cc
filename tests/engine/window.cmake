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

# The own window hidden (unmapped, covered) and shown again: its presents
# counted by the swap counter preloaded into the program, its frames compared
# with the headless mode's.
add_library(engine_swap_counter MODULE ${PROJECT_SOURCE_DIR}/bench/floor/swap_counter.cpp)
target_link_libraries(engine_swap_counter PRIVATE ${CMAKE_DL_LIBS})
set_target_properties(engine_swap_counter PROPERTIES PREFIX "")
add_executable(engine_hidden_window_test hidden_window_test.cpp)
target_link_libraries(engine_hidden_window_test PRIVATE brisalto_overlay brisalto_xvfb_server
                      PNG::PNG X11::X11 GTest::gtest_main)
brisalto_runs_program(engine_hidden_window_test)
target_compile_definitions(engine_hidden_window_test PRIVATE
  BRISALTO_SWAP_COUNTER="$<TARGET_FILE:engine_swap_counter>")
add_dependencies(engine_hidden_window_test engine_swap_counter)
gtest_discover_tests(engine_hidden_window_test DISCOVERY_TIMEOUT 30 PROPERTIES TIMEOUT 180
                     LABELS x11)

# Display servers that stop answering (frozen, or a socket that accepts and
# says nothing or garbage), someone else's window gone in the first
# milliseconds, a stop during seconds of work: on Xvfb, weston, sway and
# sockets of the test's own. libjpeg (which GdkPixbuf's headers bring) writes
# the picture that takes seconds to decode.
find_package(JPEG REQUIRED)
add_executable(engine_display_hang_test display_hang_test.cpp)
target_link_libraries(engine_display_hang_test PRIVATE brisalto_xvfb_server
                      brisalto_wayland_compositor PkgConfig::GDKPIXBUF X11::X11
                      JPEG::JPEG Threads::Threads GTest::gtest_main)
brisalto_runs_program(engine_display_hang_test)
gtest_discover_tests(engine_display_hang_test DISCOVERY_TIMEOUT 30 PROPERTIES TIMEOUT 300
                     LABELS "x11;wayland")
