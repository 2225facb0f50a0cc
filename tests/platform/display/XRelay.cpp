#include "tests/platform/display/XRelay.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <random>

namespace {

// Xlib looks for display :N in the abstract namespace first.
sockaddr_un Address(int number, socklen_t& length) {
  sockaddr_un name{};
  name.sun_family = AF_UNIX;
  const std::string path = std::string(1, '\0') + "/tmp/.X11-unix/X" + std::to_string(number);
  path.copy(name.sun_path, sizeof name.sun_path - 1);
  length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size());
  return name;
}

std::uint32_t Word(const std::vector<std::uint8_t>& b, std::size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}
std::uint32_t Half(const std::vector<std::uint8_t>& b, std::size_t at) {
  return b[at] | b[at + 1] << 8;
}
std::size_t Pad(std::size_t n) { return (n + 3) & ~std::size_t{3}; }

// The length of the whole message at the front of b, or 0 while it is not
// all there. Little-endian, as every client here speaks.
std::size_t ClientMessage(const std::vector<std::uint8_t>& b, bool setup) {
  if (setup) return b.size() < 12 ? 0 : 12 + Pad(Half(b, 6)) + Pad(Half(b, 8));
  if (b.size() < 4) return 0;
  if (Half(b, 2) != 0) return 4 * Half(b, 2);
  return b.size() < 8 ? 0 : 4 * std::size_t{Word(b, 4)};  // BIG-REQUESTS
}
std::size_t ServerMessage(const std::vector<std::uint8_t>& b, bool setup) {
  if (setup) return b.size() < 8 ? 0 : 8 + 4 * std::size_t{Half(b, 6)};
  if (b.size() < 32) return 0;
  const int type = b[0] & 0x7f;
  return type == 1 || type == 35 ? 32 + 4 * std::size_t{Word(b, 4)} : 32;
}

}  // namespace

struct XRelay::Link {
  int client = -1;
  int server = -1;
  std::vector<std::uint8_t> fromClient;
  std::vector<std::uint8_t> fromServer;
  bool clientSetup = true;
  bool serverSetup = true;
  bool ended = false;
};

XRelay::XRelay(const std::string& display, long freezeAfter)
    : _server(display), _freezeAfter(freezeAfter) {
  for (auto& r : _repliesBefore) r = -1;
  std::random_device seed;
  for (int tries = 0; tries < 20 && !_ok; ++tries) {
    // Above the numbers XvfbServer picks from: a server started meanwhile
    // on the relay's number would find it taken only by its socket, and its
    // clients would reach the relay's server instead.
    const int number = 31000 + static_cast<int>(seed() % 30000);
    socklen_t length = 0;
    const sockaddr_un name = Address(number, length);
    if (_listening >= 0) close(_listening);
    _listening = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    _ok = bind(_listening, reinterpret_cast<const sockaddr*>(&name), length) == 0 &&
          listen(_listening, 16) == 0;
    if (_ok) _display = ":" + std::to_string(number);
  }
  _ok = _ok && pipe2(_wake, O_CLOEXEC) == 0;
  if (_ok) _thread = std::thread([this] { serve(); });
}

XRelay::~XRelay() {
  if (_thread.joinable()) {
    [[maybe_unused]] const auto written = write(_wake[1], "x", 1);
    _thread.join();
  }
  for (Link* link : _links) {
    close(link->client);
    close(link->server);
    delete link;
  }
  for (const int fd : {_listening, _wake[0], _wake[1]}) {
    if (fd >= 0) close(fd);
  }
}

// Reads what one side sent and forwards its whole messages, counting them;
// false once that side is gone or the relay froze.
bool XRelay::pass(Link& link, bool toServer) {
  std::vector<std::uint8_t>& pending = toServer ? link.fromClient : link.fromServer;
  std::uint8_t buffer[65536];
  const ssize_t got = read(toServer ? link.client : link.server, buffer, sizeof buffer);
  if (got <= 0) return false;
  pending.insert(pending.end(), buffer, buffer + got);
  while (true) {
    bool& setup = toServer ? link.clientSetup : link.serverSetup;
    const std::size_t size =
        toServer ? ClientMessage(pending, setup) : ServerMessage(pending, setup);
    if (size == 0 || pending.size() < size) return true;
    if (toServer && !setup) {
      _requests[pending[0]]++;
      long none = -1;
      _repliesBefore[pending[0]].compare_exchange_strong(none, _replies.load());
    }
    const bool reply = !toServer && (setup || pending[0] == 1);
    if (reply && _freezeAfter != kNever && _replies >= _freezeAfter) return false;
    if (send(toServer ? link.server : link.client, pending.data(), size, MSG_NOSIGNAL) !=
        static_cast<ssize_t>(size)) {
      return false;
    }
    if (reply) _replies++;
    setup = false;
    pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(size));
  }
}

void XRelay::serve() {
  const int number = std::stoi(_server.substr(1));
  bool frozen = false;
  while (true) {
    std::vector<pollfd> fds = {{_wake[0], POLLIN, 0}, {_listening, POLLIN, 0}};
    for (Link* link : _links) {
      const short events = frozen || link->ended ? 0 : POLLIN;
      fds.push_back({link->client, events, 0});
      fds.push_back({link->server, events, 0});
    }
    if (poll(fds.data(), fds.size(), -1) < 0) continue;
    if (fds[0].revents != 0) return;
    const std::size_t polled = _links.size();  // a link accepted now is polled next time
    if (fds[1].revents != 0) {
      auto* link = new Link;
      link->client = accept4(_listening, nullptr, nullptr, SOCK_CLOEXEC);
      link->server = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      socklen_t length = 0;
      const sockaddr_un name = Address(number, length);
      link->ended = connect(link->server, reinterpret_cast<const sockaddr*>(&name), length) != 0;
      _links.push_back(link);
    }
    for (std::size_t i = 0; i < polled; ++i) {
      Link& link = *_links[i];
      for (const bool toServer : {true, false}) {
        const pollfd& fd = fds[2 + 2 * i + (toServer ? 0 : 1)];
        if ((fd.revents & (POLLIN | POLLHUP | POLLERR)) == 0 || link.ended || frozen) continue;
        if (pass(link, toServer)) continue;
        if (_freezeAfter != kNever && _replies >= _freezeAfter) {
          frozen = true;  // what it read stays unsent, and nothing more is read
        } else {
          shutdown(link.client, SHUT_RDWR);  // one side gone: so is the other
          shutdown(link.server, SHUT_RDWR);
          link.ended = true;
        }
      }
    }
  }
}
