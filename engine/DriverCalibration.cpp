#include "engine/DriverCalibration.h"

#include <fcntl.h>
#include <link.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/DriverCache.h"
#include "engine/PngWriter.h"
#include "engine/SaverHost.h"
#include "engine/Signals.h"
#include "platform/display/RgbaImage.h"
#include "platform/display/headless/HeadlessDisplay.h"
#include "platform/views/NSOpenGLView.h"
#include "platform/views/ScreenSaverView.h"
#include "platform/views/WindowSystem.h"
#include "render/GL.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::nanoseconds;

// The first frames compile the driver's code and load the picture; the
// last of them is the one hashed, the same step under every setting.
constexpr int kWarmUpFrames = 3;
// Frames timed: this many, or fewer (at least two) once they take longer
// than kMeasuringTime, so that a calibration of a large frame stays short.
constexpr int kMeasuredFrames = 6;
constexpr int kLeastMeasuredFrames = 2;
constexpr nanoseconds kMeasuringTime = std::chrono::milliseconds(600);
// A child that has not answered by then is taken to hang (as llvmpipe does
// when it cannot start a thread).
constexpr nanoseconds kChildTime = std::chrono::seconds(15);
constexpr int kHashBandRows = 256;

nanoseconds Now(clockid_t clock) {
  timespec now{};
  clock_gettime(clock, &now);
  return std::chrono::seconds(now.tv_sec) + nanoseconds(now.tv_nsec);
}

// FNV-1a over the frame's bytes, read back in bands.
Result<std::uint64_t> FrameHash(GLSurface& surface) {
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  RgbaImage band;
  for (int top = 0; top < surface.pixelHeight(); top += kHashBandRows) {
    const int rows = std::min(kHashBandRows, surface.pixelHeight() - top);
    if (Result<void> read = surface.readRows(top, rows, band); !read) return read.error();
    for (const std::uint8_t byte : band.pixels) hash = (hash ^ byte) * 0x100000001b3ULL;
  }
  return hash;
}

void DrawOneFrame(ScreenSaverView& view, GLSurface& surface) {
  view.animateOneFrame();
  PresentFrame(view);
  (void)surface.finishDrawing([] { return false; });
}

// A frame's rows as a writer encodes them, into an unnamed file that never
// takes its name: nothing stays behind.
class UnpublishedRows final : public ImageRows {
 public:
  using ImageRows::ImageRows;
  bool mayPublish() override { return false; }
};

// One frame's encoding by a writer, the second of two (the first sizes the
// scratch); zero when it cannot be written in the temporary folder.
nanoseconds EncodingTime(const RgbaImage& frame) {
  const char* folder = std::getenv("TMPDIR");
  const std::string path =
      std::string(folder != nullptr && *folder == '/' ? folder : "/tmp") + "/brisalto-frame.png";
  PngScratch scratch;
  nanoseconds took{0};
  for (int i = 0; i < 2; ++i) {
    UnpublishedRows rows(frame);
    const nanoseconds began = Now(CLOCK_MONOTONIC);
    if (!WritePngRows(rows, path, kFrameZlibLevel, scratch)) return nanoseconds(0);
    took = Now(CLOCK_MONOTONIC) - began;
  }
  return took;
}

nanoseconds Median(std::vector<nanoseconds> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? nanoseconds(0) : values[values.size() / 2];
}

bool IsDriverFile(std::string_view name) {
  const std::string_view base = name.substr(name.rfind('/') + 1);
  return base.starts_with("libgallium") || base.find("_dri.so") != std::string_view::npos ||
         base.starts_with("libEGL_mesa") || base.starts_with("libGLX_mesa") ||
         base.starts_with("libLLVM") || base.starts_with("libglapi");
}

// The Mesa files this process has loaded, as they stat now.
std::vector<DriverFile> LoadedDriverFiles() {
  std::vector<std::string> names;
  dl_iterate_phdr(
      [](dl_phdr_info* info, std::size_t, void* found) {
        const std::string_view name = info->dlpi_name != nullptr ? info->dlpi_name : "";
        if (name.starts_with('/') && IsDriverFile(name)) {
          static_cast<std::vector<std::string>*>(found)->emplace_back(name);
        }
        return 0;
      },
      &names);
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  std::vector<DriverFile> files;
  files.reserve(names.size());
  for (const std::string& name : names) files.push_back(StatDriverFile(name));
  return files;
}

std::string GLText(GLenum name) {
  const auto* text = reinterpret_cast<const char*>(glGetString(name));
  return text != nullptr ? text : "";
}

