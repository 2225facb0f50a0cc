# The scene renderer on real Mesa llvmpipe through the headless EGL display.
add_executable(render_scene_tests
  scene_state_test.cpp projection_test.cpp draw_pass_test.cpp scene_pixels_test.cpp)
target_link_libraries(render_scene_tests PRIVATE brisalto_render brisalto_test_gl
                      GTest::gtest_main OpenGL::GLU PNG::PNG)
target_include_directories(render_scene_tests PRIVATE ${PROJECT_SOURCE_DIR})
# Frames of failed pixel checks are kept here; the frame tool is run and its
# file checked against the frame drawn in the test.
target_compile_definitions(render_scene_tests PRIVATE
  BRISALTO_TEST_OUTPUT_DIR="${CMAKE_BINARY_DIR}/test-output/render"
  BRISALTO_FRAME_TOOL="$<TARGET_FILE:render_frame_tool>")
add_dependencies(render_scene_tests render_frame_tool)
gtest_discover_tests(render_scene_tests PROPERTIES LABELS render TIMEOUT 60)

# Frame 1 of the untextured cloth as a PNG, to look at.
add_executable(render_frame_tool render_frame_tool.cpp)
target_link_libraries(render_frame_tool PRIVATE brisalto_render brisalto_test_gl)
target_include_directories(render_frame_tool PRIVATE ${PROJECT_SOURCE_DIR})
