# Helpers of scripts/bench-process.sh: the present floor (clear and present
# through the X11 backend at 30 frames a second) and a preloadable counter of
# GLX presents, used on every program that script compares.
add_executable(present_floor floor/present_floor.cpp)
target_link_libraries(present_floor PRIVATE brisalto_platform OpenGL::GL)
set_target_properties(present_floor PROPERTIES BUILD_RPATH $<TARGET_FILE_DIR:brisalto_platform>)

add_library(brisalto_swap_counter MODULE floor/swap_counter.cpp)
target_link_libraries(brisalto_swap_counter PRIVATE ${CMAKE_DL_LIBS})
set_target_properties(brisalto_swap_counter PROPERTIES PREFIX "" OUTPUT_NAME swap_counter)
