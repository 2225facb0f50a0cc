// How outside text appears in a message: quoted, every byte a terminal takes
// as a control escaped, and cut to a line's worth without splitting a
// character. A table of texts and what a message shows of them.
#include <gtest/gtest.h>

#include <string>

#include "platform/framework/foundation/OutsideText.h"

namespace {

struct QuotedCase {
  const char* name;
  std::string text;
  std::string shown;
};

const std::string kLong(kMaxQuotedBytes, 'a');

std::string Repeated(const std::string& piece, std::size_t times) {
  std::string text;
  for (std::size_t i = 0; i < times; ++i) text += piece;
  return text;
}

const QuotedCase kQuotedCases[] = {
    {"Plain", "/tmp/out", "'/tmp/out'"},
    {"Empty", "", "''"},
    {"ControlBytes", "a\nb\tc\x1b[31m\x7f", "'a\\x0ab\\x09c\\x1b[31m\\x7f'"},
    {"NulInTheMiddle", std::string("a\0b", 3), "'a\\x00b'"},
    // U+009B is CSI and U+0085 NEL to a terminal; U+00A0 and U+00E9 are text.
    {"C1Controls", "x\xc2\x9bJ\xc2\x85", "'x\\xc2\\x9bJ\\xc2\\x85'"},
    {"NotC1", "\xc2\xa0\xc3\xa9\xe2\x82\xac", "'\xc2\xa0\xc3\xa9\xe2\x82\xac'"},
    // A raw 0x9b is CSI to a terminal of eight-bit controls; a byte that is
    // no UTF-8 is escaped wherever it stands.
    {"RawC1Bytes",
     "a\x9b"
     "2Jb\x85\x8d",
     "'a\\x9b2Jb\\x85\\x8d'"},
    {"NotUtf8", "caf\xe9 \xff\xfe", "'caf\\xe9 \\xff\\xfe'"},
    {"LeadWithoutItsContinuation", "\xe2\x80x\xc3", "'\\xe2\\x80x\\xc3'"},
    {"OverlongForms", "\xc0\xaf\xe0\x80\xaf", "'\\xc0\\xaf\\xe0\\x80\\xaf'"},
    {"Surrogate", "\xed\xa0\x80", "'\\xed\\xa0\\x80'"},
    {"BeyondUnicode", "\xf4\x90\x80\x80", "'\\xf4\\x90\\x80\\x80'"},
    {"FourByteCharacter", "\xf0\x9f\x8f\xb3", "'\xf0\x9f\x8f\xb3'"},
    // Bidirectional controls reorder what follows them on the line.
    {"RightToLeftOverride", "evil\xe2\x80\xaegnp.exe", "'evil\\u{202e}gnp.exe'"},
    {"Embeddings", "\xe2\x80\xaa\xe2\x80\xab\xe2\x80\xac\xe2\x80\xad",
     "'\\u{202a}\\u{202b}\\u{202c}\\u{202d}'"},
    {"Isolates", "\xe2\x81\xa6\xe2\x81\xa7\xe2\x81\xa8\xe2\x81\xa9",
     "'\\u{2066}\\u{2067}\\u{2068}\\u{2069}'"},
    {"Marks", "\xe2\x80\x8e\xe2\x80\x8f\xd8\x9c", "'\\u{200e}\\u{200f}\\u{61c}'"},
    {"LineAndParagraphSeparators",
     "a\xe2\x80\xa8"
     "b\xe2\x80\xa9",
     "'a\\u{2028}b\\u{2029}'"},
    // Right-to-left text itself, and the joiners beside the marks, are text.
    {"RightToLeftText", "\xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d \xe2\x80\x8d",
     "'\xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d \xe2\x80\x8d'"},
    {"ExactlyTheLimit", kLong, "'" + kLong + "'"},
    {"OneByteOver", kLong + "b", "'" + kLong + "'..."},
    // 255 bytes, then a two-byte character across the limit: it goes whole.
    {"NeverInsideACharacter", kLong.substr(1) + "\xc3\xa9z", "'" + kLong.substr(1) + "'..."},
    {"NeverInsideAFourByteOne", kLong.substr(2) + "\xf0\x9f\x8f\xb3z",
     "'" + kLong.substr(2) + "'..."},
    {"NeverHalfAnEscapedC1", kLong.substr(1) + "\xc2\x9bz", "'" + kLong.substr(1) + "'..."},
    {"AControlAtTheLimit", kLong.substr(1) + "\xe2\x80\xaez", "'" + kLong.substr(1) + "'..."},
    {"StrayBytesAtTheLimit", kLong.substr(1) + "\x9b\x9bz", "'" + kLong.substr(1) + "\\x9b'..."},
    // 100 KB of escapes: cut first, then escaped.
    {"AHundredKilobytes", std::string(100000, '\x1b'),
     "'" + Repeated("\\x1b", kMaxQuotedBytes) + "'..."},
};

void PrintTo(const QuotedCase& c, std::ostream* os) { *os << c.name; }

class Quoting : public testing::TestWithParam<QuotedCase> {};

TEST_P(Quoting, ShowsTheTextEscapedAndCut) {
  const QuotedCase& c = GetParam();
  EXPECT_EQ(Quoted(c.text), c.shown);
  // The same without the quotes.
  std::string bare = c.shown.substr(1);
  bare.erase(bare.rfind('\''), 1);
  EXPECT_EQ(Escaped(c.text), bare);
}

INSTANTIATE_TEST_SUITE_P(Texts, Quoting, testing::ValuesIn(kQuotedCases),
                         [](const testing::TestParamInfo<QuotedCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
