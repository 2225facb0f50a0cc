# The foundation: how outside text is shown in a message.
add_executable(platform_foundation_tests outside_text_test.cpp)
target_link_libraries(platform_foundation_tests PRIVATE brisalto_platform GTest::gtest_main)
target_include_directories(platform_foundation_tests PRIVATE ${PROJECT_SOURCE_DIR})
gtest_discover_tests(platform_foundation_tests PROPERTIES LABELS platform TIMEOUT 60)
