// File references: the first two steps of loading a picture, from a path to a
// regular file that opens for reading.
#pragma once

#include <cstdint>
#include <string>

#include "platform/imaging/ImagingStatus.h"

// An existing regular file, by its canonical path.
struct FileRef {
  std::string path;
};

// What reading the file's record found: it opened for reading, at this size.
struct FileRecord {
  std::string path;
  std::int64_t size = 0;
};

// Resolves path (following symbolic links) to a regular file.
ImagingStatus MakeFileRef(const char* path, FileRef* ref);
// Stats the file and checks it opens for reading; fails if it went away since.
ImagingStatus ReadFileRecord(const FileRef& ref, FileRecord* record);
