// Bundles: a directory "Name.saver/Contents/" holding a description file
// "Info" (a GLib key file naming the principal class and the shared object),
// the shared object itself, and "Resources/" with the bundle's resources.
// The module asks for the bundle of its own class; the engine opens a bundle
// by path, loads its shared object and reads its principal class name.
#pragma once

#include <string>
#include <typeinfo>

class NSBundle {
 public:
  // The bundle whose shared object holds the code of the class (found from
  // where its type information was loaded); empty bundlePath when unknown.
  static NSBundle bundleForClass(const std::type_info& cls);
  // Opens "path" (the .saver directory) and reads its description; on
  // failure ok() is false and error() names the file and what is wrong.
  static NSBundle bundleWithPath(const std::string& path);

  [[nodiscard]] bool ok() const;
  [[nodiscard]] const std::string& error() const;
  [[nodiscard]] const std::string& bundlePath() const;
  [[nodiscard]] const std::string& principalClassName() const;
  [[nodiscard]] std::string executablePath() const;

  // Full path of an existing resource file "name" or "name.<ext>" in
  // Resources/, or the empty string (nil) when there is none.
  [[nodiscard]] std::string pathForImageResource(const std::string& name) const;

 private:
  std::string _path;
  std::string _principalClass;
  std::string _executable;
  std::string _error;
};
