/*
 * Turns a measurement into lines of text and back, and reads the vector width out of a renderer
 * string. Encoding writes one name and value per line, with free text escaped, and closes with an
 * "end" line. Decoding cuts the text at newlines, takes the name off each line and hands the rest
 * to a parser that fills the matching field. The first line that does not parse fails the whole
 * decoding, so a caller gets either a complete measurement or an error.
 */
#include "engine/DriverMeasurement.h"

#include <charconv>
#include <cstdio>
#include <string>

namespace {

// Space and newline must count as not plain because they separate words and lines, and '%' because
// it starts an escape. The parameter is unsigned so that bytes from 0x80 up compare as large
// values, not negative ones.
bool Plain(unsigned char c) { return c > ' ' && c < 0x7f && c != '%'; }

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Succeeds only if the number takes up the whole text: "12x", " 12", "+12", an empty text and a
// value too large for T are all refused.
template <typename T>
bool ParseNumber(std::string_view text, T& out, int base = 10) {
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, out, base);
  return error == std::errc() && stop == end && !text.empty();
}

// Separate from ParseNumber because std::from_chars takes no base for floating-point types.
bool ParseSeconds(std::string_view text, double& out) {
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, out);
  return error == std::errc() && stop == end && !text.empty();
}

// The next space-separated word of rest, taken off it.
std::string_view Word(std::string_view& rest) {
  const std::size_t space = rest.find(' ');
  const std::string_view word = rest.substr(0, space);
  // After the last word rest becomes empty, so a line such as "renderer " yields its name and then
  // an empty value.
  rest = space == std::string_view::npos ? std::string_view() : rest.substr(space + 1);
  return word;
}

// Stores one line's value in the field its name selects. A repeated name overwrites the earlier
// value, except "file", which adds to the list. A name added to EncodeMeasurement needs a branch
// here too, or decoding fails on it.
Result<void> TakeLine(Measurement& m, std::string_view name, std::string_view value) {
  const auto text = [&](std::string& field) -> Result<void> {
    Result<std::string> unescaped = UnescapeField(value);
    if (!unescaped) return unescaped.error();
    field = std::move(*unescaped);
    return {};
  };
  const auto nanoseconds = [&](std::chrono::nanoseconds& field) -> Result<void> {
    long long count = 0;
    if (!ParseNumber(value, count) || count < 0) return Error("bad time " + std::string(name));
    field = std::chrono::nanoseconds(count);
    return {};
  };
  if (name == "failure") return text(m.failure);
  if (name == "renderer") return text(m.renderer);
  if (name == "version") return text(m.version);
  if (name == "wall") return nanoseconds(m.wall);
  if (name == "cpu") return nanoseconds(m.cpu);
  if (name == "encode") return nanoseconds(m.encode);
  if (name == "interval") {
    return ParseSeconds(value, m.viewInterval) ? Result<void>() : Error("bad interval");
  }
  if (name == "hash") return ParseNumber(value, m.hash, 16) ? Result<void>() : Error("bad hash");
  if (name == "file") {
    Result<DriverFile> file = DecodeDriverFile(value);
    if (!file) return file.error();
    m.files.push_back(std::move(*file));
    return {};
  }
  return Error("unknown line " + std::string(name));
}

}  // namespace

std::string Describe(const DriverSetting& setting) {
  std::string text;
  if (setting.threads != DriverSetting::kLeft) {
    text = "LP_NUM_THREADS=" + std::to_string(setting.threads);
  }
  if (setting.width != DriverSetting::kLeft) {
    // The space goes in only when the thread count was written before it.
    text += (text.empty() ? "" : " ") + std::string("LP_NATIVE_VECTOR_WIDTH=") +
            std::to_string(setting.width);
  }
  return text.empty() ? "llvmpipe's own settings" : text;
}

std::string EscapeField(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (Plain(byte)) {
      out += c;
    } else {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", byte);
      out += hex;
    }
  }
  return out;
}

