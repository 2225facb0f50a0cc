/*
 * Runs a private headless weston or sway for a test, together with client programs that talk to
 * it. The constructor makes a runtime folder, writes a config there, starts the compositor and
 * waits until it answers; a failure is left in _error. Clients started by run(), launch() and
 * screenshot() get their sockets and folders from environment(). When root runs the tests, sway
 * and the clients of run() and launch() go through asUser() to an ordinary user, so files they
 * need are handed over with Own() or copied by reachable(). The destructor ends the compositor
 * first and then removes the folder.
 */
#include "tests/platform/display/WaylandCompositor.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#include <wayland-client.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <thread>

#include "tests/support/Subprocess.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Only root needs another user: the test's own user is an ordinary one.
bool FindOrdinaryUser(int& uid, int& gid) {
  // On false both ids keep the values the caller gave them.
  if (geteuid() != 0) return false;
  const passwd* nobody = getpwnam("nobody");
  // A system without a user of that name still gets an unprivileged number, which needs no entry
  // in the user database.
  uid = nobody != nullptr ? static_cast<int>(nobody->pw_uid) : 65534;
  gid = nobody != nullptr ? static_cast<int>(nobody->pw_gid) : 65534;
  return true;
}

// A folder only its owner may enter, as XDG_RUNTIME_DIR must be, and which
// that owner can reach: not a ScratchDir, whose TMPDIR may be private to
// the test's user, but /tmp when it is for another user.
std::string PrivateFolder(bool forAnotherUser) {
  const fs::path base = forAnotherUser ? fs::path("/tmp") : fs::temp_directory_path();
  std::string pattern = (base / "brisalto-wayland-XXXXXX").string();
  // mkdtemp writes the chosen name over the X's in place, so pattern is then the real path. An
  // empty string means failure, which the constructor turns into an error.
  return mkdtemp(pattern.data()) != nullptr ? pattern : std::string();
}

void Own(const std::string& path, int uid, int gid) {
  // A negative uid means that there is no other user to hand files to.
  if (uid < 0) return;
  // lchown changes a symbolic link itself and not the file it points to, which may lie outside the
  // tree.
  if (lchown(path.c_str(), static_cast<uid_t>(uid), static_cast<gid_t>(gid)) != 0) {
    return;  // the copy stays the test's; the client then reports what it cannot read
  }
}

void OwnTree(const std::string& root, int uid, int gid) {
  // The iterator below visits what is inside root but not root itself. A plain file is finished
  // after this line.
  Own(root, uid, gid);
  if (!fs::is_directory(root)) return;
  for (const auto& entry : fs::recursive_directory_iterator(root)) Own(entry.path(), uid, gid);
}

// Whether another user may pass through every folder above path.
bool OthersReach(const fs::path& path) {
  // For /a/b/c it checks /a/b, /a and /, but not c itself, so the path need not exist yet. A
  // folder above it that is missing or cannot be examined counts as out of reach.
  for (fs::path folder = path.parent_path(); !folder.empty(); folder = folder.parent_path()) {
    struct stat info {};
    if (stat(folder.c_str(), &info) != 0 || (info.st_mode & S_IXOTH) == 0) return false;
    if (folder == folder.root_path()) return true;
  }
  return true;
}

// The caches (Mesa's shaders) of the other
// user's clients: beside the tests' own (XDG_CACHE_HOME), so that every test
// shares them as it shares the tests' own, when that user can reach them;
// else in the runtime folder, for this compositor's clients alone.
std::string CacheFor(int uid, int gid, const std::string& runtime) {
  const char* tests = std::getenv("XDG_CACHE_HOME");
  // With XDG_CACHE_HOME at /var/c and uid 65534 this is /var/c-user-65534.
  const fs::path shared =
      std::string(tests != nullptr ? tests : "") + "-user-" + std::to_string(uid);
  std::error_code error;
  // create_directories also returns false when the folder is already there, so the error code
  // tells that case from a real failure.
  if (tests == nullptr || tests[0] != '/' || !OthersReach(shared) ||
      (!fs::create_directories(shared, error) && error)) {
    return runtime + "/cache";
  }
  Own(shared, uid, gid);
  return shared;
}

