#include "platform/framework/foundation/OutsideText.h"

#include <algorithm>

namespace {
void AppendEscaped(std::string& out, unsigned char byte) {
  const char hex[] = "0123456789abcdef";
  out += {'\\', 'x', hex[byte >> 4], hex[byte & 15]};
}

bool IsContinuation(unsigned char byte) { return (byte & 0xc0) == 0x80; }

// The length of the well-formed UTF-8 sequence text starts with, and its
// code point; 0 when it is none (a stray or missing continuation byte, an
// overlong form, a surrogate, beyond U+10FFFF).
std::size_t DecodeUtf8(std::string_view text, char32_t& point) {
  const auto lead = static_cast<unsigned char>(text[0]);
  const std::size_t length = lead < 0x80                    ? 1
                             : lead >= 0xc2 && lead <= 0xdf ? 2
                             : lead >= 0xe0 && lead <= 0xef ? 3
                             : lead >= 0xf0 && lead <= 0xf4 ? 4
                                                            : 0;
  if (length == 0 || length > text.size()) return 0;
  point = length == 1 ? lead : lead & (0x7f >> length);
  for (std::size_t i = 1; i < length; ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (!IsContinuation(byte)) return 0;
    point = point << 6 | (byte & 0x3f);
  }
  constexpr char32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
  if (point < kLeast[length] || point > 0x10ffff || (point >= 0xd800 && point <= 0xdfff)) return 0;
  return length;
}

// What a terminal acts on rather than shows: C0, DEL and C1 (U+009B is CSI,
// U+0085 NEL).
bool IsControl(char32_t point) { return point < 0x20 || (point >= 0x7f && point <= 0x9f); }

// Characters that reorder or break the text around them when shown: the
// bidirectional embeddings, overrides, isolates and marks, and the line and
// paragraph separators.
bool IsLayoutControl(char32_t point) {
  return (point >= 0x202a && point <= 0x202e) || (point >= 0x2066 && point <= 0x2069) ||
         point == 0x200e || point == 0x200f || point == 0x061c || point == 0x2028 ||
         point == 0x2029;
}

void AppendCodePoint(std::string& out, char32_t point) {
  const char hex[] = "0123456789abcdef";
  char digits[8];
  int count = 0;
  do {
    digits[count++] = hex[point & 15];
    point >>= 4;
  } while (point != 0);
  out += "\\u{";
  while (count > 0) out += digits[--count];
  out += '}';
}

// The shown part of text, escaped; cut says whether some was left off.
// Controls and bytes that are no UTF-8 (a lone 0x9b is CSI to a terminal of
// eight-bit controls) show as \xNN, layout controls as \u{NNNN}. The cut
// comes before the character that would go past the limit, never inside it.
std::string Escape(std::string_view text, bool& cut) {
  cut = false;
  std::string escaped;
  for (std::size_t i = 0; i < text.size();) {
    char32_t point = 0;
    const std::size_t length = DecodeUtf8(text.substr(i), point);
    const std::size_t taken = std::max<std::size_t>(length, 1);
    if (i + taken > kMaxQuotedBytes) {
      cut = true;
      break;
    }
    if (length == 0 || IsControl(point)) {
      for (std::size_t k = i; k < i + taken; ++k) {
        AppendEscaped(escaped, static_cast<unsigned char>(text[k]));
      }
    } else if (IsLayoutControl(point)) {
      AppendCodePoint(escaped, point);
    } else {
      escaped.append(text, i, length);
    }
    i += taken;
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
