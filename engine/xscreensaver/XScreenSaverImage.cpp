#include "engine/xscreensaver/XScreenSaverImage.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "engine/process/Report.h"
#include "engine/process/Signals.h"
#include "engine/saver/PictureChoice.h"
#include "platform/display/x11/X11ImageCanvas.h"
#include "platform/framework/foundation/FileKind.h"
#include "platform/framework/foundation/OutsideText.h"

#ifndef BRISALTO_XSCREENSAVER_HELPERS
#define BRISALTO_XSCREENSAVER_HELPERS "/usr/libexec/xscreensaver"
#endif

namespace {

using Clock = std::chrono::steady_clock;
constexpr const char* kHelperName = "xscreensaver-getimage";

// Whether this process is in a user namespace of its own: its user ids are
// then a part of the system's, not all of them from 0 (/proc/self/uid_map
// reads "0 0 4294967295" outside any). Unknown is taken as outside.
bool InUserNamespace() {
  unsigned long inside = 0;
  unsigned long outside = 0;
  unsigned long count = 0;
  bool own = false;
  if (std::FILE* file = std::fopen("/proc/self/uid_map", "re")) {
    own = std::fscanf(file, "%lu %lu %lu", &inside, &outside, &count) == 3 &&
          (inside != 0 || outside != 0 || count != 4294967295UL);
    (void)std::fclose(file);
  }
  return own;
}

// The owner the kernel shows for a file whose owner has no id in this
// process's user namespace (root's files, seen from inside one).
uid_t OverflowUid() {
  unsigned long id = 65534;
  if (std::FILE* file = std::fopen("/proc/sys/kernel/overflowuid", "re")) {
    if (std::fscanf(file, "%lu", &id) != 1) id = 65534;
    (void)std::fclose(file);
  }
  return static_cast<uid_t>(id);
}

// Nobody but root (or this user) can have put or changed it there: a folder
// or program writable by others could hand us any program to run. Inside a
// user namespace root's files show the overflow owner instead; outside one
// that owner is a user ("nobody") like any other.
bool Trusted(const struct stat& info, bool inUserNamespace) {
  const bool owner = info.st_uid == 0 || info.st_uid == geteuid() ||
                     (inUserNamespace && info.st_uid == OverflowUid());
  return owner && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

Result<std::string> FindHelper() {
  const std::string folder = XScreenSaverHelperFolder();
  const std::string helper = folder + "/" + kHelperName;
  struct stat folderInfo {};
  struct stat helperInfo {};
  if (stat(folder.c_str(), &folderInfo) != 0 || stat(helper.c_str(), &helperInfo) != 0 ||
      !S_ISREG(helperInfo.st_mode) || access(helper.c_str(), X_OK) != 0) {
    return Error("no " + std::string(kHelperName) + " in " + Quoted(folder) +
                 " (XScreenSaver's xscreensaver-data package)");
  }
  const bool inUserNamespace = InUserNamespace();
  if (!Trusted(folderInfo, inUserNamespace) || !Trusted(helperInfo, inUserNamespace)) {
    return Error(Quoted(helper) + " is not run: others than its owner may change it");
  }
  return helper;
}

std::string Hex(unsigned long id) {
  char text[24];
  (void)std::snprintf(text, sizeof text, "0x%lx", id);
  return text;
}

// Our environment, with the helpers' folder first on PATH: the helper starts
// its own helpers (xscreensaver-getimage-file) by name, as under the daemon.
std::vector<std::string> HelperEnvironment() {
  std::vector<std::string> env;
  const char* path = std::getenv("PATH");
  env.push_back("PATH=" + XScreenSaverHelperFolder() + ":" +
                (path != nullptr ? path : "/usr/bin:/bin"));
  for (char** e = environ; *e != nullptr; ++e) {
    if (!std::string_view(*e).starts_with("PATH=")) env.emplace_back(*e);
  }
  return env;
}

std::vector<char*> Pointers(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  pointers.reserve(strings.size() + 1);
  for (std::string& s : strings) pointers.push_back(s.data());
  pointers.push_back(nullptr);
  return pointers;
}

// Runs the helper on the canvas until it ends by itself with status 0 (its
// output closed and its exit seen), within kHelperTime. Its process group is
// its own: when it ends, past its time, or on a stop signal, whatever of
// its group is left is ended too. What it prints on standard output is not
// used.
Result<void> RunHelper(const std::string& helper, const X11ImageCanvas& canvas) {
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return Error(std::string("no pipe: ") + std::strerror(errno));
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setpgroup(&attributes, 0);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes, &none);
  sigset_t defaults;
  sigfillset(&defaults);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes,
                           POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  std::vector<std::string> args = {kHelperName, Hex(canvas.window()), Hex(canvas.pixmap())};
  std::vector<std::string> env = HelperEnvironment();
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, helper.c_str(), &actions, &attributes,
                                  Pointers(args).data(), Pointers(env).data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  close(out[1]);
  if (spawned != 0) {
    close(out[0]);
    return Error("cannot run " + Quoted(helper) + ": " + std::strerror(spawned));
  }
  const Clock::time_point deadline = Clock::now() + XScreenSaverImage::kHelperTime;
  bool open = true;
  int status = 0;
  while (true) {
    // Seen ended but not yet reaped, it keeps its group's id from being
    // reused: whatever it left running in its group is ended with it.
    siginfo_t ended{};
    if (!open && waitid(P_PID, static_cast<id_t>(pid), &ended, WEXITED | WNOHANG | WNOWAIT) == 0 &&
        ended.si_pid == pid) {
      kill(-pid, SIGKILL);
      (void)waitpid(pid, &status, 0);
      break;
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0 || StopRequested()) {
      kill(-pid, SIGKILL);
      (void)waitpid(pid, &status, 0);
      close(out[0]);
      return Error(
          Quoted(helper) + (StopRequested() ? " was stopped" : " took longer than ") +
          (StopRequested() ? "" : std::to_string(XScreenSaverImage::kHelperTime.count()) + " ms"));
    }
    pollfd fds[2] = {{open ? out[0] : -1, POLLIN, 0}, {StopSignalFd(), POLLIN, 0}};
    // Once the output is closed, the exit is looked for every few milliseconds.
    if (poll(fds, 2, open ? static_cast<int>(left) : 5) < 0 && errno != EINTR) break;
    if (open && (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
      char buffer[4096];
      const ssize_t got = read(out[0], buffer, sizeof buffer);
      if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN)) open = false;
    }
  }
  close(out[0]);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return Error(Quoted(helper) + " failed" +
                 (WIFEXITED(status) ? " with status " + std::to_string(WEXITSTATUS(status))
                                    : std::string(" by a signal")));
  }
  return {};
}

