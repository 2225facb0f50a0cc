add_executable(render_bench render_bench.cpp)
target_link_libraries(render_bench PRIVATE brisalto_render brisalto_platform brisalto_display brisalto_png
                      brisalto_overlay
                      benchmark::benchmark)
