/*
 * Scans query text once, left to right, to work out how many arguments it expects. Each step
 * either moves one character on or hands over to a helper that consumes a whole quoted run,
 * comment or placeholder, so marks inside quotes and comments are not counted. Names gather in a
 * set while ordinals only raise a maximum, and the two are added at the end: ":a $a ? $4" gives 1
 * + 4 = 5.
 */
#include "sqlserver/session/placeholders.h"

#include <cstddef>
#include <limits>
#include <set>
#include <string>

namespace sqlserver {
namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

class PlaceholderScan {
 public:
  explicit PlaceholderScan(std::string_view text) : s_(text) {}

  int64_t run() {
    while (i_ < s_.size()) step();
    // Both parts fit, but their sum need not: an ordinal near the top of the
    // range plus a few names saturates rather than wrapping to a negative count.
    const auto names = static_cast<int64_t>(names_.size());
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
    return highestOrdinal_ > kMax - names ? kMax : names + highestOrdinal_;
  }

 private:
  void step() {
    const char c = s_[i_];
    const char next = i_ + 1 < s_.size() ? s_[i_ + 1] : '\0';
    if (c == '\'' || c == '"') return skipQuoted(c);
    if (c == '[') return skipBracketed();
    if (c == '-' && next == '-') return skipLineComment();
    if (c == '/' && next == '*') return skipBlockComment();
    if (c == '?') return ordinal();
    if ((c == '$' || c == ':') && isDigit(next)) return ordinal();
    if ((c == '$' || c == ':') && isLetter(next)) return named();
    ++i_;
  }

  // A doubled quote inside closes and reopens the run, which this handles
  // without a special case.
  void skipQuoted(char quote) {
    const size_t close = s_.find(quote, i_ + 1);
    i_ = close == std::string_view::npos ? s_.size() : close + 1;
  }

  // A doubled ] is part of the name, so "[a]]?]" is skipped whole; an unclosed bracket swallows
  // the rest of the text.
  void skipBracketed() {
    size_t j = i_ + 1;
    while (j < s_.size()) {
      if (s_[j] != ']') { ++j; continue; }
      if (j + 1 < s_.size() && s_[j + 1] == ']') { j += 2; continue; }
      i_ = j + 1;
      return;
    }
    i_ = s_.size();
  }

  void skipLineComment() {
    const size_t lineFeed = s_.find('\n', i_ + 2);
    i_ = lineFeed == std::string_view::npos ? s_.size() : lineFeed + 1;
  }

  void skipBlockComment() {
    size_t depth = 1;
    size_t j = i_ + 2;
    while (j < s_.size() && depth > 0) {
      const char next = j + 1 < s_.size() ? s_[j + 1] : '\0';
      if (s_[j] == '/' && next == '*') { ++depth; j += 2; continue; }
      if (s_[j] == '*' && next == '/') { --depth; j += 2; continue; }
      ++j;
    }
    i_ = j;
  }

  void ordinal() {
    ++i_;  // the ?, $ or :
    int64_t number = 0;
    // Below this cap, number * 10 + 9 still fits in int64_t.
    constexpr int64_t kCap = std::numeric_limits<int64_t>::max() / 10 - 9;
    while (i_ < s_.size() && isDigit(s_[i_])) {
      if (number < kCap) number = number * 10 + (s_[i_] - '0');  // saturates on absurd digit runs
      ++i_;
    }
    // A bare ? or an explicit 0 draws from its own counter, which numbered marks do not advance:
    // "$5 ?" yields 5 and 1, so the highest stays 5.
    if (number == 0) number = ++unnumbered_;
    if (number > highestOrdinal_) highestOrdinal_ = number;
  }

  void named() {
    const size_t start = ++i_;
    while (i_ < s_.size() && (isLetter(s_[i_]) || isDigit(s_[i_]))) ++i_;
    names_.emplace(s_.substr(start, i_ - start));
  }

  std::string_view s_;
  size_t i_ = 0;
  int64_t unnumbered_ = 0;
  int64_t highestOrdinal_ = 0;
  // Views into the scanned text, which must outlive the scan.
  std::set<std::string_view> names_;
};

}  // namespace

int64_t expectedArgumentCount(std::string_view query) { return PlaceholderScan(query).run(); }

}  // namespace sqlserver
