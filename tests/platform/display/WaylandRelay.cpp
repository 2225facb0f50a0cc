/*
 * Copies bytes and descriptors between one Wayland client and the compositor on a single thread,
 * parsing the traffic just enough to know where messages end and which objects matter. Requests go
 * on at once and are parsed afterwards to learn object ids; events wait until they are whole, so
 * that some can be dropped and a removal put between two. The parsing state belongs to the relay
 * thread. The test's thread reaches it only through atomics and the wake pipe, where 'r' asks for
 * a removal and 'x' ends the thread.
 */
#include "tests/platform/display/WaylandRelay.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>

namespace {

// The struct starts zeroed and the last byte of sun_path is never written, so the path always ends
// in a NUL.
sockaddr_un Address(const std::string& path) {
  sockaddr_un name{};
  name.sun_family = AF_UNIX;
  path.copy(name.sun_path, sizeof name.sun_path - 1);
  return name;
}

int Connect(const std::string& path) {
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_un name = Address(path);
  if (connect(fd, reinterpret_cast<const sockaddr*>(&name), sizeof name) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// One read of a socket: its bytes (none at the end of the stream) and the
// descriptors that came with them, sent on with the first bytes passed.
struct Chunk {
  std::vector<char> bytes;
  std::vector<int> fds;
};

// An error and the end of the stream look the same to the caller: no bytes. The descriptors
// returned are the caller's to close, which Send does.
Chunk Receive(int from) {
  Chunk chunk;
  chunk.bytes.resize(65536);
  iovec io{chunk.bytes.data(), chunk.bytes.size()};
  alignas(cmsghdr) std::array<char, CMSG_SPACE(sizeof(int) * 28)> control{};
  msghdr message{};
  message.msg_iov = &io;
  message.msg_iovlen = 1;
  message.msg_control = control.data();
  message.msg_controllen = control.size();
  // Without the close-on-exec flag, programs the test starts meanwhile would inherit the client's
  // descriptors.
  const ssize_t got = recvmsg(from, &message, MSG_CMSG_CLOEXEC);
  chunk.bytes.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
  for (cmsghdr* c = CMSG_FIRSTHDR(&message); got > 0 && c != nullptr;
       c = CMSG_NXTHDR(&message, c)) {
    if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
    // CMSG_LEN(0) is the header alone. On 64-bit Linux two descriptors give a cmsg_len of 24; less
    // 16 that is 8 bytes, so 2.
    const std::size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
    for (std::size_t i = 0; i < count; ++i) {
      int fd = -1;
      std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof fd);
      chunk.fds.push_back(fd);
    }
  }
  return chunk;
}

// Takes over fds: they are closed and the vector emptied, whether or not the sending worked.
void Send(int to, const char* bytes, std::size_t size, std::vector<int>& fds) {
  iovec io{const_cast<char*>(bytes), size};
  alignas(cmsghdr) std::array<char, CMSG_SPACE(sizeof(int) * 28)> control{};
  msghdr message{};
  message.msg_iov = &io;
  message.msg_iovlen = 1;
  if (!fds.empty()) {
    message.msg_control = control.data();
    // The buffer length counts the padding after the data, cmsg_len does not: for one descriptor
    // on 64-bit Linux, 24 against 20.
    message.msg_controllen = CMSG_SPACE(sizeof(int) * fds.size());
    cmsghdr* c = CMSG_FIRSTHDR(&message);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int) * fds.size());
    std::memcpy(CMSG_DATA(c), fds.data(), sizeof(int) * fds.size());
  }
  for (std::size_t sent = 0; sent < size;) {
    // A peer that has gone gives an error here; without MSG_NOSIGNAL it would raise SIGPIPE and
    // end the test program.
    const ssize_t now = sendmsg(to, &message, MSG_NOSIGNAL);
    if (now <= 0) break;
    sent += static_cast<std::size_t>(now);
    io.iov_base = const_cast<char*>(bytes) + sent;
    io.iov_len = size - sent;
    // The descriptors left with the first part; kept here, they would be sent again with the rest.
    message.msg_control = nullptr;
    message.msg_controllen = 0;
  }
  // The receiver gets duplicates of its own. If the relay kept these open, a pipe passed through
  // it would never reach its end for the reader.
  for (const int fd : fds) close(fd);
  fds.clear();
}

struct Header {
  std::uint32_t object;
  std::uint32_t opcode;
  std::size_t size;
};

