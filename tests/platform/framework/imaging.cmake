# The imaging stand-in and the system log, on real files through GdkPixbuf.
# The picture files helper is shared with the picture loader's tests.
add_library(brisalto_test_pictures STATIC PictureFiles.cpp)
target_include_directories(brisalto_test_pictures PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(brisalto_test_pictures PRIVATE PkgConfig::GDKPIXBUF PNG::PNG)

add_executable(platform_imaging_tests imaging_test.cpp nslog_test.cpp)
target_link_libraries(platform_imaging_tests PRIVATE brisalto_platform brisalto_display brisalto_test_pictures
                      GTest::gtest_main)
gtest_discover_tests(platform_imaging_tests PROPERTIES LABELS platform TIMEOUT 60)
add_dependencies(platform_imaging_tests brisalto_paint_flag)
target_compile_definitions(platform_imaging_tests PRIVATE
  BRISALTO_PICTURE="${PROJECT_SOURCE_DIR}/resources/Brisalto.tiff"
  BRISALTO_PAINT_FLAG="$<TARGET_FILE:brisalto_paint_flag>")