// The background is a full magenta. shellFadedIn() waits for kBackground in the middle of the
// screen, so the two colours have to change together.
std::string WestonConfig() {
  return "[core]\nidle-time=0\n\n"
         "[shell]\npanel-position=none\nbackground-color=0xffff00ff\nlocking=false\n";
}

// The output's mode is set to the wanted size, so that screenshots have it too, and borders are
// turned off so that they show no frame around a window. Without swaybg, the single dash tells
// sway to start no background program.
std::string SwayConfig(const WaylandCompositor::Settings& s) {
  return "xwayland disable\n" +
         std::string(s.swaybg ? "output * bg #ff00ff solid_color\n" : "swaybg_command -\n") +
         "output * mode " + std::to_string(s.width) + "x" + std::to_string(s.height) +
         "\n"
         "default_border none\n"
         "default_floating_border none\n"
         "focus_on_window_activation none\n";
}

std::string FirstNamed(const std::string& folder, const std::regex& pattern) {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    std::string name = entry.path().filename().string();
    if (std::regex_match(name, pattern)) return name;
  }
  return {};
}

// The compositor answers a client's round trip.
bool Answers(const std::string& socketPath) {
  // A connection alone is not enough: the socket can accept one before the compositor handles
  // requests. The round trip returns only after the server has replied, or with -1 on an error.
  wl_display* display = wl_display_connect(socketPath.c_str());
  if (display == nullptr) return false;
  const bool answered = wl_display_roundtrip(display) >= 0;
  wl_display_disconnect(display);
  return answered;
}

}  // namespace

// Returns an image of width 0 when the file cannot be loaded, which shellFadedIn() takes as a
// failed shot.
RgbaImage ReadPicture(const std::string& path) {
  RgbaImage image;
  GError* error = nullptr;
  GdkPixbuf* loaded = gdk_pixbuf_new_from_file(path.c_str(), &error);
  if (error != nullptr) g_error_free(error);
  if (loaded == nullptr) return image;
  // Gives four bytes a pixel whether or not the file had alpha. The result is a new pixbuf, so the
  // loaded one is released at once and this one at the end.
  GdkPixbuf* rgba = gdk_pixbuf_add_alpha(loaded, FALSE, 0, 0, 0);
  g_object_unref(loaded);
  image.width = gdk_pixbuf_get_width(rgba);
  image.height = gdk_pixbuf_get_height(rgba);
  const int stride = gdk_pixbuf_get_rowstride(rgba);
  const guchar* pixels = gdk_pixbuf_get_pixels(rgba);
  image.pixels.resize(static_cast<std::size_t>(image.width) * image.height * 4);
  for (int y = 0; y < image.height; ++y) {
    // Copied row by row, because a pixbuf's rows may be padded while RgbaImage packs them at width
    // * 4 bytes.
    std::copy_n(pixels + static_cast<std::size_t>(y) * stride, image.width * 4,
                &image.pixels[static_cast<std::size_t>(y) * image.width * 4]);
  }
  g_object_unref(rgba);
  return image;
}

WaylandCompositor::WaylandCompositor(const Settings& settings)
    : _kind(settings.kind), _settings(settings) {
  // The user is settled before anything is made, since the place of the runtime folder and the
  // owner of its files depend on it. For weston the ids are left alone.
  if (settings.kind == Kind::kSway) FindOrdinaryUser(_uid, _gid);
  _runtime = PrivateFolder(dropsPrivileges());
  if (_runtime.empty()) {
    _error = "cannot make a runtime directory";
    return;
  }
  // mkdtemp opens the folder to its creator alone, so sway could not enter it before it changes
  // hands.
  Own(_runtime, _uid, _gid);
  if (dropsPrivileges()) _cache = CacheFor(_uid, _gid, _runtime);
  _log = _runtime + "/compositor.log";
  shareLeakSuppressions();
  if (settings.kind == Kind::kWeston) {
    startWeston(settings);
  } else {
    startSway(settings);
  }
  if (_error.empty() && !waitUntilReady()) {
    // The last line of the compositor's log is the likeliest reason for the failure, so it ends
    // the error text.
    std::ifstream log(_log);
    std::string last;
    for (std::string line; std::getline(log, line);) last = line;
    _error = (settings.kind == Kind::kWeston ? "weston" : "sway") +
             std::string(" did not start (is it installed?): ") + last;
  }
}

