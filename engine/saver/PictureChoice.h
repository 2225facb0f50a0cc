// --picture: the user's own flag. A file is taken as it is; a folder gives one
// of its pictures, chosen at random at each start. main resolves the option
// once, before the module loads, and hands the result to the bundle lookup
// (NSBundle::usePictureInstead), so the module's own lookup finds it.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

// Picks one of count (count > 0) candidates: an index below count.
using PickOne = std::function<std::size_t(std::size_t count)>;

// What the flag shows for path: path itself when it names a file the
// process can read; for a folder, one of the readable picture files in it
// (by their file name's extension: .png, .jpg, .tiff and the other common
// ones) as pick chooses; empty when there is none (missing, unreadable, a
// folder without a picture).
std::string ChoosePicture(const std::string& path, const PickOne& pick);

// A pick from the system's random source.
std::size_t PickAtRandom(std::size_t count);
