// Display servers that stop answering, and windows that go while the real
// program starts on them: an X server or a Wayland compositor frozen (SIGSTOP)
// before the start or while it runs, a socket that accepts and then says
// nothing or garbage, someone else's window destroyed in the first
// milliseconds; and a stop while a picture decodes for seconds or the driver
// draws a huge frame. Whatever the server
// does, a stop ends the program by its signal and a start that gets no
// answer ends with one line and exit 1; a window gone ends the run (quietly
// under XScreenSaver), and its picture is loaded once at most. The limits
// are generous (a second is promised); the property is that it ends.
#include <gtest/gtest.h>

// After gtest, whose templates Xlib's None and Bool macros would break.
#include <X11/Xlib.h>

// libjpeg's header needs what stdio.h declares before it.
#include <jpeglib.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <cstdio>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tests/engine/FaultChecks.h"
#include "tests/platform/display/WaylandCompositor.h"
#include "tests/platform/display/XvfbServer.h"
#include "tests/support/ScratchDir.h"
#include "tests/support/StartUp.h"
#include "tests/support/Subprocess.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Set by hand, the driver's settings are not measured first: every start is
// as quick as a later one.
const std::vector<std::string> kDriverSet = {"LP_NUM_THREADS=2", "LP_NATIVE_VECTOR_WIDTH=128"};

// A stop is promised to end the program within a second; an unanswered
// start within a few seconds more.
constexpr auto kStopLimit = 5s;
constexpr auto kUnansweredLimit = 20s;

enum class Server { kXvfb, kWeston, kSway };

// A display server of the kind a case wants, with the program's command
// line and environment for it.
class AnyServer {
 public:
  explicit AnyServer(Server kind) {
    if (kind == Server::kXvfb) {
      _xvfb = std::make_unique<XvfbServer>(640, 480);
    } else {
      _wayland = std::make_unique<WaylandCompositor>(WaylandCompositor::Settings{
          .kind = kind == Server::kSway ? WaylandCompositor::Kind::kSway
                                        : WaylandCompositor::Kind::kWeston});
    }
  }

  [[nodiscard]] bool ok() const { return _xvfb ? _xvfb->ok() : _wayland->ok(); }
  [[nodiscard]] std::string error() const { return _xvfb ? _xvfb->error() : _wayland->error(); }
  void pause() { _xvfb ? _xvfb->pause() : _wayland->pause(); }
  void resume() { _xvfb ? _xvfb->resume() : _wayland->resume(); }

  // A window of the test's own on the X server, left there for the program.
  [[nodiscard]] unsigned long leaveWindow() const { return LeaveWindow(*_xvfb); }

  std::unique_ptr<Subprocess> start(std::vector<std::string> args, std::vector<std::string> env,
                                    const std::string& log) {
    env.insert(env.end(), kDriverSet.begin(), kDriverSet.end());
    if (_xvfb) {
      args.insert(args.begin(), {BRISALTO_EXE, "--bundle", BRISALTO_BUNDLE});
      env.push_back("DISPLAY=" + _xvfb->display());
      return std::make_unique<Subprocess>(args, log, env);
    }
    // As the compositor's user; the program finds its library and its
    // bundle beside it.
    const fs::path exe = BRISALTO_EXE;
    (void)_wayland->reachable((exe.parent_path() / "../lib/brisalto").string());
    args.insert(args.begin(), _wayland->reachable(BRISALTO_EXE));
    const std::vector<std::string> base = _wayland->environment();
    env.insert(env.end(), base.begin(), base.end());
    return std::make_unique<Subprocess>(_wayland->asUser(args), log, env);
  }

 private:
  std::unique_ptr<XvfbServer> _xvfb;
  std::unique_ptr<WaylandCompositor> _wayland;
};

// Each display mode, on the server that offers it.
struct Mode {
  const char* name;
  Server server;
  std::vector<std::string> args;  // "{window}" stands for a window of the test's
};

const Mode kModes[] = {
    {"X11Window", Server::kXvfb, {"--window", "--size", "320x240"}},
    {"X11Root", Server::kXvfb, {"--root"}},
    {"X11WindowId", Server::kXvfb, {"--window-id", "{window}"}},
    {"WaylandWindow", Server::kWeston, {"--window", "--size", "320x240"}},
    {"WaylandFullscreen", Server::kWeston, {"--fullscreen"}},
    {"WaylandRoot", Server::kSway, {"--root"}},
};

