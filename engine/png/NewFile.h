// A file that appears under its name whole or not at all, written by the PNG
// writer (and made once by the headless output's check that a folder takes
// files). It starts unnamed in the folder of its name (O_TMPFILE), so a run
// that dies leaves nothing, and any name the file system accepts works; it
// is linked into place once whole. A file that replaces another takes a
// short hidden name (a stand-in) for the moment before it is renamed over
// the other, and where the file system has no unnamed files it is written
// under one; a run killed then leaves it, and the next run in that folder
// removes it. Making, writing and naming one allocates nothing (the frame
// loop does it).
#pragma once

#include <climits>
#include <cstddef>
#include <string>

#include "platform/framework/foundation/Result.h"

class NewFile {
 public:
  // Opened for writing, mode 0666 less the umask (and any default ACL), as
  // any new file; an error naming path when its folder takes no new file.
  // path must outlive the NewFile.
  static Result<NewFile> create(const std::string& path);
  NewFile(NewFile&& other) noexcept;
  NewFile& operator=(NewFile&&) = delete;
  NewFile(const NewFile&) = delete;
  NewFile& operator=(const NewFile&) = delete;
  ~NewFile();  // not published: closed and gone

  [[nodiscard]] int fd() const { return _fd; }
  // Writes all of data, through interrupted writes; false with errno set
  // when it cannot.
  [[nodiscard]] bool write(const void* data, std::size_t size) const;
  // Closes the file and gives it its name, replacing whatever had it (a
  // link there is replaced, never followed). An error naming the path, and
  // nothing left, when it cannot.
  Result<void> publish();

  // Removes from folder the stand-ins runs killed at the wrong moment left:
  // names of exactly that pattern that are regular files of this user's,
  // with no other name, that no living run holds. Anything else stays.
  static void removeLeftStandIns(const std::string& folder);

 private:
  NewFile(const std::string& path, int fd) : _path(&path), _fd(fd) {}
  [[nodiscard]] bool named() const { return _standIn[0] != '\0'; }
  // Picks a free short name beside the path and makes it with make (a new
  // file, or a link to the unnamed one); false with errno set when it cannot.
  template <typename Make>
  bool makeStandIn(Make make);

  const std::string* _path;
  int _fd = -1;
  char _standIn[PATH_MAX] = {};  // the named stand-in, or empty for an unnamed file
};
