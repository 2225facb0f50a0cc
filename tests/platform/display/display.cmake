# The headless EGL display on real Mesa.
add_executable(platform_display_tests headless_backend_test.cpp)
target_link_libraries(platform_display_tests PRIVATE brisalto_platform brisalto_display GTest::gtest_main
                      OpenGL::GL)
target_include_directories(platform_display_tests PRIVATE ${PROJECT_SOURCE_DIR})
gtest_discover_tests(platform_display_tests PROPERTIES LABELS platform TIMEOUT 60)

# glvnd finds no EGL vendor here, as on a machine without Mesa's EGL.
add_executable(platform_headless_unavailable_tests headless_unavailable_test.cpp)
target_link_libraries(platform_headless_unavailable_tests PRIVATE brisalto_platform brisalto_display
                      GTest::gtest_main)
target_include_directories(platform_headless_unavailable_tests PRIVATE ${PROJECT_SOURCE_DIR})
gtest_discover_tests(platform_headless_unavailable_tests PROPERTIES LABELS platform TIMEOUT 60
  ENVIRONMENT "__EGL_VENDOR_LIBRARY_FILENAMES=${CMAKE_CURRENT_BINARY_DIR}/no-such-vendor.json")