// When the server stops: before the program connects, a few tens of
// milliseconds into its start (connected, its driver loading), or some way
// into the run.
enum class Moment { kBeforeStart, kStarting, kRunning };

const char* MomentName(Moment moment) {
  switch (moment) {
    case Moment::kBeforeStart:
      return "FrozenBeforeStart";
    case Moment::kStarting:
      return "FrozenWhileStarting";
    case Moment::kRunning:
      return "FrozenWhileRunning";
  }
  return "";
}

struct Freeze {
  const Mode* mode;
  Moment moment;
  bool stop;  // a SIGTERM once the program waits on the frozen server
};

std::vector<Freeze> Freezes() {
  std::vector<Freeze> all;
  for (const Mode& mode : kModes) {
    all.push_back({&mode, Moment::kBeforeStart, true});
    all.push_back({&mode, Moment::kBeforeStart, false});
    all.push_back({&mode, Moment::kStarting, true});
    all.push_back({&mode, Moment::kRunning, true});
  }
  return all;
}

std::string FreezeName(const Freeze& f) {
  return std::string(f.mode->name) + MomentName(f.moment) + (f.stop ? "ThenStopped" : "");
}

void PrintTo(const Freeze& f, std::ostream* os) { *os << FreezeName(f); }

class FrozenServer : public testing::TestWithParam<Freeze> {
 protected:
  ScratchDir _scratch;
};

TEST_P(FrozenServer, AStopEndsItByTheSignalAndNoAnswerWithOneLine) {
  const Freeze& f = GetParam();
  AnyServer server(f.mode->server);
  ASSERT_TRUE(server.ok()) << server.error();
  const unsigned long window = f.mode->server == Server::kXvfb ? server.leaveWindow() : 0;
  std::vector<std::string> args;
  for (const std::string& arg : f.mode->args) {
    args.push_back(arg == "{window}" ? std::to_string(window) : arg);
  }
  std::vector<std::string> env;
  if (f.mode->server == Server::kXvfb && std::string(f.mode->name) == "X11Root") {
    env.push_back("XSCREENSAVER_WINDOW=" + std::to_string(window));
  }
  if (f.moment == Moment::kBeforeStart) server.pause();
  auto child = server.start(args, env, _scratch.file("log.txt"));
  // Running: some way into the run, drawing (or, slow to start, still
  // starting: frozen there, the same holds).
  if (f.moment != Moment::kBeforeStart) {
    std::this_thread::sleep_for(f.moment == Moment::kRunning ? 2000ms : 60ms);
    ASSERT_EQ(child->wait(0ms), -1) << "ended before the freeze: " << child->output();
    server.pause();
  }
  std::this_thread::sleep_for(f.moment == Moment::kBeforeStart ? 1000ms : 300ms);
  if (f.stop) {
    child->signal(SIGTERM);
    const int code = child->wait(kStopLimit);
    server.resume();
    EXPECT_EQ(code, 128 + SIGTERM) << "-1: still running; " << child->output();
    EXPECT_EQ(child->output(), "");
    return;
  }
  const int code = child->wait(kUnansweredLimit);
  server.resume();
  EXPECT_EQ(code, 1) << "-1: still running; " << child->output();
  EXPECT_EQ(Lines(child->output()), 1) << child->output();
  EXPECT_TRUE(child->output().starts_with("brisalto: ")) << child->output();
  EXPECT_NE(child->output().find(" did not answer within 5 s\n"), std::string::npos)
      << child->output();
}

INSTANTIATE_TEST_SUITE_P(Freezes, FrozenServer, testing::ValuesIn(Freezes()),
                         [](const auto& info) { return FreezeName(info.param); });

// A socket where a server should be, that accepts and then says nothing or
// sends garbage: the X server's (in the abstract namespace, where Xlib
// looks first) or a compositor's.
class ForeignSocket {
 public:
  ForeignSocket(const std::string& address, bool garbage) : _garbage(garbage) {
    _listening = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un name{};
    name.sun_family = AF_UNIX;
    address.copy(name.sun_path, sizeof name.sun_path - 1);
    const socklen_t length = offsetof(sockaddr_un, sun_path) + address.size();
    _ok = bind(_listening, reinterpret_cast<sockaddr*>(&name), length) == 0 &&
          listen(_listening, 16) == 0;
    if (_ok) _accepting = std::thread([this] { serve(); });
  }
  ForeignSocket(const ForeignSocket&) = delete;
  ForeignSocket& operator=(const ForeignSocket&) = delete;
  ~ForeignSocket() {
    shutdown(_listening, SHUT_RDWR);
    if (_accepting.joinable()) _accepting.join();
    close(_listening);
    for (const int fd : _accepted) close(fd);
  }
  [[nodiscard]] bool ok() const { return _ok; }

