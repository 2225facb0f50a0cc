# The scene renderer on real Mesa llvmpipe through the headless EGL display.
add_executable(render_scene_tests
  scene_state_test.cpp projection_test.cpp draw_pass_test.cpp scene_pixels_test.cpp)
target_link_libraries(render_scene_tests PRIVATE brisalto_render brisalto_test_gl
                      GTest::gtest_main OpenGL::GLU)
target_include_directories(render_scene_tests PRIVATE ${PROJECT_SOURCE_DIR})
# Frames of failed pixel checks are kept here.
target_compile_definitions(render_scene_tests PRIVATE
  BRISALTO_TEST_OUTPUT_DIR="${CMAKE_BINARY_DIR}/test-output/render")
gtest_discover_tests(render_scene_tests PROPERTIES LABELS render TIMEOUT 60)

# Frame 1 of the untextured cloth as a PNG, to look at; a test checks it runs.
add_executable(render_frame_tool render_frame_tool.cpp)
target_link_libraries(render_frame_tool PRIVATE brisalto_render brisalto_test_gl)
target_include_directories(render_frame_tool PRIVATE ${PROJECT_SOURCE_DIR})
add_test(NAME render_frame_tool
  COMMAND render_frame_tool ${CMAKE_BINARY_DIR}/test-output/render/untextured-frame1.png)
set_tests_properties(render_frame_tool PROPERTIES LABELS render TIMEOUT 60
  FIXTURES_REQUIRED render_output_dir)
add_test(NAME render_output_dir
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/test-output/render)
set_tests_properties(render_output_dir PROPERTIES FIXTURES_SETUP render_output_dir)
