// Faults a window run of the real program meets from its X server: the
// server dying at any moment of start-up, in each display mode. Every run
// ends with exit 1 and one line, never with a signal.
#include <gtest/gtest.h>

// After gtest, whose templates Xlib's None and Bool macros would break.
#include <X11/Xlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/platform/XvfbServer.h"
#include "tests/support/ScratchDir.h"
#include "tests/support/Subprocess.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

int Lines(const std::string& text) {
  return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

// What each mode draws on, on a server of its own; the window the test makes
// for it outlives the test's connection, which must close before the server
// is killed.
struct Mode {
  const char* name;
  std::vector<std::string> args;  // "{window}" stands for the test's window
  bool needsWindow;
};

const Mode kModes[] = {
    {"OwnWindow", {"--window"}, false},
    {"Root", {"--root"}, true},
    {"WindowId", {"--window-id", "{window}"}, true},
};

void PrintTo(const Mode& mode, std::ostream* os) { *os << mode.name; }

unsigned long LeaveWindow(const XvfbServer& server) {
  Display* dpy = XOpenDisplay(server.display().c_str());
  if (dpy == nullptr) return 0;
  const Window window = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, 320, 240, 0, 0, 0);
  XMapWindow(dpy, window);
  XSetCloseDownMode(dpy, RetainPermanent);
  XCloseDisplay(dpy);
  return window;
}

class ServerDeath : public testing::TestWithParam<Mode> {
 protected:
  struct Run {
    int code;
    std::string output;
    Clock::duration took;
  };

  // Starts the program on a fresh server and kills the server after delay
  // (never, when negative).
  Run run(Clock::duration delay) {
    XvfbServer server(640, 480);
    EXPECT_TRUE(server.ok()) << server.error();
    const Mode& mode = GetParam();
    const unsigned long window = mode.needsWindow ? LeaveWindow(server) : 0;
    std::vector<std::string> args = {BRISALTO_EXE, "--bundle", BRISALTO_BUNDLE};
    for (const std::string& arg : mode.args) {
      args.push_back(arg == "{window}" ? std::to_string(window) : arg);
    }
    args.insert(args.end(), {"--frames", delay < 0s ? "3" : "100000"});
    std::vector<std::string> env = {"DISPLAY=" + server.display()};
    if (mode.needsWindow) env.push_back("XSCREENSAVER_WINDOW=" + std::to_string(window));
    const auto start = Clock::now();
    Subprocess child(args, _scratch.file("log.txt"), env);
    if (delay >= 0s) {
      std::this_thread::sleep_until(start + delay);
      server.kill();
    }
    const int code = child.wait(20s);
    return {code, child.output(), Clock::now() - start};
  }

  ScratchDir _scratch;
};

// The kills are spread over a whole run of three frames, start-up and all,
// measured first, so the sweep covers start-up on a slow build too.
TEST_P(ServerDeath, AtAnyMomentOfStartUpEndsWithOneLineAndExitOne) {
  const Run whole = run(-1s);
  ASSERT_EQ(whole.code, 0) << whole.output;
  constexpr int kPoints = 40;
  std::map<std::string, int> endings;
  for (int point = 0; point <= kPoints; ++point) {
    const auto delay = whole.took * point / kPoints;
    const Run r = run(delay);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(delay).count();
    EXPECT_EQ(r.code, 1) << "killed at " << ms << " ms (128 + n is signal n): " << r.output;
    EXPECT_EQ(Lines(r.output), 1) << "killed at " << ms << " ms: " << r.output;
    EXPECT_TRUE(r.output.starts_with("brisalto: ")) << r.output;
    ++endings[r.output.substr(0, r.output.find(" :"))];
  }
  for (const auto& [line, count] : endings) std::printf("%3d x %s\n", count, line.c_str());
}

INSTANTIATE_TEST_SUITE_P(Modes, ServerDeath, testing::ValuesIn(kModes),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
