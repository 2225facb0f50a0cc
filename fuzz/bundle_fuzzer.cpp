// libFuzzer target: any bytes as a bundle's description (Contents/Info of a
// real bundle directory) read as a class and a shared object inside
// Contents/Linux/, or as one line saying what is wrong, control bytes escaped.
// Contents/Linux/ holds a shared object that will do, a FIFO, a folder and a
// link to a file outside the bundle: only the first may be named.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/framework/bundles/NSBundle.h"

namespace {
std::string* gBundle = nullptr;  // the bundle directory, made once

void RemoveBundle() {
  std::error_code ec;
  std::filesystem::remove_all(std::filesystem::path(*gBundle).parent_path(), ec);
}

bool WriteDescription(const std::uint8_t* data, std::size_t size) {
  const std::string file = *gBundle + "/Contents/Info";
  const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) {
    return false;
  }
  const bool written = write(fd, data, size) == static_cast<ssize_t>(size);
  return close(fd) == 0 && written;
}

// An error is one line with no control byte: the description's own text
// reaches it escaped.
bool Consistent(const Result<BundleInfo>& info) {
  if (!info) {
    const std::string& message = info.error().message();
    return !message.empty() && std::none_of(message.begin(), message.end(), [](char c) {
      return static_cast<unsigned char>(c) < 0x20 || c == 0x7f;
    });
  }
  const std::string code = *gBundle + "/Contents/Linux/";
  const std::string& executable = info->executablePath;
  return !info->principalClass.empty() && executable == code + "Brisalto.so";
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char folder[] = "/tmp/brisalto-bundle-fuzz-XXXXXX";
  if (mkdtemp(folder) == nullptr) {
    std::abort();
  }
  // Named with its links resolved, as the bundle names its shared object.
  gBundle = new std::string(std::filesystem::canonical(folder).string() + "/Fuzz.saver");
  const std::string code = *gBundle + "/Contents/Linux/";
  std::filesystem::create_directories(code + "Folder.so");
  if (!std::ofstream(code + "Brisalto.so") || mkfifo((code + "Fifo.so").c_str(), 0600) != 0) {
    std::abort();
  }
  std::ofstream(std::string(folder) + "/Outside.so");
  std::filesystem::create_symlink(std::string(folder) + "/Outside.so", code + "Outside.so");
  std::atexit(RemoveBundle);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (!WriteDescription(data, size)) {
    std::abort();
  }
  const Result<NSBundle> bundle = NSBundle::bundleWithPath(*gBundle);
  if (!bundle || !Consistent(bundle->info())) {
    std::abort();
  }
  return 0;
}
