# sources of this piece: target_sources(brisalto_platform PRIVATE ...)
