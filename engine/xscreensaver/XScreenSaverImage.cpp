#include "engine/xscreensaver/XScreenSaverImage.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "engine/png/NewFile.h"
#include "engine/process/Report.h"
#include "engine/process/Signals.h"
#include "engine/saver/PictureChoice.h"
#include "platform/display/x11/X11ImageCanvas.h"
#include "platform/foundation/OutsideText.h"

#ifndef BRISALTO_XSCREENSAVER_HELPERS
#define BRISALTO_XSCREENSAVER_HELPERS "/usr/libexec/xscreensaver"
#endif

namespace {

using Clock = std::chrono::steady_clock;
constexpr const char* kHelperName = "xscreensaver-getimage";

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
// user namespace root's files show the overflow owner instead.
bool Trusted(const struct stat& info) {
  const bool owner = info.st_uid == 0 || info.st_uid == geteuid() || info.st_uid == OverflowUid();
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
  if (!Trusted(folderInfo) || !Trusted(helperInfo)) {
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
// output closed and its exit seen), within kHelperTime. A helper past its
// time, or a stop signal, ends it and its children (a process group of its
// own); what it prints on standard output is not used.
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
    if (!open && waitpid(pid, &status, WNOHANG) == pid) break;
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

// Where the engine's copy of a drawn picture goes: the user's runtime folder
// (private, emptied at logout), else the temporary folder.
std::string CopyFolder() {
  for (const char* name : {"XDG_RUNTIME_DIR", "TMPDIR"}) {
    const char* folder = std::getenv(name);
    struct stat info {};
    if (folder != nullptr && folder[0] == '/' && stat(folder, &info) == 0 &&
        S_ISDIR(info.st_mode)) {
      return folder;
    }
  }
  return "/tmp";
}

// The drawn picture as a binary PPM, which the module's loader reads and
// which costs no encoding: readable by this user only, and under its name
// only once whole (a NewFile).
Result<void> WriteCopy(const RgbaImage& image, const std::string& path) {
  Result<NewFile> file = NewFile::create(path);
  if (!file) return file.error();
  if (fchmod(file->fd(), S_IRUSR | S_IWUSR) != 0) {
    return Error("cannot keep " + Quoted(path) + " private: " + std::strerror(errno));
  }
  std::string data =
      "P6\n" + std::to_string(image.width) + " " + std::to_string(image.height) + "\n255\n";
  data.reserve(data.size() + image.pixels.size() / 4 * 3);
  for (std::size_t i = 0; i < image.pixels.size(); i += 4) {
    data.append(reinterpret_cast<const char*>(&image.pixels[i]), 3);
  }
  if (!file->write(data.data(), data.size())) {
    return Error("cannot write " + Quoted(path) + ": " + std::strerror(errno));
  }
  return file->publish();
}

}  // namespace

std::string XScreenSaverHelperFolder() { return BRISALTO_XSCREENSAVER_HELPERS; }

Result<std::unique_ptr<XScreenSaverImage>> XScreenSaverImage::fetch(const Options& options) {
  const bool x11 = options.backend == Backend::X11 ||
                   (options.backend == Backend::Headless &&
                    (!options.displayName.empty() || std::getenv("DISPLAY") != nullptr));
  if (!x11) return Error("XScreenSaver's image needs an X display");
  const Result<std::string> helper = FindHelper();
  if (!helper) return helper.error();
  const bool onWindow = options.mode == RunMode::Root || options.mode == RunMode::WindowId;
  Result<std::unique_ptr<X11ImageCanvas>> canvas =
      X11ImageCanvas::open(options.displayName, onWindow ? options.windowId : 0, ReportError);
  if (!canvas) return canvas.error();
  if (const Result<void> ran = RunHelper(*helper, **canvas); !ran) return ran.error();
  const Result<RgbaImage> drawn = (*canvas)->read();
  if (!drawn) return drawn.error();
  // One name per process: a run's copy replaces only one a dead run of
  // the same id left.
  const std::string copy = CopyFolder() + "/brisalto-image-" + std::to_string(getpid()) + ".ppm";
  if (const Result<void> written = WriteCopy(*drawn, copy); !written) return written.error();
  auto image = std::unique_ptr<XScreenSaverImage>(new XScreenSaverImage(copy));
  // Checked as any --picture is: the module must take what it is handed.
  if (const Result<void> picture = CheckPicture(copy); !picture) {
    return Error("the copy " + Quoted(copy) +
                 " of the picture drawn: " + picture.error().message());
  }
  return image;
}

XScreenSaverImage::~XScreenSaverImage() { unlink(_path.c_str()); }
