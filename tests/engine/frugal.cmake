# The engine's frugal choices: the driver's thread rule directly, every
# thread count's pixels, and the real program's llvmpipe threads (x11 label:
# one case runs a window) and the --fps summary.
add_executable(engine_frugal_test frugal_test.cpp)
target_link_libraries(engine_frugal_test PRIVATE brisalto_engine_core GTest::gtest_main)
target_include_directories(engine_frugal_test PRIVATE ${PROJECT_SOURCE_DIR})
gtest_discover_tests(engine_frugal_test PROPERTIES TIMEOUT 60)

add_executable(engine_driver_pixels_test driver_pixels_test.cpp)
target_link_libraries(engine_driver_pixels_test PRIVATE PNG::PNG GTest::gtest_main)
brisalto_runs_program(engine_driver_pixels_test)
gtest_discover_tests(engine_driver_pixels_test PROPERTIES TIMEOUT 300)

add_executable(engine_frugal_run_test frugal_run_test.cpp)
target_link_libraries(engine_frugal_run_test PRIVATE brisalto_engine_core brisalto_xvfb_server
                      brisalto_test_gl GTest::gtest_main)
brisalto_runs_program(engine_frugal_run_test)
gtest_discover_tests(engine_frugal_run_test DISCOVERY_TIMEOUT 30 PROPERTIES TIMEOUT 300 LABELS x11)
