// Bundles: a directory "Name.saver/Contents/" holding the description "Info",
// the shared object in "Linux/" and the resources in "Resources/". The
// description is a key file with a [Bundle] group: PrincipalClass=<class
// name>, Executable=<file name of the shared object in Contents/Linux/>.
// The module asks for the bundle of its own class; the engine opens a bundle
// by path, loads its shared object and creates its principal class.
#pragma once

#include <string>
#include <typeinfo>

class NSBundle {
 public:
  // The bundle whose shared object holds the code of the class (found from
  // where its type information was loaded); empty bundlePath when unknown.
  static NSBundle bundleForClass(const std::type_info& cls);
  // Opens "path" (the .saver directory) and reads its description; on
  // failure ok() is false and error() is one line naming the file and what
  // is wrong. bundlePath() is path either way.
  static NSBundle bundleWithPath(const std::string& path);

  [[nodiscard]] bool ok() const;
  [[nodiscard]] const std::string& error() const;
  [[nodiscard]] const std::string& bundlePath() const;
  [[nodiscard]] const std::string& principalClassName() const;
  // Contents/Linux/<Executable>; empty when the description names none.
  [[nodiscard]] std::string executablePath() const;

  // Full path of an existing resource file "name" or "name.<ext>" in
  // Resources/, or the empty string (nil) when there is none.
  [[nodiscard]] std::string pathForImageResource(const std::string& name) const;

 private:
  void readDescription(const std::string& file);

  std::string _path;
  std::string _principalClass;
  std::string _executable;
  std::string _error;
};
