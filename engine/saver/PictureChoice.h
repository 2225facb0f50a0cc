// --picture: the user's own flag. A file is taken as it is; a folder gives one
// of its pictures, chosen at random at each start. main resolves the option
// once, before the module loads, and hands the result to the bundle lookup
// (NSBundle::usePictureInstead), so the module's own lookup finds it.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "platform/framework/foundation/Result.h"

// Picks one of count (count > 0) candidates: an index below count.
using PickOne = std::function<std::size_t(std::size_t count)>;

// Whether the module's loader will take file: the same first steps it takes
// at its first draw (the file is there, opens for reading, its first bytes
// are those of a format it decodes, and its header's size is within the
// loader's limit), without decoding the picture. The error says why not, in
// a few words ("no such file"); a picture cut short passes, and only its
// decoding tells.
Result<void> CheckPicture(const std::string& file);

// What the flag shows for --picture path: path itself when it is a picture
// CheckPicture takes; for a folder, one of the pictures in it (by their file
// name's extension: .png, .jpg, .tiff and the other common ones, then by
// CheckPicture) as pick chooses. The error names the path and the reason,
// for the engine to print before the module says its own word.
Result<std::string> ChoosePicture(const std::string& path, const PickOne& pick);

// What the module is handed when ChoosePicture found nothing: path itself
// when it is a file that opens, so that the module's loader tells of its
// content in its own word; otherwise nothing, which the loader calls a
// missing file.
std::string UnusablePicture(const std::string& path);

// A pick from the system's random source.
std::size_t PickAtRandom(std::size_t count);
