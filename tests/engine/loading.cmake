# What the program loads and leaves: the build tree's library search lists,
# libraries planted in the current directory, broken modules, files a killed
# run left, and its messages with hostile text (hostile_files_test.cpp).
add_test(NAME engine_library_paths
         COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/library_paths_test.sh ${PROJECT_BINARY_DIR})
set_tests_properties(engine_library_paths PROPERTIES TIMEOUT 60 LABELS engine)

add_library(engine_planted_library SHARED planted_library.c)
add_test(NAME engine_planted_library
         COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/planted_library_test.sh $<TARGET_FILE:brisalto>
                 $<TARGET_FILE:engine_planted_library>)
set_tests_properties(engine_planted_library PROPERTIES TIMEOUT 60 LABELS engine)

add_executable(engine_hostile_files_test hostile_files_test.cpp)
target_link_libraries(engine_hostile_files_test PRIVATE PkgConfig::GDKPIXBUF GTest::gtest_main)
brisalto_runs_program(engine_hostile_files_test)
brisalto_engine_tests(engine_hostile_files_test 120 engine)
