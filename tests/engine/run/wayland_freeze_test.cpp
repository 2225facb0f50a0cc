// A compositor that answers the first requests and then freezes: a relay
// between the real program and a real headless weston passes everything on
// until the program has asked its k-th round trip (wl_display.sync), then
// passes nothing more from the compositor. Frozen at any round trip before
// the first frame (the program's own, and those the EGL library makes on the
// connection while it starts), the start ends with one line and exit 1;
// frozen after it, the first frame is out and a one-frame run ends with 0.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "tests/engine/FaultChecks.h"
#include "tests/platform/display/WaylandCompositor.h"
#include "tests/platform/display/WaylandRelay.h"
#include "tests/support/ScratchDir.h"
#include "tests/support/Subprocess.h"

namespace {

using namespace std::chrono_literals;

TEST(WaylandFreeze, EveryRoundTripBeforeTheFirstFrameHasTheDeadlineAndTheLine) {
  WaylandCompositor weston({.kind = WaylandCompositor::Kind::kWeston});
  ASSERT_TRUE(weston.ok()) << weston.error();
  int unanswered = 0;
  bool drew = false;
  // Past a dozen round trips the first frame is long out.
  for (int freezeAfter = 1; freezeAfter <= 12 && !drew; ++freezeAfter) {
    SCOPED_TRACE("frozen after round trip " + std::to_string(freezeAfter));
    ScratchDir scratch;
    WaylandRelay relay(scratch.file("wayland-relay"), weston.socketPath(),
                       {.freezeAfterSyncs = freezeAfter});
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
