// The deadline of a start on a display server's connection: the calls that
// wait on the server add up to at most kAnswerSeconds. Wherever a call
// waits (the server library's own reads, or a GL library's inside its
// start, out of the backend's reach), a timer's signal shuts the
// connection's socket down at the deadline, so the waiting read finds the
// connection closed and the call fails as for any lost connection; Late()
// then says why. Time between the waits (the module drawing, a picture
// decoding) does not count. One for the process, used on its one thread
// that talks to display servers.
#pragma once

namespace start_deadline {

inline constexpr int kAnswerSeconds = 5;

// A new start on the connection fd (-1 while it is still to be made): the
// whole budget, not late. onLate, when given, runs in the signal handler
// before the shutdown, so it may only do what a handler may.
void Begin(int fd, void (*onLate)() = nullptr);
// The connection's socket, once the library has made it.
void Watch(int fd);
// No deadline from now on: the first frame is on the screen.
void End();
// Whether End() is still to come.
bool Starting();
// Whether the deadline ran out since Begin().
bool Late();

// While one lives, and the start is not over, the budget runs down; nested
// waits count once.
class Wait {
 public:
  Wait();
  Wait(const Wait&) = delete;
  Wait& operator=(const Wait&) = delete;
  ~Wait();
};

}  // namespace start_deadline
