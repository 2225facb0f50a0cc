// Counts the presents of any GLX or EGL program it is preloaded into
// (XScreenSaver's GL hacks present through EGL), so the process bench script
// counts frames the same way for every program it compares. The count is a
// 64-bit integer at the start of the file named by BRISALTO_SWAP_COUNT,
// shared with the reader: no system call per frame. BRISALTO_SWAP_PACE=N
// also holds the program to N presents a second, sleeping after each one
// until the next absolute deadline: for programs whose delay option is a
// sleep after each frame rather than a frame rate.
#include <EGL/egl.h>
#include <GL/glx.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>

namespace {

using GlxSwap = void (*)(Display*, GLXDrawable);
using EglSwap = EGLBoolean (*)(EGLDisplay, EGLSurface);

constexpr long kNanosPerSecond = 1'000'000'000;

long Nanos(const timespec& t) { return t.tv_sec * kNanosPerSecond + t.tv_nsec; }

struct Counter {
  GlxSwap glx = nullptr;
  EglSwap egl = nullptr;
  std::atomic<std::uint64_t>* count = nullptr;
  long interval = 0;  // nanoseconds between presents; 0: no pacing
  long deadline = 0;  // CLOCK_MONOTONIC nanoseconds of the next present

  void presented() {
    if (count != nullptr) count->fetch_add(1, std::memory_order_relaxed);
    if (interval > 0) pace();
  }

  // A program that falls behind starts afresh rather than catching up.
  void pace() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    deadline += interval;
    if (deadline < Nanos(now)) deadline = Nanos(now) + interval;
    const timespec until{static_cast<time_t>(deadline / kNanosPerSecond),
                         deadline % kNanosPerSecond};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) != 0) {
    }
  }
};

long PaceInterval() {
  const char* rate = std::getenv("BRISALTO_SWAP_PACE");
  const long perSecond = rate != nullptr ? std::atol(rate) : 0;
  return perSecond > 0 ? kNanosPerSecond / perSecond : 0;
}

std::atomic<std::uint64_t>* MapCount() {
  const char* path = std::getenv("BRISALTO_SWAP_COUNT");
  if (path == nullptr) return nullptr;
  const int fd = open(path, O_RDWR | O_CREAT, 0644);
  if (fd < 0) return nullptr;
  void* shared = MAP_FAILED;
  if (ftruncate(fd, sizeof(std::uint64_t)) == 0) {
    shared = mmap(nullptr, sizeof(std::uint64_t), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  }
  close(fd);
  return shared == MAP_FAILED ? nullptr : static_cast<std::atomic<std::uint64_t>*>(shared);
}

// Trivially destructible, so nothing runs at exit.
Counter& TheCounter() {
  static Counter counter{reinterpret_cast<GlxSwap>(dlsym(RTLD_NEXT, "glXSwapBuffers")),
                         reinterpret_cast<EglSwap>(dlsym(RTLD_NEXT, "eglSwapBuffers")), MapCount(),
                         PaceInterval()};
  return counter;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) void glXSwapBuffers(Display* dpy,
                                                                      GLXDrawable drawable) {
  Counter& counter = TheCounter();
  if (counter.glx != nullptr) counter.glx(dpy, drawable);
  counter.presented();
}

extern "C" __attribute__((visibility("default"))) EGLBoolean eglSwapBuffers(EGLDisplay dpy,
                                                                            EGLSurface surface) {
  Counter& counter = TheCounter();
  const EGLBoolean done = counter.egl != nullptr ? counter.egl(dpy, surface) : EGL_FALSE;
  if (done == EGL_TRUE) counter.presented();
  return done;
}
