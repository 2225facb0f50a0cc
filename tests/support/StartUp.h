// How long a test waits for the program's first window or first frame: on
// a loaded machine, under the sanitizers, with Mesa compiling its shaders
// for the first time, a start takes its time. A wait ends as soon as the
// window or frame is there.
#pragma once

#include <chrono>

inline constexpr std::chrono::seconds kStartUpLimit{60};
