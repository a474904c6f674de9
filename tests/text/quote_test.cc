// How a text is shown between quotes inside a one-line message.
#include <gtest/gtest.h>

#include <string_view>
#include <vector>

#include "sqlserver/text/quote.h"

namespace sqlserver {
namespace {

struct QuoteCase {
  std::string_view value;
  std::string_view shown;
};

TEST(ValueQuote, EscapesWhatIsNotPrintableAndKeepsWhatIs) {
  const std::vector<QuoteCase> cases = {
      {"", R"("")"},
      {"plain text 1433", R"("plain text 1433")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {std::string_view("\0\x1b\x1f", 3), R"("\x00\x1b\x1f")"},
      {"\x7f", R"("\u007f")"},  // not printable, but not below U+0020 either
      // Letters, marks, numbers, punctuation and symbols beyond ASCII stay.
      {"caf\xc3\xa9 \xe2\x82\xac \xe4\xb8\xad \xf0\x9f\x98\x80", "\"caf\xc3\xa9 \xe2\x82\xac \xe4\xb8\xad \xf0\x9f\x98\x80\""},
      {"e\xcc\x81", "\"e\xcc\x81\""},     // combining mark
      {"\xef\xbf\xbd", "\"\xef\xbf\xbd\""},  // a real U+FFFD is a symbol
      // Other blanks, format and private-use characters, unassigned ones.
      {"\xc2\xa0", R"("\u00a0")"},
      {"\xc2\x85", R"("\u0085")"},
      {"\xc2\xad", R"("\u00ad")"},
      {"\xe2\x80\xa8", R"("\u2028")"},
      {"\xee\x80\x80", R"("\ue000")"},
      {"\xcd\xb8", R"("\u0378")"},
      {"\xf3\xa0\x80\x81", R"("\U000e0001")"},
      {"\xf4\x8f\xbf\xbf", R"("\U0010ffff")"},
      // Each byte that is not part of valid UTF-8 on its own.
      {"\xff", R"("\xff")"},
      {"a\xc3", R"("a\xc3")"},
      {"\xe2\x82" "A", R"("\xe2\x82A")"},
      {"\xc0\x80", R"("\xc0\x80")"},          // overlong NUL
      {"\xe0\x80\xaf", R"("\xe0\x80\xaf")"},  // overlong slash
      {"\xed\xa0\x80", R"("\xed\xa0\x80")"},  // a surrogate
      {"\xf4\x90\x80\x80", R"("\xf4\x90\x80\x80")"},  // above U+10FFFF
      {"\x80\xbf", R"("\x80\xbf")"},
  };
  for (const QuoteCase& c : cases) EXPECT_EQ(quoteText(c.value), c.shown) << c.shown;
}

}  // namespace
}  // namespace sqlserver
