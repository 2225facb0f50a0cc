// How long a test waits for the program's first window or first frame: on
// a loaded machine, under the sanitizers, with Mesa compiling its shaders
// for the first time, a start takes its time. A wait ends as soon as the
// window or frame is there.
#pragma once

#include <chrono>

inline constexpr std::chrono::seconds kStartUpLimit{60};

// How long a test gives a stopped program to end: its stop timer ends it
// within a second of the stop, and a loaded machine may take some more to
// let it run; one that ignores the stop runs on well past this.
inline constexpr std::chrono::seconds kStopEndsWithin{10};
