#include "platform/display/StartDeadline.h"

#include <signal.h>
#include <sys/socket.h>
#include <time.h>

namespace start_deadline {
namespace {

volatile sig_atomic_t gConnectionFd = -1;
volatile sig_atomic_t gLate = 0;
void (*volatile gOnLate)() = nullptr;

extern "C" void OnDeadline(int /*signal*/) {
  gLate = 1;
  if (gOnLate != nullptr) gOnLate();
  if (gConnectionFd >= 0) shutdown(gConnectionFd, SHUT_RDWR);
}

struct Budget {
  bool made = false;
  bool over = false;
  int waits = 0;
  timer_t timer{};
  timespec left{kAnswerSeconds, 0};
};
Budget gBudget;

// A real-time signal nothing else here uses (the engine's stop timer has
// SIGRTMIN). Made once and kept: the next start reuses it.
bool MakeTimer() {
  if (gBudget.made) return true;
  struct sigaction action {};
  action.sa_handler = OnDeadline;
  // No other handler (a hangup's) says its line in the middle of the hook's.
  sigfillset(&action.sa_mask);
  sigevent event{};
  event.sigev_notify = SIGEV_SIGNAL;
  event.sigev_signo = SIGRTMIN + 1;
  // A mask handed down by whoever started the process would hold the
  // signal back for ever.
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, event.sigev_signo);
  pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  gBudget.made = sigaction(event.sigev_signo, &action, nullptr) == 0 &&
                 timer_create(CLOCK_MONOTONIC, &event, &gBudget.timer) == 0;
  return gBudget.made;
}

// Stops the timer and gives what was left of it.
timespec Stop() {
  const itimerspec stop{};
  itimerspec was{};
  if (gBudget.made) timer_settime(gBudget.timer, 0, &stop, &was);
  return was.it_value;
}

}  // namespace

void Begin(int fd, void (*onLate)()) {
  Stop();
  gBudget = Budget{.made = gBudget.made, .timer = gBudget.timer};
  gOnLate = onLate;
  gLate = 0;
  gConnectionFd = fd;
}

void Watch(int fd) { gConnectionFd = fd; }

void End() {
  if (gBudget.over) return;
  gBudget.over = true;
  Stop();
}

bool Starting() { return !gBudget.over; }

bool Late() { return gLate != 0; }

Wait::Wait() {
  if (gBudget.over || gBudget.waits++ > 0 || !MakeTimer()) return;
  itimerspec run{};
  run.it_value = gBudget.left;
  // Spent to the last nanosecond: a zero would disarm the timer instead.
  if (run.it_value.tv_sec == 0 && run.it_value.tv_nsec == 0) run.it_value.tv_nsec = 1;
  timer_settime(gBudget.timer, 0, &run, nullptr);
}

Wait::~Wait() {
  if (gBudget.over || --gBudget.waits > 0 || !gBudget.made) return;
  gBudget.left = Stop();
}

}  // namespace start_deadline
