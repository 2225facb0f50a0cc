#include "platform/bundles/NSBundle.h"

#include <dlfcn.h>
#include <glib.h>

#include <filesystem>
#include <memory>
#include <system_error>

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

NSBundle NSBundle::bundleForClass(const std::type_info& cls) {
  Dl_info info{};
  std::string dir;
  if (dladdr(&cls, &info) != 0 && info.dli_fname != nullptr) {
    dir = EnclosingBundle(info.dli_fname);
  }
  if (dir.empty()) {
    NSBundle none;
    none._error = std::string("no bundle holds the class ") + cls.name();
    return none;
  }
  return bundleWithPath(dir);
}

NSBundle NSBundle::bundleWithPath(const std::string& path) {
  NSBundle bundle;
  bundle._path = path;
  std::error_code ec;
  if (!fs::is_directory(path, ec)) {
    bundle._error = path + ": no such bundle directory";
    return bundle;
  }
  bundle.readDescription(path + kDescription);
  return bundle;
}

void NSBundle::readDescription(const std::string& file) {
  if (!IsFile(file)) {
    _error = file + ": bundle description missing";
    return;
  }
  KeyFile keys(g_key_file_new());
  GError* error = nullptr;
  if (!g_key_file_load_from_file(keys.get(), file.c_str(), G_KEY_FILE_NONE, &error)) {
    _error = file + ": cannot parse bundle description: " + OneLine(error->message);
    g_error_free(error);
    return;
  }
  _principalClass = ReadKey(keys.get(), "PrincipalClass");
  _executable = ReadKey(keys.get(), "Executable");
  if (_principalClass.empty()) {
    _error = file + ": no PrincipalClass in [Bundle]";
  } else if (_executable.empty()) {
    _error = file + ": no Executable in [Bundle]";
  } else if (!IsPlainName(_executable)) {
    _error = file + ": Executable is not a file name in Contents/Linux/";
  }
}

bool NSBundle::ok() const { return _error.empty() && !_path.empty(); }

const std::string& NSBundle::error() const { return _error; }

const std::string& NSBundle::bundlePath() const { return _path; }

const std::string& NSBundle::principalClassName() const { return _principalClass; }

std::string NSBundle::executablePath() const {
  return _executable.empty() ? std::string() : _path + kCodeFolder + _executable;
}

std::string NSBundle::pathForImageResource(const std::string& name) const {
  if (_path.empty() || !IsPlainName(name)) {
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
