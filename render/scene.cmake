# The scene renderer: scene state, projection and the per-frame draw pass.
target_sources(brisalto_render PRIVATE SceneRenderer.cpp)
