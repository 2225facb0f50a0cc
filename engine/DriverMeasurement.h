// One setting of llvmpipe's and what a calibration child measured drawing
// under it, with the line-based text both travel in: over the child's pipe
// and in the cache file. Fields are escaped so that no value can break a line.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/Result.h"

struct DriverSetting {
  static constexpr int kLeft = -1;  // not set by the engine: the user's, or llvmpipe's own
  int threads = kLeft;              // LP_NUM_THREADS
  int width = kLeft;                // LP_NATIVE_VECTOR_WIDTH
  bool operator==(const DriverSetting&) const = default;
};

// A file of the GL driver as loaded; a cached choice holds while it stats the same.
struct DriverFile {
  std::string path{};
  long long size = 0;
  long long mtimeNs = 0;
  bool operator==(const DriverFile&) const = default;
};

struct Measurement {
  std::string failure{};              // empty when measured
  std::string renderer{};             // GL_RENDERER, e.g. "llvmpipe (LLVM 15.0.6, 256 bits)"
  std::string version{};              // GL_VERSION
  double viewInterval = 0;            // the view's own animation interval, seconds
  std::uint64_t hash = 0;             // of the frame read back at a fixed step
  std::chrono::nanoseconds wall{};    // per frame, from animateOneFrame to the frame drawn
  std::chrono::nanoseconds cpu{};     // per frame, the whole process's (every thread)
  std::chrono::nanoseconds encode{};  // one frame's PNG encoding, when frames go to files
  std::vector<DriverFile> files{};
  [[nodiscard]] bool ok() const { return failure.empty(); }
};

// "LP_NUM_THREADS=2 LP_NATIVE_VECTOR_WIDTH=128", leaving out what the engine leaves.
std::string Describe(const DriverSetting& setting);

std::string EncodeMeasurement(const Measurement& measured);
// An error for text a child did not write whole.
Result<Measurement> DecodeMeasurement(std::string_view text);

// A field's text with '%', controls, spaces and bytes above 0x7e as %XX.
std::string EscapeField(std::string_view text);
// The inverse; an error for a stray '%'.
Result<std::string> UnescapeField(std::string_view text);
// "file <size> <mtime ns> <escaped path>" and back.
std::string EncodeDriverFile(const DriverFile& file);
Result<DriverFile> DecodeDriverFile(std::string_view fields);

[[nodiscard]] bool IsLlvmpipe(std::string_view renderer);
// The vector width llvmpipe names in its renderer string ("..., 256 bits)"),
// or 0 when it names none.
[[nodiscard]] int RendererVectorWidth(std::string_view renderer);