// A compositor that does not end on SIGTERM is killed by the Subprocess.
WaylandCompositor::~WaylandCompositor() {
  if (_process != nullptr) {
    _process->signal(SIGTERM);
    // A compositor stopped by pause() does not act on SIGTERM until it runs again, so it is
    // continued right after.
    _process->signal(SIGCONT);
    _process->wait(5s);
    _process.reset();
  }
  std::error_code ec;
  // Comes after the process has ended, so nothing is still writing there. The error code keeps the
  // removal from throwing out of the destructor.
  if (!_runtime.empty()) fs::remove_all(_runtime, ec);
}

void WaylandCompositor::startWeston(const Settings& settings) {
  const std::string ini = _runtime + "/weston.ini";
  std::ofstream(ini) << WestonConfig();
  // A fixed name cannot clash with another compositor's, because the socket lies in this object's
  // own runtime folder.
  _socket = "brisalto-weston";
  const std::vector<std::string> argv = {"/usr/bin/weston",
                                         "--backend=headless-backend.so",
                                         "--use-pixman",
                                         "--idle-time=0",
                                         "--debug",  // lets the screenshooter in
                                         "--socket=" + _socket,
                                         "--width=" + std::to_string(settings.width),
                                         "--height=" + std::to_string(settings.height),
                                         "--shell=" + settings.westonShell,
                                         "--config=" + ini};
  _process = std::make_unique<Subprocess>(argv, _log,
                                          std::vector<std::string>{"XDG_RUNTIME_DIR=" + _runtime});
}

void WaylandCompositor::startSway(const Settings& settings) {
  const std::string config = _runtime + "/sway.config";
  std::ofstream(config) << SwayConfig(settings);
  // The file was written by the test's user, and sway has to read it as the other one.
  Own(config, _uid, _gid);
  // HOME and the config folder point into the runtime folder too, so no user's own settings reach
  // sway. The WLR variables ask for no real screen, input device or GPU.
  const std::vector<std::string> env = {
      "HOME=" + _runtime,      "XDG_RUNTIME_DIR=" + _runtime, "XDG_CONFIG_HOME=" + _runtime,
      "WLR_BACKENDS=headless", "WLR_LIBINPUT_NO_DEVICES=1",   "WLR_RENDERER=pixman"};
  _process = std::make_unique<Subprocess>(asUser({"/usr/bin/sway", "--config", config}), _log, env);
}

// Tries every 20 ms for up to 15 seconds. The wait for weston's fade has its own limit of 10
// seconds on top of that.
bool WaylandCompositor::waitUntilReady() {
  const std::regex waylandSocket("wayland-[0-9]+");
  const std::regex swaySocket("sway-ipc\\..*\\.sock");
  for (const auto end = std::chrono::steady_clock::now() + 15s;
       std::chrono::steady_clock::now() < end; std::this_thread::sleep_for(20ms)) {
    // A wait of 0 ms only looks: -1 means that the process is still running. This ends the loop
    // early when, say, the program is not installed.
    if (_process->wait(0ms) != -1) return false;  // it ended
    if (_kind == Kind::kSway) {
      // Sway picks its own socket names, so they are looked up anew on each try until both exist.
      _socket = FirstNamed(_runtime, waylandSocket);
      _swaySocket = FirstNamed(_runtime, swaySocket);
      if (_socket.empty() || _swaySocket.empty()) continue;
      // SWAYSOCK needs a full path, while _socket stays a bare name, which clients resolve against
      // XDG_RUNTIME_DIR.
      _swaySocket = _runtime + "/" + _swaySocket;
    }
    if (!Answers(_runtime + "/" + _socket)) continue;
    // Only weston's desktop shell is waited for; with another shell an answer is enough.
    return _kind == Kind::kSway || _settings.westonShell != "desktop-shell.so" || shellFadedIn();
  }
  return false;
}

