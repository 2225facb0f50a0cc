// Another client of $DISPLAY beside brisalto: with "window", makes a mapped
// 640 x 400 window of its own, prints its id and keeps it until standard
// input closes (a preview pane for brisalto --window-id); with "time N",
// times N round trips (XGetInputFocus, one after the other) and prints
// their median, 99th and 99.9th percentile and mean in microseconds: what a server
// held by another client costs everyone else. Used by scripts/bench-roundtrip.sh.
#include <X11/Xlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

int KeepWindow(Display* dpy) {
  const Window window = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, 640, 400, 0, 0, 0);
  XMapWindow(dpy, window);
  XSync(dpy, False);
  std::printf("0x%lx\n", window);
  std::fflush(stdout);
  char byte = 0;
  while (read(STDIN_FILENO, &byte, 1) > 0) {
  }
  return 0;
}

int TimeRoundTrips(Display* dpy, int count) {
  std::vector<double> micros;
  micros.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    Window focus = 0;
    int revert = 0;
    const auto start = std::chrono::steady_clock::now();
    XGetInputFocus(dpy, &focus, &revert);
    const auto took = std::chrono::steady_clock::now() - start;
    micros.push_back(std::chrono::duration<double, std::micro>(took).count());
  }
  std::sort(micros.begin(), micros.end());
  const auto samples = static_cast<double>(micros.size());
  const auto at = [&](double share) {
    return micros[std::min(micros.size() - 1, static_cast<std::size_t>(share * samples))];
  };
  double sum = 0;
  for (const double m : micros) sum += m;
  std::printf("%.0f %.0f %.0f %.1f\n", at(0.5), at(0.99), at(0.999), sum / samples);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Display* dpy = XOpenDisplay(nullptr);
  if (dpy == nullptr || argc < 2) {
    std::fprintf(stderr, "usage: round_trip window | time N (with DISPLAY set)\n");
    return 1;
  }
  if (std::strcmp(argv[1], "window") == 0) return KeepWindow(dpy);
  return TimeRoundTrips(dpy, argc > 2 ? std::atoi(argv[2]) : 20000);
}
