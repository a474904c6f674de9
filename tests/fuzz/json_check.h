// A small strict JSON parser (RFC 8259), written apart from the tool's JSON
// writer so that the fuzz targets can check the writer against it. It accepts
// nothing the grammar does not, and refuses escapes of lone surrogates and
// strings that are not UTF-8, neither of which the writer may produce.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tests/fuzz/fuzz_support.h"

namespace fuzz {

struct Json {
  enum class Kind { Null, Boolean, Number, String, Array, Object } kind = Kind::Null;
  bool boolean = false;
  std::string text;  // Number: its text as written; String: the decoded UTF-8
  std::vector<Json> items;          // Array: the elements; Object: the member values
  std::vector<std::string> names;   // Object: the member names, in written order
};

class JsonParser {
 public:
  explicit JsonParser(std::string_view text) : s_(text) {}

  // One value with optional blanks around it, and nothing else.
  bool parseDocument(Json& out) {
    skipBlanks();
    if (!value(out, 0)) return false;
    skipBlanks();
    return i_ == s_.size();
  }
  // One value at the current position; blanks before it are skipped.
  bool parseValue(Json& out) {
    skipBlanks();
    return value(out, 0);
  }
  void skipBlanks() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r')) ++i_;
  }
  bool consume(char c) {
    if (i_ < s_.size() && s_[i_] == c) {
      ++i_;
      return true;
    }
    return false;
  }
  bool atEnd() const { return i_ == s_.size(); }
  char peek() const { return i_ < s_.size() ? s_[i_] : '\0'; }

 private:
  static constexpr int kMaxDepth = 64;

  bool value(Json& out, int depth) {
    if (depth > kMaxDepth || i_ >= s_.size()) return false;
    switch (s_[i_]) {
      case '{': return object(out, depth);
      case '[': return array(out, depth);
      case '"': out.kind = Json::Kind::String; return string(out.text);
      case 't': out.kind = Json::Kind::Boolean; out.boolean = true; return literal("true");
      case 'f': out.kind = Json::Kind::Boolean; out.boolean = false; return literal("false");
      case 'n': out.kind = Json::Kind::Null; return literal("null");
      default: out.kind = Json::Kind::Number; return number(out.text);
    }
  }
  bool literal(std::string_view word) {
    if (s_.substr(i_, word.size()) != word) return false;
    i_ += word.size();
    return true;
  }
  FUZZ_CHECKER bool digits() {
    const size_t start = i_;
    while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') ++i_;
    return i_ > start;
  }
  FUZZ_CHECKER bool number(std::string& out) {
    const size_t start = i_;
    consume('-');
    if (consume('0')) {
    } else if (!digits()) {
      return false;
    }
    if (consume('.') && !digits()) return false;
    if (i_ < s_.size() && (s_[i_] == 'e' || s_[i_] == 'E')) {
      ++i_;
      if (!consume('+')) consume('-');
      if (!digits()) return false;
    }
    out.assign(s_.substr(start, i_ - start));
    return true;
  }
  FUZZ_CHECKER bool hex4(uint32_t& v) {
    if (s_.size() - i_ < 4) return false;
    v = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = s_[i_++];
      v <<= 4;
      if (c >= '0' && c <= '9') v |= static_cast<uint32_t>(c - '0');
      else if (c >= 'a' && c <= 'f') v |= static_cast<uint32_t>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F') v |= static_cast<uint32_t>(c - 'A' + 10);
      else return false;
    }
    return true;
  }
  FUZZ_CHECKER static void appendUtf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | cp >> 6);
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | cp >> 12);
      out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | cp >> 18);
      out += static_cast<char>(0x80 | (cp >> 12 & 0x3F));
      out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  FUZZ_CHECKER bool string(std::string& out) {
    out.clear();
    if (!consume('"')) return false;
    const size_t start = i_;
    out.reserve(encodedLength());
    for (;;) {
      if (i_ >= s_.size()) return false;
      const auto c = static_cast<unsigned char>(s_[i_]);
      if (c == '"') {
        ++i_;
        break;
      }
      if (c < 0x20) return false;
      if (c != '\\') {
        // A run of plain bytes in one append: long texts are common.
        size_t stop = i_ + 1;
        while (stop < s_.size() && s_[stop] != '"' && s_[stop] != '\\' && static_cast<unsigned char>(s_[stop]) >= 0x20)
          ++stop;
        out.append(s_.data() + i_, stop - i_);
        i_ = stop;
        continue;
      }
      ++i_;
      if (i_ >= s_.size()) return false;
      const char e = s_[i_++];
      switch (e) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          uint32_t cp;
          if (!hex4(cp)) return false;
          if (cp >= 0xDC00 && cp <= 0xDFFF) return false;
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            uint32_t low;
            if (!consume('\\') || !consume('u') || !hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          }
          appendUtf8(out, cp);
          break;
        }
        default: return false;
      }
    }
    return isValidUtf8(s_.substr(start, i_ - 1 - start));
  }
  // The bytes from here to the closing quote of the string being read: the
  // decoded text is never longer.
  FUZZ_CHECKER size_t encodedLength() const {
    size_t at = i_;
    while (at < s_.size() && s_[at] != '"') at += s_[at] == '\\' ? 2 : 1;
    return std::min(at, s_.size()) - i_;
  }
  bool array(Json& out, int depth) {
    out.kind = Json::Kind::Array;
    ++i_;
    skipBlanks();
    if (consume(']')) return true;
    for (;;) {
      Json item;
      skipBlanks();
      if (!value(item, depth + 1)) return false;
      out.items.push_back(std::move(item));
      skipBlanks();
      if (consume(']')) return true;
      if (!consume(',')) return false;
    }
  }
  bool object(Json& out, int depth) {
    out.kind = Json::Kind::Object;
    ++i_;
    skipBlanks();
    if (consume('}')) return true;
    for (;;) {
      std::string name;
      Json member;
      skipBlanks();
      if (!string(name)) return false;
      skipBlanks();
      if (!consume(':')) return false;
      skipBlanks();
      if (!value(member, depth + 1)) return false;
      out.names.push_back(std::move(name));
      out.items.push_back(std::move(member));
      skipBlanks();
      if (consume('}')) return true;
      if (!consume(',')) return false;
    }
  }

  std::string_view s_;
  size_t i_ = 0;
};

// Splits a result document, "[", row texts joined by " , " and "]" with a
// line feed, into its row objects, one entry per row; false if the document
// has any other shape or a row text is not one JSON object (an empty element
// among them). `rowCount` must be the number of rows it holds.
inline bool splitDocument(std::string_view document, size_t rowCount, std::vector<std::unique_ptr<Json>>& rows) {
  rows.clear();
  if (document.size() < 3 || document.substr(document.size() - 2) != "]\n" || document[0] != '[') return false;
  const std::string_view inner = document.substr(1, document.size() - 3);
  if (inner.empty()) return rowCount == 0;
  JsonParser p(inner);
  for (;;) {
    auto row = std::make_unique<Json>();
    if (p.peek() != '{' || !p.parseValue(*row) || row->kind != Json::Kind::Object) return false;
    rows.push_back(std::move(row));
    if (p.atEnd()) return rows.size() == rowCount;
    if (!p.consume(' ') || !p.consume(',') || !p.consume(' ')) return false;
  }
}

}  // namespace fuzz
