# The X11 backend against a private Xvfb; XvfbServer is shared with the
# engine's window tests.
add_library(brisalto_xvfb_server STATIC XvfbServer.cpp XRelay.cpp)
target_include_directories(brisalto_xvfb_server PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(brisalto_xvfb_server PUBLIC X11::X11)

add_executable(x11_display_test X11BackendTest.cpp)
target_link_libraries(x11_display_test PRIVATE brisalto_platform brisalto_display brisalto_xvfb_server OpenGL::GL
                      OpenGL::GLX X11::X11 GTest::gtest_main)
gtest_discover_tests(x11_display_test DISCOVERY_TIMEOUT 30 PROPERTIES TIMEOUT 60 LABELS x11)
