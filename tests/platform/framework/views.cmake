# The platform's views, saver view, bundles, class registry and window-system
# entry points.
add_executable(platform_view_tests
  view_hierarchy_test.cpp saver_view_test.cpp class_registry_test.cpp bundle_test.cpp)
target_link_libraries(platform_view_tests PRIVATE brisalto_platform brisalto_display GTest::gtest_main)
target_include_directories(platform_view_tests PRIVATE ${PROJECT_SOURCE_DIR})
gtest_discover_tests(platform_view_tests PROPERTIES LABELS platform TIMEOUT 60)

add_executable(platform_gl_view_tests gl_view_test.cpp)
target_link_libraries(platform_gl_view_tests PRIVATE brisalto_platform brisalto_display OpenGL::GL GTest::gtest_main)
target_include_directories(platform_gl_view_tests PRIVATE ${PROJECT_SOURCE_DIR})
gtest_discover_tests(platform_gl_view_tests PROPERTIES LABELS platform TIMEOUT 60)
