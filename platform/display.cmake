# GL backends: headless EGL, X11; PNG writing.
target_sources(brisalto_platform PRIVATE GLBackend.cpp GLDriverPin.cpp HeadlessDisplay.cpp PngWriter.cpp)
target_link_libraries(brisalto_platform PRIVATE OpenGL::EGL OpenGL::GL PNG::PNG ${CMAKE_DL_LIBS})
include(x11.cmake)
