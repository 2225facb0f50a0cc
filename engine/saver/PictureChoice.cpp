#include "engine/saver/PictureChoice.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <random>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/framework/foundation/OutsideText.h"
#include "platform/framework/imaging/FileRef.h"
#include "platform/framework/imaging/PictureDraw.h"
#include "platform/framework/imaging/PictureImporter.h"

namespace fs = std::filesystem;

namespace {

// The picture formats a folder's files are recognised by; CheckPicture then
// keeps those the loader reads.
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

// The reason in the words a user knows, from the imaging step that refused.
const char* Reason(ImagingStatus status) {
  switch (status) {
    case ImagingStatus::noSuchFile:
      return "no such file";
    case ImagingStatus::notAFile:
      return "neither a file nor a folder";
    case ImagingStatus::unreadable:
      return "not readable";
    case ImagingStatus::unknownFormat:
      return "not a picture the decoders know";
    default:
      return "not a picture";
  }
}

// The folder's regular files named as pictures, sorted so that a pick means
// the same file whatever order the folder lists them in; hidden files are
// left out. An error when the folder cannot be listed.
Result<std::vector<fs::path>> NamedPicturesIn(const fs::path& folder) {
  std::vector<fs::path> pictures;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path& file = it->path();
    std::error_code kind;
    if (!file.filename().string().starts_with('.') && HasPictureExtension(file) &&
        fs::is_regular_file(file, kind)) {
      pictures.push_back(file);
    }
  }
  if (ec) return Error(ec == std::errc::permission_denied ? "not readable" : ec.message());
  std::sort(pictures.begin(), pictures.end());
  return pictures;
}

// One of the folder's pictures the loader takes, picked among those left
// until one passes: a stray text file named .png does not cost the start
// its picture.
Result<std::string> ChooseFromFolder(const fs::path& folder, const PickOne& pick) {
  Result<std::vector<fs::path>> named = NamedPicturesIn(folder);
  if (!named) return named.error();
  std::vector<fs::path>& left = *named;
  const std::size_t count = left.size();
  while (!left.empty()) {
    const std::size_t index = std::min(pick(left.size()), left.size() - 1);
    if (CheckPicture(left[index].string())) return left[index].string();
    left.erase(left.begin() + static_cast<std::ptrdiff_t>(index));
  }
  if (count == 0) return Error("no picture in the folder");
  return Error("no picture in the folder that the decoders know and can read");
}

}  // namespace

Result<void> CheckPicture(const std::string& file) {
  FileRef ref;
  FileRecord record;
  std::unique_ptr<PictureImporter> importer;
  ImagingStatus status = MakeFileRef(file.c_str(), &ref);
  if (status == ImagingStatus::ok) status = ReadFileRecord(ref, &record);
  if (status == ImagingStatus::ok) status = FindPictureImporter(record, &importer);
  if (status != ImagingStatus::ok) return Error(Reason(status));
  int width = 0;
  int height = 0;
  if (ReadPictureSize(*importer, &width, &height) == ImagingStatus::ok &&
      std::int64_t{width} * height > kMaxPicturePixels) {
    return Error(std::to_string(width) + " x " + std::to_string(height) +
                 " pixels, more than the 8192 x 8192 pixels' worth a picture may have");
  }
  return {};
}

Result<std::string> ChoosePicture(const std::string& path, const PickOne& pick) {
  std::error_code ec;
  Result<std::string> chosen = path;
  if (fs::is_directory(path, ec)) {
    chosen = ChooseFromFolder(path, pick);
  } else if (Result<void> picture = CheckPicture(path); !picture) {
    chosen = picture.error();
  }
  if (!chosen) {
    return Error("cannot show --picture " + Quoted(path) + ": " + chosen.error().message());
  }
  return chosen;
}

std::string UnusablePicture(const std::string& path) {
  FileRef ref;
  FileRecord record;
  const bool readable = MakeFileRef(path.c_str(), &ref) == ImagingStatus::ok &&
                        ReadFileRecord(ref, &record) == ImagingStatus::ok;
  return readable ? path : std::string();
}

std::size_t PickAtRandom(std::size_t count) {
  std::random_device source;
  return std::uniform_int_distribution<std::size_t>(0, count - 1)(source);
}