// The header of the message at at, when the whole message is there.
bool WholeMessage(const std::vector<char>& bytes, std::size_t at, Header& header) {
  // The subtraction is unsigned, so at must not lie past the end; callers move it by whole
  // messages only.
  if (bytes.size() - at < 8) return false;
  std::uint32_t words[2];
  std::memcpy(words, bytes.data() + at, sizeof words);
  // The second word holds the size, header included, above the opcode: 1 and 0x000c0000 are object
  // 1, opcode 0, 12 bytes.
  header = {words[0], words[1] & 0xffff, words[1] >> 16};
  // A size below 8 counts as not whole, since a size of 0 would keep the callers' loops in one
  // place for ever.
  return header.size >= 8 && bytes.size() - at >= header.size;
}

// The client's first registry: the first object it makes (wl_display is 1).
constexpr std::uint32_t kRegistry = 2;

// Reads without a bounds check, so the message around at must be whole.
std::uint32_t Word(const std::vector<char>& bytes, std::size_t at) {
  std::uint32_t word = 0;
  std::memcpy(&word, bytes.data() + at, sizeof word);
  return word;
}

// A string argument at at, and where the next argument starts.
std::string Text(const std::vector<char>& bytes, std::size_t at, std::size_t& next) {
  // The length counts the closing NUL, and the text is padded to 4 bytes: "wl_output" has length
  // 10, takes 12, and next is at + 16. Length 0 is a null string, returned as empty.
  const std::uint32_t length = Word(bytes, at);
  next = at + 4 + ((length + 3) & ~3u);
  return length > 0 ? std::string(bytes.data() + at + 4, length - 1) : std::string();
}

}  // namespace

WaylandRelay::WaylandRelay(const std::string& listenPath, const std::string& compositorPath,
                           const Settings& settings)
    : _compositor(compositorPath), _settings(settings) {
  _listening = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_un name = Address(listenPath);
  if (bind(_listening, reinterpret_cast<const sockaddr*>(&name), sizeof name) != 0 ||
      listen(_listening, 4) != 0 || pipe2(_wake, O_CLOEXEC) != 0) {
    return;
  }
  // The socket already listens here, so a client may connect as soon as the constructor returns.
  // After a failed step above there is no thread, which is what ok() tells.
  _relay = std::thread([this] { run(-1); });
}

WaylandRelay::WaylandRelay(int clientFd, const std::string& compositorPath)
    : _compositor(compositorPath), _handed(clientFd) {
  if (pipe2(_wake, O_CLOEXEC) != 0) return;
  _relay = std::thread([this] { run(_handed); });
}

// The thread must end before the descriptors it polls are closed. Writing is harmless when it has
// already ended, as the pipe's read end is still open.
WaylandRelay::~WaylandRelay() {
  if (_relay.joinable()) {
    [[maybe_unused]] const auto written = write(_wake[1], "x", 1);
    _relay.join();
  }
  for (const int fd : {_listening, _handed, _wake[0], _wake[1]}) {
    if (fd >= 0) close(fd);
  }
}

bool WaylandRelay::removeLastOutput() {
  if (_outputCount.load() == 0) return false;
  // Set before the byte is written, because the woken thread does nothing unless it finds the
  // flag.
  _removeAsked = true;
  [[maybe_unused]] const auto written = write(_wake[1], "r", 1);
  return true;
}

void WaylandRelay::run(int client) {
  if (client < 0) {
    // The wake pipe is watched too, so that the destructor can end a relay no client ever
    // connected to.
    pollfd first[2] = {{_listening, POLLIN, 0}, {_wake[0], POLLIN, 0}};
    if (poll(first, 2, -1) <= 0 || (first[0].revents & POLLIN) == 0) return;
    client = accept4(_listening, nullptr, nullptr, SOCK_CLOEXEC);
  }
  const int server = Connect(_compositor);
  relay(client, server);
  // A handed descriptor is closed by the destructor, an accepted one here.
  if (client != _handed) close(client);
  close(server);
}

void WaylandRelay::relay(int client, int server) {
  std::vector<char> requests;  // the client's, not yet whole messages
  int syncs = 0;
  for (;;) {
    const bool frozen = _settings.freezeAfterSyncs > 0 && syncs >= _settings.freezeAfterSyncs;
    // The server comes last so that a frozen relay leaves it out by polling two entries. The
    // client's requests still go through.
    pollfd fds[3] = {{_wake[0], POLLIN, 0}, {client, POLLIN, 0}, {server, POLLIN, 0}};
    if (poll(fds, frozen ? 2 : 3, -1) < 0) return;
    if (fds[0].revents != 0) {
      char command = 0;
      if (read(_wake[0], &command, 1) != 1 || command == 'x') return;
      injectRemoval(client);
    }
    if (fds[1].revents != 0) {
      Chunk chunk = Receive(client);
      if (chunk.bytes.empty()) return;
      Send(server, chunk.bytes.data(), chunk.bytes.size(), chunk.fds);
      requests.insert(requests.end(), chunk.bytes.begin(), chunk.bytes.end());
      std::size_t at = 0;
      for (Header h{}; WholeMessage(requests, at, h); at += h.size) {
        // Object 1 is wl_display and opcode 0 its sync. With freezeAfterSyncs at 2, the second
        // sync seen freezes the relay from the next round on.
        syncs += h.object == 1 && h.opcode == 0 ? 1 : 0;
        noteRequest(requests, at, h.object, h.opcode);
      }
      requests.erase(requests.begin(), requests.begin() + static_cast<std::ptrdiff_t>(at));
    }
    if (!frozen && fds[2].revents != 0) {
      Chunk chunk = Receive(server);
      if (chunk.bytes.empty()) return;
      _events.insert(_events.end(), chunk.bytes.begin(), chunk.bytes.end());
      fromServer(client, chunk.fds);
    }
  }
}

