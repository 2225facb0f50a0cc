#include "engine/saver/PictureChoice.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <random>
#include <string_view>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The picture formats a folder's files are recognised by; the picture loader
// reads these (and tells the user when one of them turns out not to be one).
constexpr std::array<std::string_view, 17> kPictureExtensions{
    ".png", ".jpg", ".jpeg", ".jpe", ".tif", ".tiff", ".gif", ".bmp", ".webp",
    ".pnm", ".ppm", ".pgm",  ".pbm", ".xpm", ".tga",  ".ico", ".avif"};

std::string LowerCase(std::string text) {
  for (char& c : text) {
    c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  }
  return text;
}

bool HasPictureExtension(const fs::path& file) {
  const std::string extension = LowerCase(file.extension().string());
  return std::find(kPictureExtensions.begin(), kPictureExtensions.end(), extension) !=
         kPictureExtensions.end();
}

// A regular file (after links) that this process may open for reading.
bool ReadableFile(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec) && access(path.c_str(), R_OK) == 0;
}

// The folder's readable picture files, sorted so that a pick means the same
// file whatever order the folder lists them in; hidden files are left out.
std::vector<fs::path> PicturesIn(const fs::path& folder) {
  std::vector<fs::path> pictures;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path& file = it->path();
    if (!file.filename().string().starts_with('.') && HasPictureExtension(file) &&
        ReadableFile(file)) {
      pictures.push_back(file);
    }
  }
  std::sort(pictures.begin(), pictures.end());
  return pictures;
}

}  // namespace

std::string ChoosePicture(const std::string& path, const PickOne& pick) {
  std::error_code ec;
  if (!fs::is_directory(path, ec)) {
    return ReadableFile(path) ? path : std::string();
  }
  const std::vector<fs::path> pictures = PicturesIn(path);
  if (pictures.empty()) return {};
  return pictures[std::min(pick(pictures.size()), pictures.size() - 1)].string();
}

std::size_t PickAtRandom(std::size_t count) {
  std::random_device source;
  return std::uniform_int_distribution<std::size_t>(0, count - 1)(source);
}
