// A compositor that answers the first requests and then freezes: a relay
// between the real program and a real headless weston passes everything on
// until the program has asked its k-th round trip (wl_display.sync), then
// passes nothing more from the compositor. Frozen at any round trip before
// the first frame (the program's own, and those the EGL library makes on the
// connection while it starts), the start ends with one line and exit 1;
// frozen after it, the first frame is out and a one-frame run ends with 0.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "tests/engine/FaultChecks.h"
#include "tests/platform/WaylandCompositor.h"
#include "tests/support/ScratchDir.h"
#include "tests/support/Subprocess.h"

namespace {

using namespace std::chrono_literals;

int Listen(const std::string& path) {
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un name{};
  name.sun_family = AF_UNIX;
  path.copy(name.sun_path, sizeof name.sun_path - 1);
  if (bind(fd, reinterpret_cast<sockaddr*>(&name), sizeof name) != 0 || listen(fd, 4) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

int Connect(const std::string& path) {
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un name{};
  name.sun_family = AF_UNIX;
  path.copy(name.sun_path, sizeof name.sun_path - 1);
  if (connect(fd, reinterpret_cast<sockaddr*>(&name), sizeof name) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Moves what one read gives from one socket to the other, descriptors
// (shared memory, keymaps) with the bytes they came with. The bytes, or
// none at the end of the stream.
std::vector<char> Pass(int from, int to) {
  std::vector<char> bytes(65536);
  iovec io{bytes.data(), bytes.size()};
  alignas(cmsghdr) std::array<char, CMSG_SPACE(sizeof(int) * 28)> control{};
  msghdr message{};
  message.msg_iov = &io;
  message.msg_iovlen = 1;
  message.msg_control = control.data();
  message.msg_controllen = control.size();
  const ssize_t got = recvmsg(from, &message, MSG_CMSG_CLOEXEC);
  bytes.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
  if (bytes.empty()) return bytes;
  io.iov_len = bytes.size();
  if (message.msg_controllen == 0) message.msg_control = nullptr;
  sendmsg(to, &message, MSG_NOSIGNAL);
  for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
    if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
    const std::size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
    for (std::size_t i = 0; i < count; ++i) {
      int fd = -1;
      std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof fd);
      close(fd);
    }
  }
  return bytes;
}

// One client's connection, relayed until its freezeAfter-th round trip.
class FreezingRelay {
 public:
  FreezingRelay(const std::string& path, std::string compositor, int freezeAfter)
      : _compositor(std::move(compositor)), _freezeAfter(freezeAfter) {
    _listening = Listen(path);
    if (_listening >= 0 && pipe2(_stop, O_CLOEXEC) == 0) _relay = std::thread([this] { run(); });
  }
  FreezingRelay(const FreezingRelay&) = delete;
  FreezingRelay& operator=(const FreezingRelay&) = delete;
  ~FreezingRelay() {
    if (_relay.joinable()) {
      [[maybe_unused]] const auto written = write(_stop[1], "x", 1);
      _relay.join();
    }
    for (const int fd : {_listening, _stop[0], _stop[1]}) {
      if (fd >= 0) close(fd);
    }
  }
  [[nodiscard]] bool ok() const { return _relay.joinable(); }

 private:
  void run() {
    pollfd first[2] = {{_listening, POLLIN, 0}, {_stop[0], POLLIN, 0}};
    if (poll(first, 2, -1) <= 0 || (first[0].revents & POLLIN) == 0) return;
    const int client = accept4(_listening, nullptr, nullptr, SOCK_CLOEXEC);
    const int server = Connect(_compositor);
    relay(client, server);
    close(client);
    close(server);
  }

  void relay(int client, int server) {
    std::vector<char> requests;  // the client's, not yet whole messages
    int syncs = 0;
    for (;;) {
      const bool frozen = syncs >= _freezeAfter;
      pollfd fds[3] = {{_stop[0], POLLIN, 0}, {client, POLLIN, 0}, {server, POLLIN, 0}};
      if (poll(fds, frozen ? 2 : 3, -1) < 0) return;
      if (fds[0].revents != 0) return;
      if (fds[1].revents != 0) {
        const std::vector<char> sent = Pass(client, server);
        if (sent.empty()) return;
        requests.insert(requests.end(), sent.begin(), sent.end());
        syncs += WholeSyncs(requests);
      }
      if (!frozen && fds[2].revents != 0 && Pass(server, client).empty()) return;
    }
  }

  // wl_display.sync (object 1, request 0) among the whole messages at the
  // front of bytes, which are taken off.
  static int WholeSyncs(std::vector<char>& bytes) {
    int syncs = 0;
    std::size_t at = 0;
    while (bytes.size() - at >= 8) {
      std::uint32_t header[2];
      std::memcpy(header, bytes.data() + at, sizeof header);
      const std::size_t size = header[1] >> 16;
      if (size < 8 || bytes.size() - at < size) break;
      syncs += header[0] == 1 && (header[1] & 0xffff) == 0 ? 1 : 0;
      at += size;
    }
    bytes.erase(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
    return syncs;
  }

  std::string _compositor;
  int _freezeAfter;
  int _listening = -1;
  int _stop[2] = {-1, -1};
  std::thread _relay;
};

TEST(WaylandFreeze, EveryRoundTripBeforeTheFirstFrameHasTheDeadlineAndTheLine) {
  WaylandCompositor weston({.kind = WaylandCompositor::Kind::kWeston});
  ASSERT_TRUE(weston.ok()) << weston.error();
  int unanswered = 0;
  bool drew = false;
  // Past a dozen round trips the first frame is long out.
  for (int freezeAfter = 1; freezeAfter <= 12 && !drew; ++freezeAfter) {
    SCOPED_TRACE("frozen after round trip " + std::to_string(freezeAfter));
    ScratchDir scratch;
    FreezingRelay relay(scratch.file("wayland-relay"), weston.socketPath(), freezeAfter);
    ASSERT_TRUE(relay.ok());
    Subprocess child({BRISALTO_EXE, "--bundle", BRISALTO_BUNDLE, "--window", "--size", "320x240",
                      "--frames", "1"},
                     scratch.file("log.txt"),
                     {"XDG_RUNTIME_DIR=" + scratch.path().string(), "WAYLAND_DISPLAY=wayland-relay",
                      "LP_NUM_THREADS=2"});
    const int code = child.wait(20s);
    const std::string output = child.output();
    if (code == 0) {
      drew = true;
      break;
    }
    ++unanswered;
    EXPECT_EQ(code, 1) << "-1: still running; " << output;
    EXPECT_EQ(Lines(output), 1) << output;
    EXPECT_EQ(output, "brisalto: Wayland display 'wayland-relay' did not answer within 5 s\n");
  }
  EXPECT_TRUE(drew) << "no frame with a dozen round trips answered";
  // The program's own first two, the EGL library's, and the first configure's.
  EXPECT_GE(unanswered, 4);
}

}  // namespace
