# The imaging stand-in: file references, the GdkPixbuf picture importer, the
# offscreen image, and the system log.
pkg_check_modules(GIO REQUIRED IMPORTED_TARGET gio-2.0)
target_sources(brisalto_platform PRIVATE FileRef.cpp PictureImporter.cpp PictureDraw.cpp
                                         OffscreenImage.cpp NSLog.cpp)
target_link_libraries(brisalto_platform PRIVATE PkgConfig::GDKPIXBUF PkgConfig::GIO)
