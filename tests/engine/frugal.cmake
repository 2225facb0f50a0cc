# The engine's frugal defaults: thread count and pacing summary directly,
# and the real program's llvmpipe threads and --fps summary (x11 label).
add_executable(engine_frugal_test frugal_test.cpp)
target_link_libraries(engine_frugal_test PRIVATE brisalto_engine_core GTest::gtest_main)
gtest_discover_tests(engine_frugal_test PROPERTIES TIMEOUT 30)

add_executable(engine_frugal_run_test frugal_run_test.cpp)
target_link_libraries(engine_frugal_run_test PRIVATE brisalto_xvfb_server GTest::gtest_main)
brisalto_runs_program(engine_frugal_run_test)
gtest_discover_tests(engine_frugal_run_test DISCOVERY_TIMEOUT 30 PROPERTIES TIMEOUT 120 LABELS x11)