// weston's desktop fades in from black as it starts: pictures taken before
// it has are darker than what clients draw.
bool WaylandCompositor::shellFadedIn() const {
  for (const auto end = std::chrono::steady_clock::now() + 10s;
       std::chrono::steady_clock::now() < end; std::this_thread::sleep_for(50ms)) {
    const RgbaImage screen = screenshot();
    if (screen.width == 0) continue;
    // The byte offset of the middle pixel. At 640 by 480 that is (240 * 640 + 320) * 4 = 615680.
    // The three bytes from there are compared, so alpha does not matter.
    const std::size_t middle =
        (static_cast<std::size_t>(screen.height / 2) * screen.width + screen.width / 2) * 4;
    if (std::equal(kBackground, kBackground + 3, &screen.pixels[middle])) return true;
  }
  return false;
}

// The optional variables are left out when they have no value, so a client is not handed an empty
// path.
std::vector<std::string> WaylandCompositor::environment() const {
  std::vector<std::string> env = {"WAYLAND_DISPLAY=" + _socket, "XDG_RUNTIME_DIR=" + _runtime,
                                  "HOME=" + _runtime};
  if (!_swaySocket.empty()) env.push_back("SWAYSOCK=" + _swaySocket);
  if (!_cache.empty()) env.push_back("XDG_CACHE_HOME=" + _cache);
  if (!_leakOptions.empty()) env.push_back("LSAN_OPTIONS=" + _leakOptions);
  return env;
}

// The leak checker's suppressions (sanitizer builds) may sit in a tree the
// other user cannot enter, and an unreadable suppressions file is fatal:
// its clients get a copy.
void WaylandCompositor::shareLeakSuppressions() {
  const char* options = std::getenv("LSAN_OPTIONS");
  if (!dropsPrivileges() || options == nullptr) return;
  // The match results point into this string, so it has to be a named copy that outlives them.
  const std::string text = options;
  std::smatch found;
  if (!std::regex_search(text, found, std::regex("suppressions=([^:]+)"))) return;
  // Only the file's path is replaced and the other options stay:
  // suppressions=/src/leaks.txt:exitcode=0 becomes the same text with the copy's path before the
  // colon.
  _leakOptions =
      found.prefix().str() + "suppressions=" + reachable(found[1].str()) + found.suffix().str();
}

std::vector<std::string> WaylandCompositor::asUser(const std::vector<std::string>& argv) const {
  if (!dropsPrivileges()) return argv;
  // setpriv changes the ids and then becomes the program in the same process, so signals and exit
  // codes are the program's own. Root's extra groups are dropped, and the kernel kills the program
  // if its parent dies. The two dashes keep the program's options from being read as setpriv's.
  std::vector<std::string> prefixed = {"/usr/bin/setpriv",
                                       "--reuid=" + std::to_string(_uid),
                                       "--regid=" + std::to_string(_gid),
                                       "--clear-groups",
                                       "--pdeathsig=SIGKILL",
                                       "--"};
  prefixed.insert(prefixed.end(), argv.begin(), argv.end());
  return prefixed;
}

// Returns a path that the other user can open, copying the file or folder on first use. Later
// calls with the same spelling get the same copy from _copies.
std::string WaylandCompositor::reachable(const std::string& path) {
  if (!dropsPrivileges()) return path;
  for (const auto& [original, copy] : _copies) {
    if (original == path) return copy;
  }
  // In a tree that mirrors the originals' paths: files that find each other
  // by where they lie (the program and its libraries) still do.
  const fs::path original = fs::absolute(path).lexically_normal();
  const fs::path copies = _runtime + "/copies";
  // relative_path() drops the leading slash; joined with it, an absolute path would replace the
  // copies folder. So /build/bin/app lands in copies/build/bin/app under the runtime folder.
  const fs::path copy = copies / original.relative_path();
  fs::create_directories(copy.parent_path());
  fs::copy(original, copy, fs::copy_options::recursive);
  // Starts at the top of the copies, so that the folders made on the way down change hands as
  // well.
  OwnTree(copies, _uid, _gid);
  _copies.emplace_back(path, copy.string());
  return copy.string();
}

