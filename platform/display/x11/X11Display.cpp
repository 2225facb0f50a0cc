// The X11 backend's connection: opening the display with its error handlers
// and a bound on the server's first answer, preparing the target, and
// closing it all again. A lost connection is told by every call after it.
#include "platform/display/x11/X11Display.h"

#include <GL/glx.h>
#include <X11/Xlib.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>

#include "platform/display/GLDriverPin.h"
#include "platform/display/x11/X11State.h"
#include "platform/foundation/OutsideText.h"

// The display's request buffer, for a lost connection; last, as it defines
// min and max as macros.
#include <X11/Xlibint.h>
#undef min
#undef max

namespace {

// Xlib's error handlers are the process's, not a display's; so is what they use.
struct Handlers {
  void (*report)(const Error& error) = nullptr;
  int glxOpcode = -1;      // to name GLX requests without asking the server from a handler
  int glxFirstError = -1;  // GLX's own error codes count from here
  bool trapping = false;
  bool trapped = false;
  bool told = false;  // the trapped error went into a message
  XErrorEvent first{};
  // While a display is open: its connection, and the line a lost one gives,
  // made beforehand for the fault handler, which may not allocate.
  Display* dpy = nullptr;
  int fd = -1;
  std::optional<Error> lost;
  bool lostTold = false;       // a pump has returned the loss: the engine says it
  int inGlLibrary = 0;         // calls of the GL library under way (x11::InGlLibrary)
  Display* watched = nullptr;  // the display that has the exit handler
  struct sigaction previousSegv {};
  struct sigaction previousBus {};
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

// What the GL library's fault with the server gone leaves: the line, unless
// a pump has returned the loss already, and exit code 1. _exit, not exit:
// destructors and atexit handlers would talk to the dead connection again.
[[noreturn]] void EndLost() {
  if (!gHandlers.lostTold) ReportLine(*gHandlers.lost);
  std::fflush(stdout);
  _exit(1);
}

// Xlib's own would print and end the process; the display's exit handler
// below marks the loss instead, and Xlib then returns from the call that
// found it with a failure, as it does from every call after. A loss inside
// XOpenDisplay, before the display has that handler, ends the process here
// with its line, as Xlib's default exit handler would end it without one.
int OnIOError(Display* dpy) {
  if (dpy == gHandlers.watched) return 0;
  ReportLine(Error("lost the connection to display " + Quoted(DisplayString(dpy))));
  std::fflush(stdout);
  _exit(1);
}

// Requests are queued in the display's buffer and never sent once the
// connection is gone, and Xlib (1.8) leaves the buffer as the failed write
// found it, full or handed back to the socket's owner: each request after,
// ours or the GL library's, would then not fit, with a line of Xlib's and a
// null request its caller writes through. Emptied and given its whole size
// again, it holds what the calls after the loss queue (the code here makes
// few once it knows). The GL library, and the libraries it calls, take no
// failure of Xlib's: they read replies that never came. A loss found inside
// one of its calls ends the process as a fault there does.
const xReq kNoRequest{};

void OnConnectionLost(Display* dpy, void* data) {
  auto* state = static_cast<X11Display::State*>(data);
  state->lost = true;
  dpy->bufptr = dpy->buffer;
  if (state->bufferEnd != nullptr) dpy->bufmax = state->bufferEnd;
  dpy->last_req = const_cast<char*>(reinterpret_cast<const char*>(&kNoRequest));
  if (gHandlers.inGlLibrary > 0 && gHandlers.lost) EndLost();
}

// The buffer's end while Xlib holds it: a request queued makes it take it.
void NoteBufferEnd(X11Display::State& x) {
  XNoOp(x.dpy);
  x.bufferEnd = x.dpy->bufmax;
}

// Whether the server has closed its end (it died, or dropped us); asks only
// the kernel, as a signal handler may.
bool ServerGone(int fd) {
  pollfd connection{fd, POLLRDHUP, 0};
  return poll(&connection, 1, 0) == 1 && (connection.revents & (POLLRDHUP | POLLHUP | POLLERR));
}

// The GL library reads the server's replies through a layer of its own and,
// in places, uses the null reply it gets once the server is gone: a fault
// Xlib's handlers never hear of, most likely while the driver starts. A
// fault with the server gone is that, and ends as any lost connection does;
// any other stays the crash it is (the previous handler takes it again).
void OnFault(int signal, siginfo_t*, void*) {
  if (gHandlers.fd >= 0 && gHandlers.lost && ServerGone(gHandlers.fd)) EndLost();
  sigaction(signal, signal == SIGSEGV ? &gHandlers.previousSegv : &gHandlers.previousBus, nullptr);
}

void CatchFaults(Display* dpy) {
  gHandlers.dpy = dpy;
  gHandlers.fd = ConnectionNumber(dpy);
  gHandlers.lost = Error("lost the connection to display " + x11::DisplayName(dpy));
  struct sigaction fault {};
  fault.sa_sigaction = OnFault;
  fault.sa_flags = SA_SIGINFO;
  sigemptyset(&fault.sa_mask);
  sigaction(SIGSEGV, &fault, &gHandlers.previousSegv);
  sigaction(SIGBUS, &fault, &gHandlers.previousBus);
}

void StopCatchingFaults() {
  if (gHandlers.dpy == nullptr) return;
  sigaction(SIGSEGV, &gHandlers.previousSegv, nullptr);
  sigaction(SIGBUS, &gHandlers.previousBus, nullptr);
  gHandlers.dpy = nullptr;
  gHandlers.fd = -1;
}

// XOpenDisplay waits for the server's first answer for ever: a socket that
// accepts and then says nothing (a server stopped, or no server at all)
// would hold the program at start for good. So the answer is given a few
// seconds, by a timer whose signal shuts the connection's socket down: Xlib
// then finds the connection closed and returns as for any refusal. The
// socket is the lowest free descriptor when the open starts (one thread
// here, and the socket is the first thing it opens), and the connection's
// own once it is made.
constexpr int kAnswerSeconds = 5;
volatile sig_atomic_t gConnectingFd = -1;
volatile sig_atomic_t gAnswerLate = 0;

extern "C" void OnAnswerLate(int) {
  gAnswerLate = 1;
  if (gConnectingFd >= 0) shutdown(gConnectingFd, SHUT_RDWR);
}

class AnswerDeadline {
 public:
  AnswerDeadline() {
    const int next = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (next >= 0) close(next);
    gConnectingFd = next;
    gAnswerLate = 0;
    struct sigaction action {};
    action.sa_handler = OnAnswerLate;
    sigemptyset(&action.sa_mask);
    // A real-time signal nothing else here uses (the engine's stop timer has SIGRTMIN).
    _signal = SIGRTMIN + 1;
    if (sigaction(_signal, &action, &_previous) != 0) return;
    sigevent event{};
    event.sigev_notify = SIGEV_SIGNAL;
    event.sigev_signo = _signal;
    if (timer_create(CLOCK_MONOTONIC, &event, &_timer) != 0) {
      sigaction(_signal, &_previous, nullptr);
      return;
    }
    _armed = true;
    itimerspec once{};
    once.it_value.tv_sec = kAnswerSeconds;
    timer_settime(_timer, 0, &once, nullptr);
  }
  AnswerDeadline(const AnswerDeadline&) = delete;
  AnswerDeadline& operator=(const AnswerDeadline&) = delete;
  ~AnswerDeadline() {
    if (_armed) {
      timer_delete(_timer);
      sigaction(_signal, &_previous, nullptr);
    }
    gConnectingFd = -1;
  }

