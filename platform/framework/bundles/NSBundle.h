// Bundles: a directory "Name.saver/Contents/" holding the description "Info",
// the shared object in "Linux/" and the resources in "Resources/". The
// description is a key file with a [Bundle] group: PrincipalClass=<class
// name>, Executable=<file name of the shared object in Contents/Linux/>.
// The module asks for the bundle of its own class and finds its resources
// there; the engine opens a bundle by path, reads its description, loads its
// shared object and creates its principal class.
#pragma once

#include <string>
#include <typeinfo>
#include <utility>

#include "platform/framework/foundation/Result.h"

// What a bundle's description (Contents/Info) names.
struct BundleInfo {
  std::string principalClass;
  // <bundle>/Contents/Linux/<Executable> with every link resolved: a
  // regular file inside the bundle.
  std::string executablePath;
};

class NSBundle {
 public:
  // The bundle whose shared object holds the code of the class (found from
  // where its type information was loaded), or why there is none.
  static Result<NSBundle> bundleForClass(const std::type_info& cls);
  // The bundle at "path" (the .saver directory); an error naming the path
  // (quoted) when there is no such directory.
  static Result<NSBundle> bundleWithPath(const std::string& path);

  // Reads Contents/Info (a regular file of at most 64 KiB) and checks the
  // shared object it names is a regular file inside the bundle once links
  // are resolved, and the bundle a folder named *.saver (the module finds
  // its bundle by that name); an error naming the file (quoted) and what is
  // wrong with it. Resources need no description.
  [[nodiscard]] Result<BundleInfo> info() const;

  // Full path of an existing resource file "name" or "name.<ext>" in
  // Resources/, or the empty string (nil) when there is none; the user's
  // own picture instead while one is set.
  [[nodiscard]] std::string pathForImageResource(const std::string& name) const;

  // The user's own picture (the engine's --picture) in place of every
  // bundle's images: pathForImageResource answers with path, or with nil
  // when path is empty (the user's choice held no picture). The engine sets
  // it once, before the module loads; useBundledPictures goes back.
  static void usePictureInstead(const std::string& path);
  static void useBundledPictures();

 private:
  explicit NSBundle(std::string path) : _path(std::move(path)) {}

  std::string _path;
};
