add_executable(picture_bench picture_bench.cpp)
target_link_libraries(picture_bench PRIVATE brisalto_render brisalto_platform brisalto_display benchmark::benchmark)
target_compile_definitions(picture_bench PRIVATE
  BRISALTO_PICTURE="${PROJECT_SOURCE_DIR}/resources/Brisalto.tiff")
