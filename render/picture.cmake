# The picture texture loader, over the platform's imaging stand-in.
target_sources(brisalto_render PRIVATE PictureLoader.cpp)
target_link_libraries(brisalto_render PUBLIC brisalto_platform)
