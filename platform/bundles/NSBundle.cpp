/*
 * Locates a bundle's directory, from a class's type information or from a given path, and answers
 * questions about it from the disk. The two factories pass on only that directory: info() parses
 * the description anew on each call, and resources are looked up on each request. The factories
 * and info() report failure as an Error, while a resource that cannot be found is just an empty
 * string. A replacement picture, set for the whole process, takes precedence over every resource
 * lookup.
 */
#include "platform/bundles/NSBundle.h"

#include <dlfcn.h>
#include <glib.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <system_error>

#include "platform/foundation/OutsideText.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kDescription = "/Contents/Info";
constexpr const char* kCodeFolder = "/Contents/Linux/";
constexpr const char* kResources = "/Contents/Resources";
constexpr const char* kGroup = "Bundle";

struct KeyFileFree {
  void operator()(GKeyFile* file) const { g_key_file_free(file); }
};
using KeyFile = std::unique_ptr<GKeyFile, KeyFileFree>;

// The value of key in [Bundle], or empty when it is absent or empty.
std::string ReadKey(GKeyFile* file, const char* key) {
  // GLib hands over its own allocated copy, or null for a missing key, so the text is copied
  // before g_free, which accepts null.
  gchar* value = g_key_file_get_string(file, kGroup, key, nullptr);
  std::string text = value != nullptr ? value : "";
  g_free(value);
  return text;
}

// The innermost directory named "*.saver" holding file, or empty.
std::string EnclosingBundle(const fs::path& file) {
  std::error_code ec;
  // Symbolic links are resolved first, so a shared object reached through a link counts for the
  // bundle it really lies in. If that fails, the path is searched as given.
  fs::path dir = fs::weakly_canonical(file, ec);
  if (ec) {
    dir = file;
  }
  // For /a/X.saver/Contents/Linux/m.so this tries Linux, then Contents, and returns /a/X.saver.
  // The root test is needed because the root's parent is the root itself, which would loop for
  // ever.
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
  // The error_code overload makes a missing or unreachable path a plain false instead of an
  // exception.
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

// A resource name must stay inside Resources/.
bool IsPlainName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

// The first (by name) regular file in dir called stem.<extension>, or empty.
std::string FirstWithStem(const fs::path& dir, const std::string& stem) {
  std::error_code ec;
  std::string best;
  // A directory that cannot be opened gives an empty range, so the result stays empty.
  for (const fs::directory_entry& entry : fs::directory_iterator(dir, ec)) {
    const fs::path& path = entry.path();
    // Directory order is unspecified, so the smallest path is kept: with Logo.png and Logo.jpg,
    // the stem Logo always gives Logo.jpg.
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
  // Only the directory is checked here; a missing or broken description shows up later, in info().
  if (!fs::is_directory(path, ec)) {
    return Error(Quoted(path) + ": no such bundle directory");
  }
  return NSBundle(path);
}

// The GLib message may quote the file's own text, so it is escaped too.
Result<BundleInfo> NSBundle::info() const {
  const std::string file = _path + kDescription;
  const std::string named = Quoted(file) + ": ";
  if (!IsFile(file)) {
    return Error(named + "bundle description missing");
  }
  KeyFile keys(g_key_file_new());
  GError* error = nullptr;
  if (!g_key_file_load_from_file(keys.get(), file.c_str(), G_KEY_FILE_NONE, &error)) {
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
  // The name is appended to the code folder below, so a slash or ".." could lead out of it.
  // Whether the file exists is not checked.
  if (!IsPlainName(executable)) {
    return Error(named + "Executable is not a file name in Contents/Linux/");
  }
  return BundleInfo{principalClass, _path + kCodeFolder + executable};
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
  // The replacement is returned as it was set, without looking at name or at the disk. Even an
  // empty path counts as set, until useBundledPictures() clears it.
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
  // A name with an extension means exactly that file; only a bare name such as Logo goes on to
  // match Logo.<ext>.
  if (fs::path(name).has_extension()) {
    return {};
  }
  return FirstWithStem(resources, name);
}
