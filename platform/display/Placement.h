// Where a backend draws, one type for every backend: the engine's
// own window (full screen or not), the screen saver's place (on X11 the root
// or the window XScreenSaver gives; on Wayland an overlay on every output),
// an existing window someone else made (X11 only), or the background below
// every window (Wayland only).
#pragma once

enum class Placement { kOwnWindow, kScreenSaver, kExistingWindow, kBackground };
