// The floor of a frame's cost on a display: the engine's own X11 backend
// and GLX context, each 1/30 s a clear and a present and nothing else. The
// process bench script runs it beside brisalto to show what the backend
// alone costs. Prints its frame count when stopped (SIGTERM, SIGINT).
#include <GL/gl.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "platform/display/x11/X11Backend.h"
#include "platform/framework/views/GLBackend.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kInterval = std::chrono::nanoseconds(1'000'000'000 / 30);

volatile sig_atomic_t gStop = 0;

void RequestStop(int) { gStop = 1; }

// No SA_RESTART: the signal also cuts short the wait between frames.
void InstallStopHandlers() {
  struct sigaction action {};
  action.sa_handler = RequestStop;
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
}

bool ParseSize(const char* text, X11Target& target) {
  char x = 0;
  char rest = 0;
  return std::sscanf(text, "%d%c%d%c", &target.width, &x, &target.height, &rest) == 3 && x == 'x' &&
         target.width > 0 && target.height > 0;
}

timespec Until(Clock::time_point deadline) {
  const auto left = std::max(deadline - Clock::now(), Clock::duration::zero());
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
  return {static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
}

void DrawFrame(GLSurface& surface) {
  glClear(GL_COLOR_BUFFER_BIT);
  surface.present();
}

// Only whether to go on matters here.
class QuitSeen final : public WindowEvents {
 public:
  void targetAppeared(TargetId, NSSize) override {}
  void targetGone(TargetId) override { quit = true; }
  void targetResized(TargetId, NSSize) override {}
  void targetExposed(TargetId) override {}
  void targetHidden(TargetId) override {}
  void targetShown(TargetId) override {}
  void quitRequested() override { quit = true; }
  bool quit = false;
};

long Run(X11Backend& display, GLSurface& surface) {
  long frames = 0;
  auto deadline = Clock::now();
  QuitSeen events;
  while (!gStop) {
    const timespec left = Until(deadline);
    display.waitForEvents(&left, -1);
    if (!display.pumpEvents(events) || events.quit) break;
    if (Clock::now() < deadline) continue;
    DrawFrame(surface);
    ++frames;
    deadline += kInterval;
  }
  return frames;
}

}  // namespace

int main(int argc, char** argv) {
  X11Target target;
  if (argc > 2 || (argc == 2 && !ParseSize(argv[1], target))) {
    std::fprintf(stderr, "usage: present_floor [WxH]\n");
    return 2;
  }
  InstallStopHandlers();
  auto opened = X11Backend::open(target, nullptr);
  if (!opened) {
    std::fprintf(stderr, "present_floor: %s\n", opened.error().message().c_str());
    return 1;
  }
  const std::unique_ptr<X11Backend> display = std::move(*opened);
  auto made = display->createSurface();
  if (!made || !(*made)->makeCurrent()) {
    std::fprintf(stderr, "present_floor: no OpenGL context: %s\n",
                 made ? "cannot make it current" : made.error().message().c_str());
    return 1;
  }
  const std::unique_ptr<GLSurface> surface = std::move(*made);
  glClearColor(0, 0, 0, 1);
  const auto start = Clock::now();
  const long frames = Run(*display, *surface);
  const std::chrono::duration<double> elapsed = Clock::now() - start;
  std::printf("present_floor: %ld frames in %.2f s\n", frames, elapsed.count());
  return 0;
}
