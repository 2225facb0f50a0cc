// An X connection as this backend keeps one, shared by the display and the
// image canvas (both made on the engine's one thread, one at a time): Xlib's
// error handlers, which are the process's, the one deadline of a start, and
// the errors its requests give.
#pragma once

#include <X11/Xlib.h>

#include <string>

#include "platform/framework/foundation/Result.h"

namespace x11 {

// Connects to name (null or empty: $DISPLAY) with the process's handlers:
// an X error nobody asked about is said through report (null: standard
// error) and goes on; a lost connection ends the process, as Xlib's own
// handler would, with one line through report and exit code 1 (the GL
// library cannot go on without the replies it waits for). Begins the
// start's deadline on the connection (StartDeadline.h): past it, the call
// waiting ends in that handler saying the display did not answer, or, in
// the GL library's start, the process ends with that line. An error naming
// the display when it cannot connect, or when it did not answer in time.
Result<Display*> Connect(const char* name, void (*report)(const Error& error));

// What a connection that is gone says: "lost the connection to display ':1'",
// or, gone because the start's deadline ran out, that it did not answer.
// Asked for a loss the caller says itself, the handler then says nothing more.
Error Lost(Display* dpy);
// The display's name as a message shows it, quoted.
std::string DisplayName(Display* dpy);
// A line through the report the connection was made with.
void Report(const Error& error);

// While one lives, the server closing the connection ends the process at
// once, with the lost connection's line and exit code 1, as the kernel
// tells it (SIGIO): the GL library's start reads the server's replies on
// its own and uses a missing one, which a server gone by then leaves it,
// before Xlib's handler hears of the loss.
class GlLibraryStart {
 public:
  explicit GlLibraryStart(Display* dpy);
  GlLibraryStart(const GlLibraryStart&) = delete;
  GlLibraryStart& operator=(const GlLibraryStart&) = delete;
  ~GlLibraryStart();

 private:
  int _fd;
  int _flags;
};

// While one lives, X errors are kept instead of reported, so the call it
// guards can say which error made it fail; one not asked for is reported
// when the trap goes. One at a time.
class ErrorTrap {
 public:
  explicit ErrorTrap(Display* dpy);
  ErrorTrap(const ErrorTrap&) = delete;
  ErrorTrap& operator=(const ErrorTrap&) = delete;
  ~ErrorTrap();

  // After a round trip: the first error since the trap was set, as
  // "X error BadValue (...) from X_GLXCreateNewContext", or empty.
  std::string firstError();

 private:
  Display* _dpy;
};

// GLX's request and error codes, for naming its errors without asking the
// server from a handler: set once the extension is known.
void NoteGlx(int opcode, int firstError);

}  // namespace x11
