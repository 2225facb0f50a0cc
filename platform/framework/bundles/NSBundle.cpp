#include "platform/framework/bundles/NSBundle.h"
#include "platform/framework/foundation/FileKind.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <system_error>

#include "platform/framework/foundation/OutsideText.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kDescription = "/Contents/Info";
constexpr const char* kCodeFolder = "/Contents/Linux/";
constexpr const char* kResources = "/Contents/Resources";
constexpr const char* kGroup = "Bundle";
// A description names two things; anything near this size is no description.
constexpr off_t kMaxDescriptionBytes = 64 << 10;

struct KeyFileFree {
  void operator()(GKeyFile* file) const { g_key_file_free(file); }
};
using KeyFile = std::unique_ptr<GKeyFile, KeyFileFree>;

// The value of key in [Bundle], or empty when it is absent or empty.
std::string ReadKey(GKeyFile* file, const char* key) {
  gchar* value = g_key_file_get_string(file, kGroup, key, nullptr);
  std::string text = value != nullptr ? value : "";
  g_free(value);
  return text;
}

// The innermost directory named "*.saver" holding file, or empty.
std::string EnclosingBundle(const fs::path& file) {
  std::error_code ec;
  fs::path dir = fs::weakly_canonical(file, ec);
  if (ec) {
    dir = file;
  }
  for (dir = dir.parent_path(); !dir.empty() && dir != dir.root_path(); dir = dir.parent_path()) {
    if (dir.extension() == ".saver") {
      return dir.string();
    }
  }
  return {};
}

std::string OneLine(std::string text) {
  for (char& c : text) {
    if (c == '\n') {
      c = ' ';
    }
  }
  return text;
}

bool IsFile(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

// The description's text. Opened without blocking and looked at before a
// byte is read: a FIFO or a device there would hang the reader or feed it
// for ever.
Result<std::string> ReadDescription(const std::string& file) {
  const std::string named = Quoted(file) + ": ";
  const int fd = open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    return Error(named + (errno == ENOENT ? "bundle description missing" : std::strerror(errno)));
  }
  struct stat status {};
  const char* refusal = fstat(fd, &status) != 0 ? std::strerror(errno) : NotRegular(status.st_mode);
  if (refusal == nullptr && status.st_size > kMaxDescriptionBytes) {
    refusal = "bundle description larger than 64 KiB";
  }
  std::string text(refusal == nullptr ? static_cast<std::size_t>(status.st_size) : 0, '\0');
  std::size_t done = 0;
  while (refusal == nullptr && done < text.size()) {
    const ssize_t n = read(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) refusal = std::strerror(errno);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  close(fd);
  if (refusal != nullptr) return Error(named + refusal);
  text.resize(done);
  return text;
}

struct FreeResolved {
  void operator()(char* path) const { std::free(path); }
};

// The executable once links are resolved, which must lie inside the bundle
// (resolved too) and be a regular file: the code the program runs is the
// bundle's own. Checked before dlopen, which would block on a FIFO.
Result<std::string> CodeInside(const std::string& bundle, const std::string& executable) {
  const std::unique_ptr<char, FreeResolved> home(realpath(bundle.c_str(), nullptr));
  const std::unique_ptr<char, FreeResolved> code(realpath(executable.c_str(), nullptr));
  if (home == nullptr || code == nullptr) {
    return Error("cannot load " + Quoted(executable) + ": " + std::strerror(errno));
  }
  const std::string inside = std::string(home.get()) + "/";
  if (!std::string_view(code.get()).starts_with(inside)) {
    return Error("cannot load " + Quoted(executable) + ": it lies outside the bundle, in " +
                 Quoted(code.get()));
  }
  struct stat status {};
  if (stat(code.get(), &status) != 0) {
    return Error("cannot load " + Quoted(executable) + ": " + std::strerror(errno));
  }
  if (const char* refusal = NotRegular(status.st_mode)) {
    return Error("cannot load " + Quoted(executable) + ": " + refusal);
  }
  return std::string(code.get());
}

// A resource name must stay inside Resources/.
bool IsPlainName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

// The first (by name) regular file in dir called stem.<extension>, or empty.
std::string FirstWithStem(const fs::path& dir, const std::string& stem) {
  std::error_code ec;
  std::string best;
  for (const fs::directory_entry& entry : fs::directory_iterator(dir, ec)) {
    const fs::path& path = entry.path();
    if (path.stem() == stem && IsFile(path) && (best.empty() || path.string() < best)) {
      best = path.string();
    }
  }
  return best;
}

}  // namespace

Result<NSBundle> NSBundle::bundleForClass(const std::type_info& cls) {
  Dl_info info{};
  std::string dir;
  if (dladdr(&cls, &info) != 0 && info.dli_fname != nullptr) {
    dir = EnclosingBundle(info.dli_fname);
  }
  if (dir.empty()) {
    return Error(std::string("no bundle holds the class ") + cls.name());
  }
  return NSBundle(dir);
}

Result<NSBundle> NSBundle::bundleWithPath(const std::string& path) {
  std::error_code ec;
  if (!fs::is_directory(path, ec)) {
    return Error(Quoted(path) + ": no such bundle directory");
  }
  return NSBundle(path);
}

// The GLib message may quote the file's own text, so it is escaped too.
Result<BundleInfo> NSBundle::info() const {
  const std::string file = _path + kDescription;
  const std::string named = Quoted(file) + ": ";
  const Result<std::string> text = ReadDescription(file);
  if (!text) {
    return text.error();
  }
  KeyFile keys(g_key_file_new());
  GError* error = nullptr;
  if (!g_key_file_load_from_data(keys.get(), text->data(), text->size(), G_KEY_FILE_NONE, &error)) {
    const std::string why = Escaped(OneLine(error->message));
    g_error_free(error);
    return Error(named + "cannot parse bundle description: " + why);
  }
  const std::string principalClass = ReadKey(keys.get(), "PrincipalClass");
  const std::string executable = ReadKey(keys.get(), "Executable");
  if (principalClass.empty()) {
    return Error(named + "no PrincipalClass in [Bundle]");
  }
  if (executable.empty()) {
    return Error(named + "no Executable in [Bundle]");
  }
  if (!IsPlainName(executable)) {
    return Error(named + "Executable is not a file name in Contents/Linux/");
  }
  const Result<std::string> code = CodeInside(_path, _path + kCodeFolder + executable);
  if (!code) {
    return code.error();
  }
  // The module finds its bundle, and in it its picture, as the folder named
  // *.saver that holds its code: this one, or the module would find none.
  std::error_code ec;
  if (EnclosingBundle(*code) != fs::canonical(_path, ec).string()) {
    return Error(Quoted(_path) + ": not a bundle: its folder's name does not end in .saver");
  }
  return BundleInfo{principalClass, *code};
}

namespace {
// The one piece of the bundles' state that is the process's: set by the
// engine on its one thread before any module asks.
std::optional<std::string>& PictureInstead() {
  static std::optional<std::string> picture;
  return picture;
}
}  // namespace

void NSBundle::usePictureInstead(const std::string& path) { PictureInstead() = path; }

void NSBundle::useBundledPictures() { PictureInstead().reset(); }

std::string NSBundle::pathForImageResource(const std::string& name) const {
  if (PictureInstead()) {
    return *PictureInstead();
  }
  if (!IsPlainName(name)) {
    return {};
  }
  const fs::path resources = _path + kResources;
  if (IsFile(resources / name)) {
    return (resources / name).string();
  }
  if (fs::path(name).has_extension()) {
    return {};
  }
  return FirstWithStem(resources, name);
}
