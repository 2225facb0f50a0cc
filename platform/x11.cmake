# The X11 display backend: GLX contexts on X windows.
target_sources(brisalto_platform PRIVATE X11Display.cpp)
target_link_libraries(brisalto_platform PRIVATE OpenGL::GLX X11::X11)