// Runs a client to its end, or waits for as long as the limit allows, and returns what wait()
// gives. The output is taken before its log is removed.
int WaylandCompositor::run(const std::vector<std::string>& argv, std::string* output,
                           std::chrono::milliseconds limit) const {
  // The counter is shared by all compositors of the process, which keeps log names apart also when
  // calls follow each other on one object.
  static int runs = 0;
  const std::string log = _runtime + "/run-" + std::to_string(++runs) + ".log";
  Subprocess child(asUser(argv), log, environment(), _runtime);
  const int code = child.wait(limit);
  if (output != nullptr) *output = child.output();
  std::error_code ec;
  fs::remove(log, ec);
  return code;
}

// Returns at once, and the caller owns the running client. Its log stays until the runtime folder
// is removed, so the client should be gone before this object.
std::unique_ptr<Subprocess> WaylandCompositor::launch(const std::vector<std::string>& argv) const {
  static int launches = 0;
  const std::string log = _runtime + "/launch-" + std::to_string(++launches) + ".log";
  return std::make_unique<Subprocess>(asUser(argv), log, environment(), _runtime);
}

std::unique_ptr<Subprocess> WaylandCompositor::keyboard() const {
  // wtype sets up a virtual keyboard and then sleeps for 3600000 ms, one hour. The seat has that
  // keyboard while the returned process lives.
  return launch({"/usr/bin/wtype", "-s", "3600000"});
}

// Success is judged by the exit code. It needs a sway compositor, since swaymsg finds it through
// SWAYSOCK.
bool WaylandCompositor::swaymsg(const std::string& command) const {
  std::string said;
  return run({"/usr/bin/swaymsg", command}, &said) == 0;
}

std::vector<std::string> WaylandCompositor::outputs() const {
  std::string json;
  if (run({"/usr/bin/swaymsg", "-r", "-t", "get_outputs"}, &json) != 0) return {};
  std::vector<std::string> names;
  // Picks the names out of the raw reply by pattern, with one space after the colon as swaymsg
  // prints it. A name that is not a string is passed over.
  const std::regex name("\"name\": \"([^\"]+)\"");
  for (std::sregex_iterator it(json.begin(), json.end(), name), end; it != end; ++it) {
    names.push_back((*it)[1]);
  }
  return names;
}

// Takes the picture in a folder of its own and removes that once the file is read. A failed client
// leaves the file name empty and gives an image of width 0. The output's name is used for sway
// alone.
RgbaImage WaylandCompositor::screenshot(const std::string& output) const {
  static int shots = 0;
  const std::string folder = _runtime + "/shot-" + std::to_string(++shots);
  fs::create_directories(folder);
  // grim runs as the other user and has to create its file in here.
  Own(folder, _uid, _gid);
  std::string file = folder + "/screen.png";
  if (_kind == Kind::kSway) {
    std::vector<std::string> argv = {"/usr/bin/grim"};
    if (!output.empty()) argv.insert(argv.end(), {"-o", output});
    argv.push_back(file);
    if (run(argv) != 0) file.clear();
  } else {
    // The screenshooter names its file by the time, in the folder it runs in.
    static int runs = 0;
    const std::string log = _runtime + "/shooter-" + std::to_string(++runs) + ".log";
    Subprocess child({"/usr/bin/weston-screenshooter"}, log, environment(), folder);
    // The folder was empty before, so a PNG found in it is the one just taken, whatever its name.
    file = child.wait(10s) == 0 ? FirstNamed(folder, std::regex(".*\\.png")) : std::string();
    if (!file.empty()) file = folder + "/" + file;
  }
  RgbaImage image = file.empty() ? RgbaImage{} : ReadPicture(file);
  std::error_code ec;
  fs::remove_all(folder, ec);
  return image;
}

// Stopped, the compositor keeps its sockets and connections but answers nothing until resume().
void WaylandCompositor::pause() {
  if (_process != nullptr) _process->signal(SIGSTOP);
}

void WaylandCompositor::resume() {
  if (_process != nullptr) _process->signal(SIGCONT);
}

void WaylandCompositor::kill() {
  if (_process == nullptr) return;
  _process->signal(SIGKILL);
  // Collects the ended process before the pointer is dropped. After that, pause(), resume() and
  // the destructor have no process to signal, while the runtime folder stays until the destructor.
  _process->wait();
  _process.reset();
}
