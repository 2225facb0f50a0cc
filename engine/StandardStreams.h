// Descriptors 0, 1 and 2 as every later open expects them: a program started
// with standard output or error closed would otherwise hand those numbers to
// the next file it opens (the stop-signal pipe, a frame) and write its lines
// into it. main calls this first, before anything opens a file.
#pragma once

// Opens /dev/null on each of 0, 1 and 2 that is closed. False when one of
// them cannot be had; there is then no dependable place to say so.
bool OpenStandardStreams();
