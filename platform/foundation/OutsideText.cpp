#include "platform/foundation/OutsideText.h"

namespace {
void AppendEscaped(std::string& out, unsigned char byte) {
  const char hex[] = "0123456789abcdef";
  out += {'\\', 'x', hex[byte >> 4], hex[byte & 15]};
}

bool IsContinuation(unsigned char byte) { return (byte & 0xc0) == 0x80; }

// The shown part of text, escaped; cut says whether some was left off.
std::string Escape(std::string_view text, bool& cut) {
  cut = text.size() > kMaxQuotedBytes;
  if (cut) {
    // Never end inside a UTF-8 sequence.
    std::size_t end = kMaxQuotedBytes;
    while (end > 0 && IsContinuation(static_cast<unsigned char>(text[end]))) {
      --end;
    }
    text = text.substr(0, end);
  }
  std::string escaped;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    const auto next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
    if (byte < 0x20 || byte == 0x7f) {
      AppendEscaped(escaped, byte);
    } else if (byte == 0xc2 && next >= 0x80 && next <= 0x9f) {
      // U+0080 to U+009F: terminals take some of these (CSI) as controls.
      AppendEscaped(escaped, byte);
      AppendEscaped(escaped, next);
      ++i;
    } else {
      escaped += static_cast<char>(byte);
    }
  }
  return escaped;
}
}  // namespace

std::string Quoted(std::string_view text) {
  bool cut = false;
  std::string quoted = "'" + Escape(text, cut);
  return quoted + (cut ? "'..." : "'");
}

std::string Escaped(std::string_view text) {
  bool cut = false;
  std::string escaped = Escape(text, cut);
  return cut ? escaped + "..." : escaped;
}
