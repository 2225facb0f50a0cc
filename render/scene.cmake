# target_sources(brisalto_render PRIVATE ...)