  void connected(Display* dpy) { gConnectingFd = ConnectionNumber(dpy); }
  [[nodiscard]] static bool late() { return gAnswerLate != 0; }

 private:
  int _signal = 0;
  timer_t _timer{};
  bool _armed = false;
  struct sigaction _previous {};
};

std::string NotAnswered(const char* displayName) {
  return "display " + Quoted(XDisplayName(displayName)) + " did not answer within " +
         std::to_string(kAnswerSeconds) + " s";
}

}  // namespace

x11::InGlLibrary::InGlLibrary() { ++gHandlers.inGlLibrary; }

x11::InGlLibrary::~InGlLibrary() { --gHandlers.inGlLibrary; }

Error x11::Lost(Display* dpy) {
  return Error("lost the connection to display " + x11::DisplayName(dpy));
}

Error x11::LostFromPump(Display* dpy) {
  gHandlers.lostTold = true;
  return Lost(dpy);
}

std::string x11::DisplayName(Display* dpy) { return Quoted(DisplayString(dpy)); }

void x11::Report(const Error& error) { ReportLine(error); }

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

X11Display::State::~State() {
  if (dpy == nullptr) return;
  x11::ReleaseTarget(*this);
  StopCatchingFaults();
  XCloseDisplay(dpy);
  gHandlers.watched = nullptr;
  XSetErrorHandler(previousErrors);
  XSetIOErrorHandler(previousIOErrors);
}

Result<std::unique_ptr<X11Display>> X11Display::open(const X11Target& target,
                                                     const char* displayName) {
  auto x = std::make_unique<State>();
  gHandlers.report = target.report;
  gHandlers.lostTold = false;
  x->previousErrors = XSetErrorHandler(OnXError);
  x->previousIOErrors = XSetIOErrorHandler(OnIOError);
  {
    // A round trip besides the setup: a server already gone is found by
    // Xlib, before the GL library starts talking to it.
    AnswerDeadline deadline;
    x->dpy = XOpenDisplay(displayName);
    if (x->dpy != nullptr) {
      deadline.connected(x->dpy);
      NoteBufferEnd(*x);
      XSetIOErrorExitHandler(x->dpy, OnConnectionLost, x.get());
      gHandlers.watched = x->dpy;
      XSync(x->dpy, False);
    }
  }
  if (x->dpy == nullptr) {  // else the state puts them back as it goes
    XSetErrorHandler(x->previousErrors);
    XSetIOErrorHandler(x->previousIOErrors);
  }
  if (AnswerDeadline::late()) return Error(NotAnswered(displayName));
  if (x->dpy == nullptr) return Error("cannot open display " + Quoted(XDisplayName(displayName)));
  if (x->lost) return x11::Lost(x->dpy);
  CatchFaults(x->dpy);
  x->screen = DefaultScreen(x->dpy);
  if (target.beforeDriverLoads) {
    const auto [width, height] = x11::TargetSize(*x, target);
    if (Result<void> prepared = target.beforeDriverLoads(width, height, 1); !prepared) {
      return prepared.error();
    }
  }
  x11::InGlLibrary gl;  // the extension, the configs and the driver they load
  int firstEvent = 0;
  if (!XQueryExtension(x->dpy, "GLX", &gHandlers.glxOpcode, &firstEvent,
                       &gHandlers.glxFirstError) ||
      !glXQueryExtension(x->dpy, nullptr, nullptr)) {
    if (x->lost) return x11::Lost(x->dpy);
    return Error("display " + x11::DisplayName(x->dpy) + " has no OpenGL (GLX)");
  }
  Result<void> prepared = x11::PrepareTarget(*x, target);
  PinLoadedGLDrivers();  // looking for configs has loaded the driver
  XSync(x->dpy, False);  // from here on no change of the target goes unseen
  if (x->lost) return x11::Lost(x->dpy);
  if (!prepared && !(x->gone && target.missingWindowQuits)) return prepared.error();
  return std::unique_ptr<X11Display>(new X11Display(std::move(x)));
}

X11Display::X11Display(std::unique_ptr<State> state) : _x(std::move(state)) {}

X11Display::~X11Display() = default;

// What is drawn: the drawing window's size once there is one.
NSSize X11Display::windowSize() const {
  if (_x->drawable == 0) return {static_cast<float>(_x->width), static_cast<float>(_x->height)};
  return {static_cast<float>(_x->drawWidth), static_cast<float>(_x->drawHeight)};
}

unsigned long X11Display::window() const { return _x->window; }

bool X11Display::ownsWindow() const { return _x->own; }

bool X11Display::shown() const { return !_x->own || (_x->mapped && !_x->obscured); }