// The child's work: the module's view on a headless surface, drawn and timed.
Measurement MeasureHere(const CalibrationTarget& target) {
  Measurement m;
  Result<std::unique_ptr<SaverHost>> host = SaverHost::load(target.bundlePath);
  if (!host) return {.failure = host.error().message()};
  HeadlessDisplay display;
  const NSSize size{static_cast<float>(target.width), static_cast<float>(target.height)};
  if (Result<void> made = (*host)->createView(display, size, target.preview); !made) {
    return {.failure = made.error().message()};
  }
  ScreenSaverView& view = (*host)->view();
  NSOpenGLView* glView = FirstOpenGLSubview(view);
  if (glView == nullptr || glView->openGLContext() == nullptr) return {.failure = "no GL view"};
  WindowSizeChanged(view, size, 1.0f);
  GLSurface& surface = glView->openGLContext()->surface();
  if (surface.pixelWidth() != target.width || surface.pixelHeight() != target.height) {
    return {.failure = "no surface of the frame's size"};
  }
  view.startAnimation();
  for (int i = 0; i < kWarmUpFrames; ++i) DrawOneFrame(view, surface);
  m.renderer = GLText(GL_RENDERER);
  m.version = GLText(GL_VERSION);
  m.viewInterval = view.animationTimeInterval();
  Result<std::uint64_t> hash = FrameHash(surface);
  if (!hash) return {.failure = hash.error().message()};
  m.hash = *hash;
  std::vector<nanoseconds> walls;
  std::vector<nanoseconds> cpus;
  RgbaImage held;  // as the render thread reads a frame back for its writers
  const nanoseconds began = Now(CLOCK_MONOTONIC);
  while (static_cast<int>(walls.size()) < kMeasuredFrames &&
         (static_cast<int>(walls.size()) < kLeastMeasuredFrames ||
          Now(CLOCK_MONOTONIC) - began < kMeasuringTime)) {
    const nanoseconds wall = Now(CLOCK_MONOTONIC);
    const nanoseconds cpu = Now(CLOCK_PROCESS_CPUTIME_ID);
    DrawOneFrame(view, surface);
    if (target.writers > 0) {
      if (Result<void> read = surface.readAsHeld(held); !read)
        return {.failure = read.error().message()};
    }
    cpus.push_back(Now(CLOCK_PROCESS_CPUTIME_ID) - cpu);
    walls.push_back(Now(CLOCK_MONOTONIC) - wall);
  }
  // The quickest frame is what the setting can do on this machine; the
  // median would also measure whatever else ran meanwhile, which the budget's
  // share of the interval is there to leave room for.
  m.wall = *std::min_element(walls.begin(), walls.end());
  m.cpu = Median(cpus);
  if (target.writers > 0 && target.timeEncoding) m.encode = EncodingTime(held);
  m.files = LoadedDriverFiles();
  return m;
}

void WriteAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t wrote = write(fd, text.data(), text.size());
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(wrote));
  }
}

// In the child: dies with the parent, takes the stop signals' default
// action (a Ctrl-C to the group ends it at once), says nothing on the
// parent's terminal, measures under setting and answers on fd.
[[noreturn]] void RunChild(const CalibrationTarget& target, const DriverSetting& setting, int fd,
                           pid_t parent) {
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != parent) _exit(1);
  for (const int stop : {SIGTERM, SIGINT, SIGHUP, SIGALRM}) signal(stop, SIG_DFL);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
  for (const int standard : {0, 1, 2}) dup2(null, standard);
  if (setting.threads != DriverSetting::kLeft) {
    setenv("LP_NUM_THREADS", std::to_string(setting.threads).c_str(), 1);
  }
  if (setting.width != DriverSetting::kLeft) {
    setenv("LP_NATIVE_VECTOR_WIDTH", std::to_string(setting.width).c_str(), 1);
  }
  WriteAll(fd, EncodeMeasurement(MeasureHere(target)));
  _exit(0);
}

enum class Answer { kWhole, kTimedOut, kStopped };

// Reads fd to its end, until the time limit or a stop.
Answer ReadAnswer(int fd, Clock::time_point limit, std::string& text) {
  std::array<char, 4096> buffer{};
  while (true) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(limit - Clock::now());
    if (left.count() <= 0) return Answer::kTimedOut;
    std::array<pollfd, 2> waits{{{fd, POLLIN, 0}, {StopSignalFd(), POLLIN, 0}}};
    const int ready = poll(waits.data(), StopSignalFd() >= 0 ? 2 : 1,
                           static_cast<int>(std::min<long long>(left.count() + 1, 1000)));
    if (StopRequested()) return Answer::kStopped;
    if (ready < 0 && errno != EINTR) return Answer::kTimedOut;
    if (ready <= 0 || waits[0].revents == 0) continue;
    const ssize_t got = read(fd, buffer.data(), buffer.size());
    if (got == 0) return Answer::kWhole;
    if (got < 0 && errno != EINTR && errno != EAGAIN) return Answer::kWhole;
    if (got > 0) text.append(buffer.data(), static_cast<std::size_t>(got));
  }
}

int Reap(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

Measurement Failed(std::string why) { return {.failure = std::move(why)}; }

}  // namespace

std::optional<Measurement> MeasureInChild(const CalibrationTarget& target,
                                          const DriverSetting& setting,
                                          Clock::time_point deadline) {
  if (StopRequested() || Clock::now() >= deadline) return std::nullopt;
  int answer[2];
  if (pipe2(answer, O_CLOEXEC) != 0) return Failed(std::string("no pipe: ") + std::strerror(errno));
  const pid_t parent = getpid();
  pid_t pid = -1;
  int forkError = 0;
  {
    // A stop signal the child takes before it has its own handlers would
    // run this process's (and wake its loops through the shared pipe): it
    // waits, blocked, until the child has the default action.
    const StopSignalsBlocked blocked;
    pid = fork();
    if (pid == 0) {
      close(answer[0]);
      RunChild(target, setting, answer[1], parent);
    }
    forkError = errno;
  }
  close(answer[1]);
  if (pid < 0) {
    close(answer[0]);
    return Failed(std::string("cannot start a process: ") + std::strerror(forkError));
  }
  std::string text;
  const Answer got = ReadAnswer(answer[0], std::min(deadline, Clock::now() + kChildTime), text);
  close(answer[0]);
  if (got != Answer::kWhole) kill(pid, SIGKILL);
  const int status = Reap(pid);
  if (got == Answer::kStopped) return std::nullopt;
  if (got == Answer::kTimedOut) return Failed("no answer in time");
  if (WIFSIGNALED(status)) return Failed(std::string("crashed: ") + strsignal(WTERMSIG(status)));
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return Failed("ended with an error");
  Result<Measurement> decoded = DecodeMeasurement(text);
  if (!decoded) return Failed(decoded.error().message());
  return std::move(*decoded);
}

std::string CurrentRenderer() { return GLText(GL_RENDERER); }
