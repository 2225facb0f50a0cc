// How long a test waits for the program's first window or first frame.
// A start with no cached driver settings for its frame size measures them
// first, for up to 20 s, and a start beside it at the same size waits as
// long for that answer; on a loaded machine, under the sanitizers, both
// take their time. A wait ends as soon as the window or frame is there.
#pragma once

#include <chrono>

inline constexpr std::chrono::seconds kStartUpLimit{60};
