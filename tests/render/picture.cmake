# The picture loader on real Mesa with real files; the probe against a GL
# whose proxy query refuses sizes above a limit (its own executable, since
# that wraps two GL entry points for everything linked into it).
add_executable(render_picture_tests picture_loader_test.cpp textured_cloth_test.cpp)
target_link_libraries(render_picture_tests PRIVATE brisalto_render brisalto_test_gl
                      brisalto_test_pictures GTest::gtest_main)
# The frame's PNG is left in the build tree to be looked at.
target_compile_definitions(render_picture_tests PRIVATE
  BRISALTO_PICTURE="${PROJECT_SOURCE_DIR}/resources/Brisalto.tiff"
  BRISALTO_FRAME_PNG="${CMAKE_CURRENT_BINARY_DIR}/textured_cloth_frame1.png")
gtest_discover_tests(render_picture_tests PROPERTIES LABELS render TIMEOUT 120)

add_executable(render_picture_probe_tests picture_probe_test.cpp ProxyLimit.cpp)
target_link_libraries(render_picture_probe_tests PRIVATE brisalto_render brisalto_test_gl
                      brisalto_test_pictures GTest::gtest_main ${CMAKE_DL_LIBS})
target_compile_definitions(render_picture_probe_tests PRIVATE
  BRISALTO_PICTURE="${PROJECT_SOURCE_DIR}/resources/Brisalto.tiff")
gtest_discover_tests(render_picture_probe_tests PROPERTIES LABELS render TIMEOUT 60)
