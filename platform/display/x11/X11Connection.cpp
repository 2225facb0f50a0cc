// The X11 backend's connections: Xlib's handlers, the connection made
// under the start's deadline, and the error trap.
#include "platform/display/x11/X11Connection.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <poll.h>
#include <sys/syscall.h>

#include <cstdio>
#include <optional>
#include <string>

#include "platform/display/StartDeadline.h"
#include "platform/framework/foundation/OutsideText.h"

namespace {

// Xlib's handlers are the process's, not a display's; so is what they use.
struct Handlers {
  void (*report)(const Error& error) = nullptr;
  int glxOpcode = -1;      // to name GLX requests without asking the server from a handler
  int glxFirstError = -1;  // GLX's own error codes count from here
  bool trapping = false;
  bool trapped = false;
  bool told = false;  // the trapped error went into a message
  XErrorEvent first{};
  bool lostTold = false;  // a caller said the loss already
  // While the GL library starts: the connection, and its lost line made
  // beforehand for the signal handler, which may not allocate.
  volatile sig_atomic_t startingFd = -1;
  std::optional<Error> lostLine;
  std::optional<Error> lateLine;
};
Handlers gHandlers;

void ReportLine(const Error& error) {
  if (gHandlers.report != nullptr) {
    gHandlers.report(error);
  } else {
    std::fprintf(stderr, "%s\n", error.message().c_str());
  }
}

// "X error BadValue (integer parameter out of range for operation) from
// X_GLXCreateNewContext": the request by its name in Xlib's error database
// when it has one. Asks the server nothing, as a handler must not.
std::string Describe(Display* dpy, const XErrorEvent& event) {
  char text[160];
  XGetErrorText(dpy, event.error_code, text, sizeof text);
  const std::string key = event.request_code == gHandlers.glxOpcode
                              ? "GLX." + std::to_string(event.minor_code)
                              : std::to_string(event.request_code);
  char request[80];
  XGetErrorDatabaseText(dpy, "XRequest", key.c_str(), "", request, sizeof request);
  const std::string from = request[0] != '\0' ? request
                                              : "request " + std::to_string(event.request_code) +
                                                    "." + std::to_string(event.minor_code);
  return "X error " + std::string(text) + " from " + from;
}

// GLX's names for a drawable that is not there (glxproto.h), after its first error.
constexpr int kGlxBadDrawable = 2;
constexpr int kGlxBadWindow = 12;

bool DrawableGone(const XErrorEvent& event) {
  if (event.error_code == BadWindow || event.error_code == BadDrawable) return true;
  const int glx = event.error_code - gHandlers.glxFirstError;
  return gHandlers.glxFirstError > 0 && (glx == kGlxBadDrawable || glx == kGlxBadWindow);
}

// Windows that belong to someone else may vanish at any moment; their
// DestroyNotify ends the loop, so the errors in between are expected (the
// GL library's own requests on the drawing window among them).
int OnXError(Display* dpy, XErrorEvent* event) {
  if (gHandlers.trapping) {
    if (!gHandlers.trapped) gHandlers.first = *event;
    gHandlers.trapped = true;
    return 0;
  }
  if (DrawableGone(*event)) return 0;
  ReportLine(Error(Describe(dpy, *event)));
  return 0;
}

// The start's deadline shuts the connection's socket down, so that Xlib
// finds the connection closed wherever it waits (XOpenDisplay's setup, a
// reply inside the GL library), and its handler says why.
std::string NotAnswered(const std::string& quotedName) {
  return "display " + quotedName + " did not answer within " +
         std::to_string(start_deadline::kAnswerSeconds) + " s";
}

// Inside the GL library's start, which would use the missing reply, the
// process ends here; elsewhere in the lost connection's handler.
void EndIfInGlStart() {
  if (gHandlers.startingFd >= 0) {
    if (!gHandlers.lostTold) ReportLine(*gHandlers.lateLine);
    _exit(1);
  }
}

Error LostLine(Display* dpy) {
  const std::string name = x11::DisplayName(dpy);
  return Error(start_deadline::Late() ? NotAnswered(name)
                                      : "lost the connection to display " + name);
}

// Xlib's own handler ends the process too, and so does GLFW's: the GL
// library, and the libraries it calls, go on after a failure of Xlib's as
// if they had the reply. _exit, not exit: destructors and atexit handlers
// would talk to the dead connection again.
int OnIOError(Display* dpy) {
  // The hangup's SIGIO, or the deadline's signal, may come while the line
  // is said, and their handlers would say it again.
  sigset_t all;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, nullptr);
  if (!gHandlers.lostTold) ReportLine(LostLine(dpy));
  std::fflush(stdout);
  _exit(1);
}

