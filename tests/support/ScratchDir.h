// A fresh directory under the system's temporary directory (TMPDIR, else
// /tmp), removed with everything in it when the object goes, even folders a
// test made read-only. Every test that needs files of its own makes one.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

class ScratchDir {
 public:
  ScratchDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "brisalto-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
      std::abort();  // no test can go on without its files
    }
    _path = pattern;
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  ~ScratchDir() {
    MakeRemovable(_path);
    std::error_code ignored;
    std::filesystem::remove_all(_path, ignored);
  }

  [[nodiscard]] const std::filesystem::path& path() const { return _path; }
  // path()/relative as a string, for calls that take one.
  [[nodiscard]] std::string file(const std::string& relative) const {
    return (_path / relative).string();
  }

  // Writes text to path()/relative, creating the folders on the way.
  void write(const std::string& relative, const std::string& text) const {
    const std::filesystem::path file = _path / relative;
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
  }

 private:
  // Gives the owner back every folder, so that an ordinary user can remove
  // what is inside one a test made read-only.
  static void MakeRemovable(const std::filesystem::path& dir) {
    std::error_code ec;
    if (!std::filesystem::is_directory(std::filesystem::symlink_status(dir, ec))) {
      return;
    }
    std::filesystem::permissions(dir, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
      MakeRemovable(entry.path());
    }
  }

  std::filesystem::path _path;
};