 private:
  void serve() {
    std::mt19937 random(7);
    for (int fd; (fd = accept4(_listening, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;) {
      _accepted.push_back(fd);
      if (!_garbage) continue;
      std::vector<unsigned char> bytes(3000);
      for (unsigned char& byte : bytes) byte = static_cast<unsigned char>(random());
      [[maybe_unused]] const auto sent = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    }
  }

  bool _garbage;
  bool _ok = false;
  int _listening = -1;
  std::thread _accepting;
  std::vector<int> _accepted;
};

struct Impostor {
  const char* name;
  std::vector<std::string> args;
  bool wayland;
  bool garbage;
  bool stop;
};

const Impostor kImpostors[] = {
    {"X11WindowSilent", {"--window"}, false, false, false},
    {"X11WindowSilentThenStopped", {"--window"}, false, false, true},
    {"X11WindowGarbage", {"--window"}, false, true, false},
    {"X11RootSilent", {"--root"}, false, false, false},
    {"X11RootGarbage", {"--root"}, false, true, false},
    {"WaylandWindowSilent", {"--window"}, true, false, false},
    {"WaylandWindowSilentThenStopped", {"--window"}, true, false, true},
    {"WaylandWindowGarbage", {"--window"}, true, true, false},
    {"WaylandRootSilent", {"--root"}, true, false, false},
    {"WaylandRootSilentThenStopped", {"--root"}, true, false, true},
    {"WaylandRootGarbage", {"--root"}, true, true, false},
    {"WaylandFullscreenSilent", {"--fullscreen"}, true, false, false},
    {"WaylandFullscreenGarbage", {"--fullscreen"}, true, true, false},
};

void PrintTo(const Impostor& i, std::ostream* os) { *os << i.name; }

class ImpostorSocket : public testing::TestWithParam<Impostor> {
 protected:
  ScratchDir _scratch;
};

TEST_P(ImpostorSocket, AStartWithNoAnswerIsOneLineAndAStopEndsItByTheSignal) {
  const Impostor& impostor = GetParam();
  std::random_device seed;
  const int number = 3000 + static_cast<int>(seed() % 20000);
  const std::string address =
      impostor.wayland ? _scratch.file("wayland-impostor")
                       : std::string(1, '\0') + "/tmp/.X11-unix/X" + std::to_string(number);
  ForeignSocket socket(address, impostor.garbage);
  ASSERT_TRUE(socket.ok()) << "X display :" << number << " is taken";
  std::vector<std::string> args = {BRISALTO_EXE, "--bundle", BRISALTO_BUNDLE};
  args.insert(args.end(), impostor.args.begin(), impostor.args.end());
  std::vector<std::string> env = kDriverSet;
  if (impostor.wayland) {
    env.insert(env.end(),
               {"XDG_RUNTIME_DIR=" + _scratch.path().string(), "WAYLAND_DISPLAY=wayland-impostor"});
  } else {
    env.push_back("DISPLAY=:" + std::to_string(number));
  }
  Subprocess child(args, _scratch.file("log.txt"), env);
  if (impostor.stop) {
    std::this_thread::sleep_for(1s);
    child.signal(SIGTERM);
    EXPECT_EQ(child.wait(kStopLimit), 128 + SIGTERM) << "-1: still running; " << child.output();
    EXPECT_EQ(child.output(), "");
    return;
  }
  EXPECT_EQ(child.wait(kUnansweredLimit), 1) << "-1: still running; " << child.output();
  const std::string output = child.output();
  EXPECT_EQ(Lines(output), 1) << output;
  EXPECT_TRUE(output.starts_with("brisalto: ")) << output;
  const bool unanswered = output.find(" did not answer within 5 s\n") != std::string::npos;
  const bool refused = output.find("lost the connection") != std::string::npos ||
                       output.find("cannot open display") != std::string::npos;
  EXPECT_TRUE(unanswered || (impostor.garbage && refused)) << output;
}

INSTANTIATE_TEST_SUITE_P(Impostors, ImpostorSocket, testing::ValuesIn(kImpostors),
                         [](const auto& info) { return std::string(info.param.name); });

// Counts the opens of one file by anyone while it lives.
class OpenCounter {
 public:
  explicit OpenCounter(const fs::path& file) {
    _fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    _ok = _fd >= 0 && inotify_add_watch(_fd, file.c_str(), IN_OPEN) >= 0;
  }
  OpenCounter(const OpenCounter&) = delete;
  OpenCounter& operator=(const OpenCounter&) = delete;
  ~OpenCounter() {
    if (_fd >= 0) close(_fd);
  }
  [[nodiscard]] bool ok() const { return _ok; }
  int count() {
    alignas(inotify_event) char buffer[4096];
    for (ssize_t got; (got = read(_fd, buffer, sizeof buffer)) > 0;) {
      for (ssize_t at = 0; at < got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        _opens += (event->mask & IN_OPEN) != 0 ? 1 : 0;
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
    return _opens;
  }

 private:
  int _fd = -1;
  bool _ok = false;
  int _opens = 0;
};

// Someone else's window destroyed in the first milliseconds of a start, as
// XScreenSaver does on a quick dismissal: the run ends on its own. Under
// XScreenSaver quietly; else with the one line a missing window gives, or
// quietly once the program watched the window go. The picture is opened at
// most once: never drawn without a current context, which would load it at
// every frame.
struct Gone {
  const char* name;
  bool root;  // --root on $XSCREENSAVER_WINDOW, else --window-id
  bool underXScreenSaver;
};

const Gone kGones[] = {
    {"WindowId", false, false},
    {"WindowIdUnderXScreenSaver", false, true},
    {"RootUnderXScreenSaver", true, true},
};

void PrintTo(const Gone& g, std::ostream* os) { *os << g.name; }

class WindowGoneAtStart : public testing::TestWithParam<Gone> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(_server.ok()) << _server.error();
    fs::copy(BRISALTO_BUNDLE, _bundle, fs::copy_options::recursive);
    _dpy = XOpenDisplay(_server.display().c_str());
    ASSERT_NE(_dpy, nullptr);
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  }
  void TearDown() override {
    if (_dpy != nullptr) XCloseDisplay(_dpy);
  }

  XvfbServer _server{640, 480};
  ScratchDir _scratch;
  fs::path _bundle = _scratch.path() / "Test.saver";
  Display* _dpy = nullptr;
};

TEST_P(WindowGoneAtStart, EndsOnItsOwnAndLoadsThePictureOnceAtMost) {
  const Gone& gone = GetParam();
  OpenCounter opens(_bundle / "Contents/Resources/Brisalto.tiff");
  ASSERT_TRUE(opens.ok());
  for (int ms = 0; ms <= 60; ms += 4) {
    SCOPED_TRACE("destroyed at " + std::to_string(ms) + " ms");
    const Window window =
        XCreateSimpleWindow(_dpy, DefaultRootWindow(_dpy), 0, 0, 320, 240, 0, 0, 0);
    XMapWindow(_dpy, window);
    XSync(_dpy, False);
    const std::string id = std::to_string(window);
    std::vector<std::string> args = {BRISALTO_EXE, "--bundle", _bundle.string()};
    if (gone.root) {
      args.push_back("--root");
    } else {
      args.insert(args.end(), {"--window-id", id});
    }
    std::vector<std::string> env = kDriverSet;
    env.push_back("DISPLAY=" + _server.display());
    if (gone.underXScreenSaver) env.push_back("XSCREENSAVER_WINDOW=" + id);
    const int before = opens.count();
    const auto start = Clock::now();
    Subprocess child(args, _scratch.file("log.txt"), env);
    std::this_thread::sleep_until(start + std::chrono::milliseconds(ms));
    XDestroyWindow(_dpy, window);
    XSync(_dpy, False);
    const int code = child.wait(kStartUpLimit);
    const std::string output = child.output();
    ASSERT_NE(code, -1) << "still running: " << output;
    if (gone.underXScreenSaver) {
      EXPECT_EQ(code, 0) << output;
      EXPECT_EQ(output, "");
    } else {
      const bool missing = code == 1 && output == "brisalto: no window 0x" + [&] {
        char hex[32];
        std::snprintf(hex, sizeof hex, "%lx", window);
        return std::string(hex);
      }() + " on display '" + _server.display() + "'\n";
      EXPECT_TRUE(missing || (code == 0 && output.empty())) << code << ": " << output;
    }
    EXPECT_LE(opens.count() - before, 1);
  }
}

INSTANTIATE_TEST_SUITE_P(Gones, WindowGoneAtStart, testing::ValuesIn(kGones),
                         [](const auto& info) { return std::string(info.param.name); });

// A 8192 x 8192 picture of noise, progressive and arithmetic-coded: libjpeg
// takes seconds to decode it (about as long as to write it here), at the
// first draw.
bool WriteSlowPicture(const fs::path& path) {
  constexpr int kSide = 8192;
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  jpeg_compress_struct jpeg{};
  jpeg_error_mgr errors{};
  jpeg.err = jpeg_std_error(&errors);
  jpeg_create_compress(&jpeg);
  jpeg_stdio_dest(&jpeg, file);
  jpeg.image_width = kSide;
  jpeg.image_height = kSide;
  jpeg.input_components = 3;
  jpeg.in_color_space = JCS_RGB;
  jpeg_set_defaults(&jpeg);
  jpeg_set_quality(&jpeg, 100, TRUE);
  jpeg_simple_progression(&jpeg);
  jpeg.arith_code = TRUE;
  jpeg_start_compress(&jpeg, TRUE);
  std::vector<unsigned char> row(kSide * 3);
  std::minstd_rand random(1);
  while (jpeg.next_scanline < jpeg.image_height) {
    for (unsigned char& sample : row) sample = static_cast<unsigned char>(random() >> 7);
    JSAMPROW rows[1] = {row.data()};
    jpeg_write_scanlines(&jpeg, rows, 1);
  }
  jpeg_finish_compress(&jpeg);
  jpeg_destroy_compress(&jpeg);
  return std::fclose(file) == 0;
}

// Work that does not come back to the loop for seconds when the stop comes:
// the user's picture still decoding at the first draw, a frame of 16384 x
// 16384 pixels (the most the driver draws) in the own window.
struct Busy {
  const char* name;
  bool picture;  // else the window grown to 16384 x 16384
};

const Busy kBusy[] = {
    {"DecodingAPicture", true},
    {"DrawingAHugeWindow", false},
};

void PrintTo(const Busy& b, std::ostream* os) { *os << b.name; }

class SlowStop : public testing::TestWithParam<Busy> {
 protected:
  XvfbServer _server{640, 480};
  ScratchDir _scratch;
};

TEST_P(SlowStop, EndsByTheSignalWithinTheLimit) {
  const Busy& busy = GetParam();
  ASSERT_TRUE(_server.ok()) << _server.error();
  const fs::path picture = _scratch.path() / "noise.jpg";
  if (busy.picture) {
    ASSERT_TRUE(WriteSlowPicture(picture));
  }
  std::vector<std::string> args = {BRISALTO_EXE, "--bundle", BRISALTO_BUNDLE,
                                   "--window",   "--size",   "320x240"};
  if (busy.picture) args.insert(args.end(), {"--picture", picture.string()});
  std::vector<std::string> env = kDriverSet;
  env.push_back("DISPLAY=" + _server.display());
  Subprocess child(args, _scratch.file("log.txt"), env);
  Display* dpy = XOpenDisplay(_server.display().c_str());
  ASSERT_NE(dpy, nullptr);
  const Window window = AwaitBrisaltoWindow(dpy, kStartUpLimit);
  ASSERT_NE(window, 0u) << child.output();
  if (busy.picture) {
    ASSERT_TRUE(WaitFor([&] { return HasOpen(child.pid(), picture); }, kStartUpLimit))
        << child.output();
  } else {
    XResizeWindow(dpy, window, 16384, 16384);
    XSync(dpy, False);
    std::this_thread::sleep_for(1500ms);  // into the frames at that size
  }
  XCloseDisplay(dpy);
  child.signal(SIGTERM);
  EXPECT_EQ(child.wait(kStopLimit), 128 + SIGTERM) << "-1: still running; " << child.output();
  EXPECT_EQ(child.output(), "");
}

INSTANTIATE_TEST_SUITE_P(Work, SlowStop, testing::ValuesIn(kBusy),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