Result<std::string> UnescapeField(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      if (!Plain(static_cast<unsigned char>(text[i]))) return Error("unescaped byte in a field");
      out += text[i];
      continue;
    }
    // Both digits must lie within the text: "%2" at the end gives -1 and is refused, while "%20"
    // gives 2 * 16 + 0 = 32, a space.
    const int high = i + 2 < text.size() ? HexDigit(text[i + 1]) : -1;
    const int low = high >= 0 ? HexDigit(text[i + 2]) : -1;
    if (low < 0) return Error("stray % in a field");
    out += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return out;
}

std::string EncodeDriverFile(const DriverFile& file) {
  return "file " + std::to_string(file.size) + " " + std::to_string(file.mtimeNs) + " " +
         EscapeField(file.path);
}

Result<DriverFile> DecodeDriverFile(std::string_view fields) {
  DriverFile file;
  // Each Word call shortens fields, so size, time and path must be taken in this order; what is
  // left is the path.
  const std::string_view size = Word(fields);
  const std::string_view mtime = Word(fields);
  Result<std::string> path = UnescapeField(fields);
  if (!ParseNumber(size, file.size) || !ParseNumber(mtime, file.mtimeNs) || !path ||
      path->empty()) {
    return Error("bad driver file");
  }
  file.path = std::move(*path);
  return file;
}

std::string EncodeMeasurement(const Measurement& m) {
  char hash[32];
  std::snprintf(hash, sizeof hash, "%llx", static_cast<unsigned long long>(m.hash));
  char interval[32];
  // Seventeen significant digits are enough for a double to read back as the same value.
  std::snprintf(interval, sizeof interval, "%.17g", m.viewInterval);
  std::string text;
  // Written only for a failed measurement; without this line the decoded failure stays empty and
  // ok() holds.
  if (!m.ok()) text += "failure " + EscapeField(m.failure) + "\n";
  text += "renderer " + EscapeField(m.renderer) + "\n";
  text += "version " + EscapeField(m.version) + "\n";
  text += std::string("interval ") + interval + "\nhash " + hash + "\n";
  text +=
      "wall " + std::to_string(m.wall.count()) + "\ncpu " + std::to_string(m.cpu.count()) + "\n";
  text += "encode " + std::to_string(m.encode.count()) + "\n";
  for (const DriverFile& file : m.files) text += EncodeDriverFile(file) + "\n";
  return text + "end\n";
}

Result<Measurement> DecodeMeasurement(std::string_view text) {
  Measurement m;
  while (!text.empty()) {
    const std::size_t newline = text.find('\n');
    if (newline == std::string_view::npos) break;
    std::string_view value = text.substr(0, newline);
    text.remove_prefix(newline + 1);
    const std::string_view name = Word(value);
    if (name == "end") {
      // "end" counts only as the very last line; anything after it is an error, as is text that
      // stops before it.
      if (!text.empty()) break;
      return m;
    }
    if (Result<void> taken = TakeLine(m, name, value); !taken) return taken.error();
  }
  return Error("the measurement ends early");
}

bool IsLlvmpipe(std::string_view renderer) { return renderer.starts_with("llvmpipe"); }

// For "llvmpipe (LLVM 15.0.6, 256 bits)" the search finds " bits)", then the space before "256",
// and parses the digits between them. The llvmpipe prefix also ensures that bits is not 0, so bits
// - 1 cannot wrap around.
int RendererVectorWidth(std::string_view renderer) {
  const std::size_t bits = renderer.rfind(" bits)");
  if (!IsLlvmpipe(renderer) || bits == std::string_view::npos) return 0;
  const std::size_t start = renderer.rfind(' ', bits - 1);
  int width = 0;
  if (start == std::string_view::npos ||
      !ParseNumber(renderer.substr(start + 1, bits - start - 1), width)) {
    return 0;
  }
  return width > 0 ? width : 0;
}
