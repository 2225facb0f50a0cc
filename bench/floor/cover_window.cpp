// Covers the whole screen of $DISPLAY with a black window above every other
// (override-redirect, so no window manager moves it) until it is ended: what
// bench/bench-hidden.sh hides a window under. Prints "covered" once the
// window is mapped.
#include <X11/Xlib.h>
#include <unistd.h>

#include <cstdio>

int main() {
  Display* dpy = XOpenDisplay(nullptr);
  if (dpy == nullptr) {
    std::fprintf(stderr, "cover_window: cannot open the display\n");
    return 1;
  }
  const int screen = DefaultScreen(dpy);
  XSetWindowAttributes attributes{};
  attributes.override_redirect = True;
  attributes.background_pixel = BlackPixel(dpy, screen);
  const Window cover = XCreateWindow(dpy, RootWindow(dpy, screen), 0, 0, DisplayWidth(dpy, screen),
                                     DisplayHeight(dpy, screen), 0, CopyFromParent, InputOutput,
                                     CopyFromParent, CWOverrideRedirect | CWBackPixel, &attributes);
  XMapRaised(dpy, cover);
  XSync(dpy, False);
  std::printf("covered\n");
  std::fflush(stdout);
  pause();  // the connection's end takes the window with it
  return 0;
}