// Passes on the compositor's whole messages, noting the outputs its
// registry announces (global: name, interface, version); a part message
// waits for the rest, so that a removal goes in between two.
void WaylandRelay::fromServer(int client, std::vector<int>& fds) {
  std::size_t at = 0;
  for (Header h{}; WholeMessage(_events, at, h);) {
    // A held message is cut out and at stays, as the next message has moved into its place.
    if (held(_events, at, h.object, h.opcode)) {
      _events.erase(_events.begin() + static_cast<std::ptrdiff_t>(at),
                    _events.begin() + static_cast<std::ptrdiff_t>(at + h.size));
      continue;
    }
    const std::size_t start = at;
    at += h.size;
    // 16 bytes are the header, the global's name and the string's length, the least that can be
    // read below.
    if (h.object != kRegistry || h.opcode != 0 || h.size < 16) continue;
    std::size_t next = 0;
    if (Text(_events, start + 12, next) == "wl_output") {
      _outputs.push_back(Word(_events, start + 8));
      ++_outputCount;
    }
  }
  Send(client, _events.data(), at, fds);
  _events.erase(_events.begin(), _events.begin() + static_cast<std::ptrdiff_t>(at));
  // A removal asked for in the middle of a message goes out here, once nothing partial is left.
  if (_removeAsked && _events.empty()) injectRemoval(client);
}

void WaylandRelay::injectRemoval(int client) {
  // The flag stays set on this return, so fromServer can try again later.
  if (!_removeAsked || _outputs.empty() || !_events.empty()) return;  // between two messages
  _removeAsked = false;
  const std::uint32_t message[3] = {kRegistry, 12u << 16 | 1u, _outputs.back()};  // global_remove
  _outputs.pop_back();
  std::vector<int> none;
  Send(client, reinterpret_cast<const char*>(message), sizeof message, none);
}

// wl_registry.bind (name, interface, version, new id) of the last output
// announced or of the layer shell; the layer shell's get_layer_surface (new
// id, surface, output, ...); wl_surface.frame (new id) on that surface.
void WaylandRelay::noteRequest(const std::vector<char>& bytes, std::size_t at, std::uint32_t object,
                               std::uint32_t opcode) {
  if (object == kRegistry && opcode == 0) {
    std::size_t next = 0;
    const std::uint32_t name = Word(bytes, at + 8);
    const std::string interface = Text(bytes, at + 12, next);
    // The version lies at next and the new id after it: for "wl_output" next is at + 28 and the id
    // at + 32.
    const std::uint32_t id = Word(bytes, next + 4);
    if (interface == "wl_output" && !_outputs.empty() && name == _outputs.back()) {
      _lastOutputProxy = id;
    }
    if (interface == "zwlr_layer_shell_v1") _layerShell = id;
  } else if (object == _layerShell && _layerShell != 0 && opcode == 0) {
    // After the 8-byte header come the new id, the surface at 16 - 4 = 12 and the output at 16.
    // The id kept is the wl_surface's, since that is the object frame is asked on.
    if (Word(bytes, at + 16) == _lastOutputProxy) _lastOutputSurface = Word(bytes, at + 12);
  } else if (object == _lastOutputSurface && _lastOutputSurface != 0 && opcode == 3 &&
             _holdFrames) {
    _heldCallbacks.push_back(Word(bytes, at + 8));
  }
}

// A held callback's done, and the compositor's deletion of its id after it.
bool WaylandRelay::held(const std::vector<char>& bytes, std::size_t at, std::uint32_t object,
                        std::uint32_t opcode) const {
  const auto isHeld = [this](std::uint32_t id) {
    return std::find(_heldCallbacks.begin(), _heldCallbacks.end(), id) != _heldCallbacks.end();
  };
  // Without the deletion the client library does not use the id again, so no later object can be
  // mistaken for a held callback.
  if (opcode == 0 && isHeld(object)) return true;
  return object == 1 && opcode == 1 && isHeld(Word(bytes, at + 8));
}
