// The EGL library's own round trips on the connection (eglInitialize asks
// the compositor for its globals, on a queue of its own) wait for the
// answer for ever. A timer whose signal shuts the connection's socket down
// at the deadline ends every wait on it at once: the library's read then
// finds the connection closed and its call fails, as for any lost
// connection, and the caller knows it came from the deadline.
#include <signal.h>
#include <sys/socket.h>
#include <time.h>

#include "platform/display/wayland/WaylandState.h"

namespace wayland {
namespace {

volatile sig_atomic_t gConnectionFd = -1;
volatile sig_atomic_t gLate = 0;

extern "C" void OnLate(int /*signal*/) {
  gLate = 1;
  if (gConnectionFd >= 0) shutdown(gConnectionFd, SHUT_RDWR);
}

// A real-time signal nothing else here uses (the engine's stop timer has
// SIGRTMIN; the X11 backend's deadline, never armed beside this one, has
// this one too).
int DeadlineSignal() { return SIGRTMIN + 1; }

}  // namespace

LibraryDeadline::LibraryDeadline(wl_display* display, int seconds) {
  gConnectionFd = wl_display_get_fd(display);
  gLate = 0;
  struct sigaction action {};
  action.sa_handler = OnLate;
  sigemptyset(&action.sa_mask);
  if (sigaction(DeadlineSignal(), &action, &_previous) != 0) return;
  sigevent event{};
  event.sigev_notify = SIGEV_SIGNAL;
  event.sigev_signo = DeadlineSignal();
  if (timer_create(CLOCK_MONOTONIC, &event, &_timer) != 0) {
    sigaction(DeadlineSignal(), &_previous, nullptr);
    return;
  }
  _armed = true;
  itimerspec once{};
  once.it_value.tv_sec = seconds;
  timer_settime(_timer, 0, &once, nullptr);
}

LibraryDeadline::~LibraryDeadline() {
  if (_armed) {
    timer_delete(_timer);
    sigaction(DeadlineSignal(), &_previous, nullptr);
  }
  gConnectionFd = -1;
}

bool LibraryDeadline::late() { return gLate != 0; }

}  // namespace wayland
