// The real program on an X server seen through a relay of the test's own
// (tests/platform/XRelay), and on servers that stop answering: drawing on
// someone else's window holds the server for nobody (no GrabServer
// request); a server that answers the first requests and then freezes, at
// any round trip before the first frame, ends the start with the
// deadline's one line; so does a frozen server for XScreenSaver's image; and
// a window of its own placed wholly off the screen still draws its frames.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "tests/engine/FaultChecks.h"
#include "tests/platform/XRelay.h"
#include "tests/platform/XvfbServer.h"
#include "tests/support/ScratchDir.h"
#include "tests/support/StartUp.h"
#include "tests/support/Subprocess.h"

namespace {

using namespace std::chrono_literals;

// Set by hand, the driver's settings are not measured first.
const std::vector<std::string> kDriverSet = {"LP_NUM_THREADS=2", "LP_NATIVE_VECTOR_WIDTH=128"};
// The start's deadline is 5 s; the limit leaves room for a loaded machine.
constexpr auto kUnansweredLimit = 30s;
constexpr int kGrabServer = 36;  // X_GrabServer
constexpr int kCopyArea = 62;    // X_CopyArea: a present on someone else's window

class X11Server : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(_server.ok()) << _server.error(); }

  Subprocess start(const std::string& display, std::vector<std::string> args) {
    args.insert(args.begin(), {BRISALTO_EXE, "--bundle", BRISALTO_BUNDLE});
    std::vector<std::string> env = kDriverSet;
    env.push_back("DISPLAY=" + display);
    return Subprocess(args, _scratch.file("log.txt"), env);
  }

  XvfbServer _server{640, 480};
  ScratchDir _scratch;
};

TEST_F(X11Server, FramesOnSomeoneElsesWindowGrabTheServerNever) {
  const unsigned long window = LeaveWindow(_server);
  XRelay relay(_server.display());
  ASSERT_TRUE(relay.ok());
  Subprocess child =
      start(relay.display(), {"--window-id", std::to_string(window), "--frames", "30"});
  ASSERT_EQ(child.wait(kStartUpLimit), 0) << child.output();
  EXPECT_GE(relay.requests(kCopyArea), 30);
  EXPECT_EQ(relay.requests(kGrabServer), 0);
}

// Where the relay freezes: after this share (in eighths) of the replies a
// start takes to its first frame, measured first through a relay that never does.
class FreezingServer : public X11Server, public testing::WithParamInterface<int> {};

TEST_P(FreezingServer, AtAnyRoundTripBeforeTheFirstFrameEndsWithTheDeadlinesLine) {
  const unsigned long window = LeaveWindow(_server);
  const std::vector<std::string> args = {"--window-id", std::to_string(window), "--frames", "1"};
  long firstFrame = 0;
  {
    XRelay relay(_server.display());
    ASSERT_TRUE(relay.ok());
    Subprocess whole = start(relay.display(), args);
    ASSERT_EQ(whole.wait(kStartUpLimit), 0) << whole.output();
    // A present here is a copy onto the window; without one, the whole run.
    firstFrame =
        relay.repliesBefore(kCopyArea) >= 0 ? relay.repliesBefore(kCopyArea) : relay.replies();
    ASSERT_GT(firstFrame, 1);
  }
  const long after = firstFrame * GetParam() / 8;
  SCOPED_TRACE("frozen after " + std::to_string(after) + " of " + std::to_string(firstFrame) +
               " replies");
  XRelay relay(_server.display(), after);
  ASSERT_TRUE(relay.ok());
  Subprocess child = start(relay.display(), args);
  EXPECT_EQ(child.wait(kUnansweredLimit), 1) << "-1: still running; " << child.output();
  EXPECT_EQ(child.output(),
            "brisalto: display '" + relay.display() + "' did not answer within 5 s\n");
}

INSTANTIATE_TEST_SUITE_P(Eighths, FreezingServer, testing::Range(0, 8));

// The picture XScreenSaver's image settings give is drawn on a connection
// of its own, first: frozen there, the start ends as for the display.
TEST_F(X11Server, XScreenSaversImageOnAFrozenServerEndsWithTheDeadlinesLine) {
  if (access("/usr/libexec/xscreensaver/xscreensaver-getimage", X_OK) != 0) {
    GTEST_SKIP() << "no xscreensaver-getimage (xscreensaver-data)";
  }
  _server.pause();
  Subprocess child = start(_server.display(), {"--window", "--xscreensaver-image"});
  const int code = child.wait(kUnansweredLimit);
  _server.resume();
  EXPECT_EQ(code, 1) << "-1: still running; " << child.output();
  const std::string output = child.output();
  const std::string line = "display '" + _server.display() + "' did not answer within 5 s\n";
  EXPECT_TRUE(output.ends_with("brisalto: " + line)) << output;
  EXPECT_LE(Lines(output), 2) << output;
}

// Offsets as large as X coordinates go put the window past the screen's
// far corner: it is kept on the screen, and its frames are drawn.
TEST_F(X11Server, AWindowPlacedWhollyOffTheScreenDrawsItsFrames) {
  for (const char* geometry : {"320x240+32767+32767", "320x240-32767-32767"}) {
    SCOPED_TRACE(geometry);
    Subprocess child =
        start(_server.display(), {"--window", "-geometry", geometry, "--frames", "3"});
    EXPECT_EQ(child.wait(kStartUpLimit), 0) << "-1: still running; " << child.output();
    EXPECT_EQ(child.output(), "");
  }
}

}  // namespace
