# GL backends: headless EGL, X11; PNG writing.
target_sources(brisalto_platform PRIVATE GLBackend.cpp)
include(x11.cmake)
