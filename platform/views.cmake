# Views, saver view, bundles, class registry, lock and the window-system entry points.
target_sources(brisalto_platform PRIVATE
  NSView.cpp
  NSOpenGLView.cpp
  ScreenSaverView.cpp
  WindowSystem.cpp
  ClassRegistry.cpp
  NSBundle.cpp
  NSLock.cpp)
target_link_libraries(brisalto_platform PRIVATE PkgConfig::GLIB ${CMAKE_DL_LIBS})
