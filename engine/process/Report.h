// The engine's lines on standard error. Each starts with the program's name,
// "brisalto: ", added here and nowhere else: the errors of the platform and
// of the engine's own parts say only what failed and why. main, the runners,
// their summaries and the display backend's reports all print through it.
#pragma once

#include <cstdio>

#include "platform/framework/foundation/Result.h"

// One line, "brisalto: " and the formatted text, in one write; allocates
// nothing, so the frame loop may report. A line beyond 4 KB is cut.
[[gnu::format(printf, 2, 3)]] void ReportTo(std::FILE* out, const char* format, ...);
[[gnu::format(printf, 1, 2)]] void Report(const char* format, ...);
// The error's message as one line on standard error.
void ReportError(const Error& error);
// The progress line on a terminal: back to the line's start, no newline;
// ClearProgress wipes it before the next line.
[[gnu::format(printf, 1, 2)]] void ReportProgress(const char* format, ...);
void ClearProgress();