// The drawn picture as a binary PPM, which the module's loader reads and
// which costs no encoding, in a file that has no name in any folder (only
// this process's descriptor holds it): however the run ends, it leaves
// nothing behind.
Result<int> WriteCopy(const RgbaImage& image) {
  const int fd = memfd_create("brisalto-image", MFD_CLOEXEC);
  if (fd < 0) return Error(std::string("no file for the copy: ") + std::strerror(errno));
  std::string data =
      "P6\n" + std::to_string(image.width) + " " + std::to_string(image.height) + "\n255\n";
  data.reserve(data.size() + image.pixels.size() / 4 * 3);
  for (std::size_t i = 0; i < image.pixels.size(); i += 4) {
    data.append(reinterpret_cast<const char*>(&image.pixels[i]), 3);
  }
  for (std::size_t done = 0; done < data.size();) {
    const ssize_t n = write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const Error error(std::string("cannot write the copy: ") + std::strerror(errno));
      close(fd);
      return error;
    }
    done += static_cast<std::size_t>(n);
  }
  return fd;
}

}  // namespace

std::string XScreenSaverHelperFolder() { return BRISALTO_XSCREENSAVER_HELPERS; }

Result<std::unique_ptr<XScreenSaverImage>> XScreenSaverImage::fetch(const CommandLine& options) {
  const bool x11 = options.backend == BackendId::X11 ||
                   (options.backend == BackendId::Headless &&
                    (!options.x11.display.empty() || std::getenv("DISPLAY") != nullptr));
  if (!x11) return Error("XScreenSaver's image needs an X display");
  const Result<std::string> helper = FindHelper();
  if (!helper) return helper.error();
  const bool onWindow = options.mode == RunMode::Root || options.mode == RunMode::WindowId;
  Result<std::unique_ptr<X11ImageCanvas>> canvas =
      X11ImageCanvas::open(options.x11.display, onWindow ? options.windowId : 0, ReportError);
  if (!canvas) return canvas.error();
  if (const Result<void> ran = RunHelper(*helper, **canvas); !ran) return ran.error();
  const Result<RgbaImage> drawn = (*canvas)->read();
  if (!drawn) return drawn.error();
  const Result<int> copy = WriteCopy(*drawn);
  if (!copy) return copy.error();
  auto image = std::unique_ptr<XScreenSaverImage>(new XScreenSaverImage(*copy));
  if (image->path().empty()) return Error("no /proc/self/fd to hand the copy over by");
  // Checked as any --picture is: the module must take what it is handed.
  if (const Result<void> picture = CheckPicture(image->path()); !picture) {
    return Error("the copy of the picture drawn: " + picture.error().message());
  }
  return image;
}

XScreenSaverImage::XScreenSaverImage(int copy) : _copy(copy), _path(OpenFileName(copy, "")) {}

XScreenSaverImage::~XScreenSaverImage() { close(_copy); }
