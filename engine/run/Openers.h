// Each backend's opening, a row per BackendId of the options' table (the
// parser's half: names, what each draws on, how the environment offers it):
// the display it opens for the options, handed its own block of them whole,
// with the driver prepared in the one hook every backend calls before its GL
// driver loads, and the sink its frames go to. The frame loop opens the row
// the options chose.
#pragma once

#include <memory>

#include "engine/options/CommandLine.h"
#include "engine/run/FrameSink.h"
#include "platform/display/Backend.h"

struct Opener {
  BackendId id;
  // Where the frames go: presented, or written; an error when not there.
  Result<std::unique_ptr<FrameSink>> (*sink)(const Options& options);
  Result<std::unique_ptr<Backend>> (*open)(const CommandLine& options,
                                           const BeforeDriverLoads& prepare);
};

// The row of a backend the options chose (never Automatic).
const Opener& OpenerOf(BackendId id);

// The hook: llvmpipe's threads for the size drawn (unless --fast or the
// user set them), fitted beside the loop's and the sink's threads to a limit
// on processes, then the run fitted to the address-space limit at that size.
BeforeDriverLoads PrepareDriver(const Options& options, const FrameSink& sink);
