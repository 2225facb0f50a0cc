// A relay between X clients and a real X server, on a display number of its
// own: it forwards whole messages both ways and counts what passes (the
// server's replies, the clients' requests by opcode). Told to, it stops
// after the server's first N replies, as a server that answers the first
// requests and then freezes: nothing more goes either way, and the
// connections stay open. Ended (and its connections closed) by the destructor.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class XRelay {
 public:
  static constexpr long kNever = -1;

  // To the server on display (":N"), freezing after freezeAfter replies
  // (the connection's setup counts as the first).
  explicit XRelay(const std::string& display, long freezeAfter = kNever);
  XRelay(const XRelay&) = delete;
  XRelay& operator=(const XRelay&) = delete;
  ~XRelay();

  [[nodiscard]] bool ok() const { return _ok; }
  // ":M", for DISPLAY.
  [[nodiscard]] const std::string& display() const { return _display; }
  // Replies forwarded so far, and how many had been when the first request
  // with this opcode passed (-1: none has).
  [[nodiscard]] long replies() const { return _replies; }
  [[nodiscard]] long repliesBefore(int opcode) const { return _repliesBefore[opcode]; }
  // Requests with this opcode forwarded so far.
  [[nodiscard]] long requests(int opcode) const { return _requests[opcode]; }

 private:
  struct Link;
  void serve();
  bool pass(Link& link, bool toServer);

  std::string _server;
  std::string _display;
  long _freezeAfter;
  bool _ok = false;
  int _listening = -1;
  int _wake[2] = {-1, -1};
  std::atomic<long> _replies{0};
  std::atomic<long> _requests[256] = {};
  std::atomic<long> _repliesBefore[256];
  std::vector<Link*> _links;
  std::thread _thread;
};
