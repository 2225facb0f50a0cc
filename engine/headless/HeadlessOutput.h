// Where headless frames go, made ready before any frame is rendered: the
// output directory (with its parents), cleared of the stand-ins a killed
// run left (NewFile.h), checked to take a file and, for a FILE.png, that the
// name is no directory; the frames of an earlier run found there. Made by
// the write sink as it is made; the names are FrameNames.h's.
#pragma once

#include "engine/headless/FrameNames.h"
#include "platform/framework/foundation/Result.h"

struct Options;

// Where the frames go, or why they cannot be written there.
Result<HeadlessOutput> PrepareHeadlessOutput(const Options& options);
