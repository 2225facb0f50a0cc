add_executable(wave_bench wave_bench.cpp)
target_link_libraries(wave_bench PRIVATE brisalto_wave benchmark::benchmark)
