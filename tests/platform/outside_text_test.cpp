// How outside text appears in a message: quoted, every byte a terminal takes
// as a control escaped, and cut to a line's worth without splitting a
// character. A table of texts and what a message shows of them.
#include <gtest/gtest.h>

#include <string>

#include "platform/foundation/OutsideText.h"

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
    {"ExactlyTheLimit", kLong, "'" + kLong + "'"},
    {"OneByteOver", kLong + "b", "'" + kLong + "'..."},
    // 255 bytes, then a two-byte character across the limit: it goes whole.
    {"NeverInsideACharacter", kLong.substr(1) + "\xc3\xa9z", "'" + kLong.substr(1) + "'..."},
    {"NeverInsideAFourByteOne", kLong.substr(2) + "\xf0\x9f\x8f\xb3z",
     "'" + kLong.substr(2) + "'..."},
    {"NeverHalfAnEscapedC1", kLong.substr(1) + "\xc2\x9bz", "'" + kLong.substr(1) + "'..."},
    // 100 KB of escapes: cut first, then escaped.
    {"AHundredKilobytes", std::string(100000, '\x1b'),
     "'" + Repeated("\\x1b", kMaxQuotedBytes) + "'..."},
};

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
