// Real picture files for the imaging and picture loader tests, written by real
// encoders (GdkPixbuf, libpng) or, for layouts those cannot write, by a small
// uncompressed TIFF writer; and a capture of standard error.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

struct Rgba8 {
  std::uint8_t r, g, b, a;
};

// How the samples are stored; every layout shows four quadrants.
enum class PictureLayout { rgb8, rgba8, grey8, grey16, palette8, rgb16 };

struct PictureRecipe {
  std::string format;  // "png", "tiff", "jpeg", "bmp"
  PictureLayout layout = PictureLayout::rgb8;
  int width = 300;
  int height = 200;
};

// Top-left, top-right, bottom-left and bottom-right colours of a layout.
std::array<Rgba8, 4> QuadrantColours(PictureLayout layout);
// Writes a four-quadrant picture; false if the encoder failed.
bool WritePicture(const std::string& path, const PictureRecipe& recipe);
// A TIFF whose header claims width x height RGB pixels, with a token strip.
std::string ClaimedSizeTiff(std::uint32_t width, std::uint32_t height);

std::string ReadBytes(const std::string& path);
void WriteBytes(const std::string& path, const std::string& bytes);

// While it lives, the calling thread opens files as user "nobody" would, so
// that a mode of 0 keeps even root out (setfsuid drops the override too).
class OpeningAsNobody {
 public:
  OpeningAsNobody();
  OpeningAsNobody(const OpeningAsNobody&) = delete;
  OpeningAsNobody& operator=(const OpeningAsNobody&) = delete;
  ~OpeningAsNobody();

 private:
  bool _switched = false;
};

// Redirects file descriptor 2 until finish(), which returns what was written.
class StderrCapture {
 public:
  StderrCapture();
  StderrCapture(const StderrCapture&) = delete;
  StderrCapture& operator=(const StderrCapture&) = delete;
  ~StderrCapture();
  std::string finish();

 private:
  int _saved = -1;
  int _file = -1;
};
