# The headless EGL display and the PNG writer, on real Mesa and libpng.
add_executable(platform_display_tests headless_display_test.cpp png_writer_test.cpp)
target_link_libraries(platform_display_tests PRIVATE brisalto_platform GTest::gtest_main
                      OpenGL::GL PNG::PNG)
target_include_directories(platform_display_tests PRIVATE ${PROJECT_SOURCE_DIR})
gtest_discover_tests(platform_display_tests PROPERTIES LABELS platform TIMEOUT 60)

# glvnd finds no EGL vendor here, as on a machine without Mesa's EGL.
add_executable(platform_headless_unavailable_tests headless_unavailable_test.cpp)
target_link_libraries(platform_headless_unavailable_tests PRIVATE brisalto_platform
                      GTest::gtest_main)
target_include_directories(platform_headless_unavailable_tests PRIVATE ${PROJECT_SOURCE_DIR})
gtest_discover_tests(platform_headless_unavailable_tests PROPERTIES LABELS platform TIMEOUT 60
  ENVIRONMENT "__EGL_VENDOR_LIBRARY_FILENAMES=${CMAKE_CURRENT_BINARY_DIR}/no-such-vendor.json")
