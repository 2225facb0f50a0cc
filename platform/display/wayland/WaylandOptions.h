// What the user (or a host) asks of the Wayland backend alone: plain data,
// no native type. The engine's parser fills it and the backend's opening
// hands it whole to WaylandBackend in the target.
#pragma once

#include <string>

struct WaylandOptions {
  std::string onlyOutput;  // kBackground: the one output (by name) to draw on; empty: every one
};
