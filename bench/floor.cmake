# Helpers of the bench scripts: the present floor (clear and present through
# the X11 backend at 30 frames a second), a preloadable counter of GLX and
# EGL presents, used on every program bench/bench-process.sh compares, and
# the window bench/bench-hidden.sh covers the screen with.
add_executable(present_floor floor/present_floor.cpp)
target_link_libraries(present_floor PRIVATE brisalto_platform brisalto_display OpenGL::GL)
set_target_properties(present_floor PROPERTIES BUILD_RPATH $<TARGET_FILE_DIR:brisalto_platform>)

add_library(brisalto_swap_counter MODULE floor/swap_counter.cpp)
target_link_libraries(brisalto_swap_counter PRIVATE ${CMAKE_DL_LIBS})
set_target_properties(brisalto_swap_counter PROPERTIES PREFIX "" OUTPUT_NAME swap_counter)

add_executable(cover_window floor/cover_window.cpp)
target_link_libraries(cover_window PRIVATE X11::X11)

# Helper of bench/bench-fast.sh: the headless --fast floor (one frame read
# back and written as PNG files the way brisalto does, with no drawing).
add_executable(write_floor floor/write_floor.cpp)
target_link_libraries(write_floor PRIVATE brisalto_png brisalto_platform brisalto_display OpenGL::GL PNG::PNG
                      Threads::Threads)
set_target_properties(write_floor PROPERTIES BUILD_RPATH $<TARGET_FILE_DIR:brisalto_platform>)

# Helper of scripts/bench-roundtrip.sh: another X client's window for
# brisalto to draw into, and that client's round trips timed.
add_executable(round_trip floor/round_trip.cpp)
target_link_libraries(round_trip PRIVATE X11::X11)
