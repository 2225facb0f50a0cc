// File references: the first two steps of loading a picture, from a path to a
// regular file that opens for reading.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "platform/framework/imaging/ImagingStatus.h"

// An existing regular file, by its canonical path (or, for a file with no
// name left, such as one reached through /proc/self/fd, the path given).
struct FileRef {
  std::string path;
};

// A descriptor, closed when it goes.
class FileDescriptor {
 public:
  FileDescriptor() = default;
  explicit FileDescriptor(int fd) : _fd(fd) {}
  FileDescriptor(FileDescriptor&& other) noexcept : _fd(std::exchange(other._fd, -1)) {}
  FileDescriptor& operator=(FileDescriptor&& other) noexcept {
    reset(std::exchange(other._fd, -1));
    return *this;
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() { reset(); }

  [[nodiscard]] int get() const { return _fd; }
  void reset(int fd = -1);

 private:
  int _fd = -1;
};

// What reading the file's record found: it opened for reading, at this size.
// The file stays open: every later step reads what was opened here, whatever
// is renamed into its place meanwhile.
struct FileRecord {
  std::string path;
  std::int64_t size = 0;
  FileDescriptor file;
};

// Resolves path (following symbolic links) to a regular file.
ImagingStatus MakeFileRef(const char* path, FileRef* ref);
// Opens the file for reading and stats what it opened; fails if it went away
// since or is no longer a regular file.
ImagingStatus ReadFileRecord(const FileRef& ref, FileRecord* record);
