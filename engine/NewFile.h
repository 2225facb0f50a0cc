// A file that appears under its name whole or not at all, written by the PNG
// writer (and made once by the headless output's check that a folder takes
// files). It starts unnamed in the folder of its name (O_TMPFILE), so a run
// that dies leaves nothing, and any name the file system accepts works; it
// is linked into place once whole. Where the file system has no unnamed
// files, it starts under a short temporary name in that folder instead.
#pragma once

#include <string>

#include "platform/foundation/Result.h"

class NewFile {
 public:
  // Opened for writing, mode 0666 less the umask (and any default ACL), as
  // any new file; an error naming path when its folder takes no new file.
  static Result<NewFile> create(const std::string& path);
  NewFile(NewFile&& other) noexcept;
  NewFile& operator=(NewFile&&) = delete;
  NewFile(const NewFile&) = delete;
  NewFile& operator=(const NewFile&) = delete;
  ~NewFile();  // not published: closed and gone

  [[nodiscard]] int fd() const { return _fd; }
  // Closes the file and gives it its name, replacing whatever had it (a
  // link there is replaced, never followed). An error naming the path, and
  // nothing left, when it cannot.
  Result<void> publish();

 private:
  NewFile(std::string path, int fd, std::string temporary);
  Result<void> linkStandIn();

  std::string _path;
  int _fd = -1;
  std::string _temporary;  // the named stand-in, or empty for an unnamed file
};
