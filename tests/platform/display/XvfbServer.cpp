#include "tests/platform/display/XvfbServer.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <X11/Xlib.h>
#include <X11/Xproto.h>
#include <X11/Xutil.h>

#include <random>
#include <string>
#include <thread>

namespace {

// Only async-signal-safe calls between fork and exec: the parent may run threads.
[[noreturn]] void ExecServer(const char* display, const char* displayFd, const char* screen) {
  // A test that dies without unwinding must not leave its server running.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  const int null = open("/dev/null", O_RDWR);
  dup2(null, STDIN_FILENO);
  dup2(null, STDOUT_FILENO);
  dup2(null, STDERR_FILENO);
  execlp("Xvfb", "Xvfb", display, "-displayfd", displayFd, "-screen", "0", screen, "-nolisten",
         "tcp", "-noreset", static_cast<char*>(nullptr));
  _exit(127);
}

// The server writes its display number and a newline once it accepts
// clients; it ends without, when another server has that number.
std::string ReadDisplayNumber(int fd) {
  std::string number;
  pollfd readable{fd, POLLIN, 0};
  char c = 0;
  while (poll(&readable, 1, 20000) == 1 && read(fd, &c, 1) == 1 && c != '\n') number += c;
  return c == '\n' && !number.empty() ? ":" + number : std::string();
}

// A number far from the low ones that servers picking their own take first,
// and seldom the same twice: the number of a server a test has killed is
// not at once another test's, where the program it started would find it.
std::string RandomDisplay() {
  static std::mt19937 pick{std::random_device{}()};
  return ":" + std::to_string(std::uniform_int_distribution<int>(1000, 30000)(pick));
}

XErrorHandler gDefaultErrorHandler = nullptr;

int IgnoreFailedGrabs(Display* dpy, XErrorEvent* error) {
  if (error->request_code == X_GetImage) return 0;
  return gDefaultErrorHandler != nullptr ? gDefaultErrorHandler(dpy, error) : 0;
}

}  // namespace

XvfbServer::XvfbServer(int width, int height) {
  const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
  for (int tries = 0; tries < 5 && _display.empty(); ++tries) {
    int fds[2];
    if (pipe(fds) != 0) {
      _error = "pipe failed";
      return;
    }
    const std::string fd = std::to_string(fds[1]);
    const std::string display = RandomDisplay();
    _pid = fork();
    if (_pid == 0) {
      close(fds[0]);
      ExecServer(display.c_str(), fd.c_str(), screen.c_str());
    }
    close(fds[1]);
    if (_pid > 0) _display = ReadDisplayNumber(fds[0]);
    close(fds[0]);
    if (_display.empty() && _pid > 0) kill();
  }
  if (_display.empty()) _error = "Xvfb did not start (is it installed?)";
}

XvfbServer::~XvfbServer() {
  if (_pid <= 0) return;
  ::kill(_pid, SIGTERM);
  ::kill(_pid, SIGCONT);
  waitpid(_pid, nullptr, 0);
}

void XvfbServer::pause() {
  if (_pid > 0) ::kill(_pid, SIGSTOP);
}

void XvfbServer::resume() {
  if (_pid > 0) ::kill(_pid, SIGCONT);
}

// A server killed cannot remove its socket and lock file as a stopped one
// does: they are removed for it, so that tests leave /tmp as they found it.
void XvfbServer::kill() {
  if (_pid <= 0) return;
  ::kill(_pid, SIGKILL);
  waitpid(_pid, nullptr, 0);
  _pid = -1;
  if (_display.empty()) return;  // it never took a number: the files are another's
  const std::string number = _display.substr(1);
  unlink(("/tmp/.X11-unix/X" + number).c_str());
  unlink(("/tmp/.X" + number + "-lock").c_str());
}

RgbaImage GrabWindow(Display* dpy, unsigned long window, int width, int height) {
  RgbaImage out;
  XImage* image = XGetImage(dpy, window, 0, 0, width, height, AllPlanes, ZPixmap);
  if (image == nullptr) return out;
  const auto channel = [](unsigned long pixel, unsigned long mask) {
    return static_cast<std::uint8_t>((pixel & mask) >> __builtin_ctzl(mask));
  };
  out.width = image->width;
  out.height = image->height;
  out.pixels.resize(static_cast<std::size_t>(out.width) * out.height * 4);
  for (int y = 0; y < out.height; ++y) {
    for (int x = 0; x < out.width; ++x) {
      const unsigned long p = XGetPixel(image, x, y);
      std::uint8_t* rgba = &out.pixels[(static_cast<std::size_t>(y) * out.width + x) * 4];
      rgba[0] = channel(p, image->red_mask);
      rgba[1] = channel(p, image->green_mask);
      rgba[2] = channel(p, image->blue_mask);
      rgba[3] = 255;
    }
  }
  XDestroyImage(image);
  return out;
}

unsigned long LeaveWindow(const XvfbServer& server) {
  Display* dpy = XOpenDisplay(server.display().c_str());
  if (dpy == nullptr) return 0;
  const Window window = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, 320, 240, 0, 0, 0);
  XMapWindow(dpy, window);
  XSetCloseDownMode(dpy, RetainPermanent);
  XCloseDisplay(dpy);
  return window;
}

unsigned long BrisaltoWindow(Display* dpy) {
  for (const Window window : TopLevelWindows(dpy)) {
    char* name = nullptr;
    const bool ours = XFetchName(dpy, window, &name) && std::string(name) == "Brisalto";
    if (name != nullptr) XFree(name);
    if (ours) return window;
  }
  return 0;
}

unsigned long AwaitBrisaltoWindow(Display* dpy, std::chrono::milliseconds limit) {
  for (const auto end = std::chrono::steady_clock::now() + limit;;) {
    if (const unsigned long window = BrisaltoWindow(dpy); window != 0) return window;
    if (std::chrono::steady_clock::now() >= end) return 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

std::set<unsigned long> TopLevelWindows(Display* dpy) {
  Window root = 0;
  Window parent = 0;
  Window* children = nullptr;
  unsigned count = 0;
  XQueryTree(dpy, DefaultRootWindow(dpy), &root, &parent, &children, &count);
  std::set<unsigned long> windows(children, children + count);
  if (children != nullptr) XFree(children);
  return windows;
}

void TolerateFailedGrabs() {
  const XErrorHandler previous = XSetErrorHandler(IgnoreFailedGrabs);
  if (previous != IgnoreFailedGrabs) gDefaultErrorHandler = previous;
}
