// The file descriptors the program starts with. Descriptors 0, 1 and 2 must
// be open before anything else opens a file: a program started with standard
// output or error closed would otherwise hand those numbers to the next file
// it opens (the stop-signal pipe, a frame) and write its lines into it. And
// enough must be free for a run: the GL driver, the X connection and the
// frames being written each take some, and a driver that finds none fails in
// ways that do not say so. main calls both first, in this order.
#pragma once

#include "platform/framework/foundation/Result.h"

// Opens /dev/null on each of 0, 1 and 2 that is closed. False when one of
// them cannot be had; there is then no dependable place to say so.
bool OpenStandardStreams();

// Whether standard output was closed when OpenStandardStreams found it so:
// text asked for there (the help, the version) cannot reach its reader.
bool StandardOutputWasClosed();

// An error saying so when fewer descriptors are free than a run may need.
Result<void> CheckFreeDescriptors();