// Any readable data raises the signal too; only a hangup ends the process.
extern "C" void OnConnectionSignal(int) {
  const int fd = gHandlers.startingFd;
  pollfd connection{fd, POLLRDHUP, 0};
  if (fd < 0 || poll(&connection, 1, 0) != 1 ||
      (connection.revents & (POLLRDHUP | POLLHUP | POLLERR)) == 0) {
    return;
  }
  if (!gHandlers.lostTold) ReportLine(*gHandlers.lostLine);
  _exit(1);
}

}  // namespace

Result<Display*> x11::Connect(const char* name, void (*report)(const Error& error)) {
  if (name != nullptr && name[0] == '\0') name = nullptr;
  gHandlers.report = report;
  gHandlers.lostTold = false;
  XSetErrorHandler(OnXError);
  XSetIOErrorHandler(OnIOError);
  // The socket is the lowest free descriptor while XOpenDisplay makes it
  // (one thread here, and it is the first thing XOpenDisplay opens).
  const int next = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (next >= 0) close(next);
  start_deadline::Begin(next, EndIfInGlStart);
  Display* dpy = nullptr;
  {
    const start_deadline::Wait wait;
    dpy = XOpenDisplay(name);
  }
  start_deadline::Watch(dpy != nullptr ? ConnectionNumber(dpy) : -1);
  if (start_deadline::Late()) return Error(NotAnswered(Quoted(XDisplayName(name))));
  if (dpy == nullptr) return Error("cannot open display " + Quoted(XDisplayName(name)));
  return dpy;
}

Error x11::Lost(Display* dpy) {
  gHandlers.lostTold = true;
  return LostLine(dpy);
}

std::string x11::DisplayName(Display* dpy) { return Quoted(DisplayString(dpy)); }

void x11::Report(const Error& error) { ReportLine(error); }

x11::GlLibraryStart::GlLibraryStart(Display* dpy)
    : _fd(ConnectionNumber(dpy)), _flags(fcntl(_fd, F_GETFL)) {
  gHandlers.lostLine = Error("lost the connection to display " + DisplayName(dpy));
  gHandlers.lateLine = Error(NotAnswered(DisplayName(dpy)));
  gHandlers.startingFd = _fd;
  struct sigaction action {};
  action.sa_handler = OnConnectionSignal;
  action.sa_flags = SA_RESTART;
  sigfillset(&action.sa_mask);  // nor the deadline's line while it says its own
  sigaction(SIGIO, &action, nullptr);
  // To this thread, the one that reads the connection.
  const f_owner_ex owner{F_OWNER_TID, static_cast<pid_t>(syscall(SYS_gettid))};
  fcntl(_fd, F_SETOWN_EX, &owner);
  fcntl(_fd, F_SETFL, _flags | O_ASYNC);
}

x11::GlLibraryStart::~GlLibraryStart() {
  fcntl(_fd, F_SETFL, _flags);
  gHandlers.startingFd = -1;
}

void x11::NoteGlx(int opcode, int firstError) {
  gHandlers.glxOpcode = opcode;
  gHandlers.glxFirstError = firstError;
}

x11::ErrorTrap::ErrorTrap(Display* dpy) : _dpy(dpy) {
  gHandlers.trapping = true;
  gHandlers.trapped = false;
  gHandlers.told = false;
}

// An error nobody asked for is reported as it would have been untrapped.
x11::ErrorTrap::~ErrorTrap() {
  gHandlers.trapping = false;
  if (gHandlers.trapped && !gHandlers.told) OnXError(_dpy, &gHandlers.first);
}

std::string x11::ErrorTrap::firstError() {
  XSync(_dpy, False);
  gHandlers.told = true;
  return gHandlers.trapped ? Describe(_dpy, gHandlers.first) : std::string();
}
