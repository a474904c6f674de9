// Row rendering and the JSON writer, fed through the same QueryResult
// interface the client serves: every row object must parse back, with a
// parser written apart from the writer, to the values that went in.
//
// Input: a column count and the column names, a row count, then per row and
// column a kind byte and the value's bytes (see readValue).
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <memory>
#include <vector>

#include "render/rowcast.h"
#include "tests/support/civil_date.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/fuzz/json_check.h"
#include "tests/fuzz/no_address_reservation.h"

namespace {

using fuzz::Json;
using sqlserver::ColumnValue;
using sqlserver::ValueKind;

// A value this long is written in slices; longer texts test the joins.
constexpr size_t kLongText = 64 * 1024 + 7;
// Every byte of a long text passes the writer, the parser and the checks, so
// one long text costs as much as hundreds of short inputs; with any length
// byte's top bit asking for one, the fuzzer spent nearly all its time on long
// texts. So this target writes short texts only, and the same source built
// as fuzz_json_long_text (FUZZ_LONG_TEXTS) searches the slice joins: there a
// length byte of 0xFE or 0xFF asks for a long text, one per input at most.
#ifndef FUZZ_LONG_TEXTS
#define FUZZ_LONG_TEXTS 0
#endif
constexpr size_t kLongTextsPerInput = FUZZ_LONG_TEXTS ? 1 : 0;

class FuzzResult : public sqlserver::QueryResult {
 public:
  // Borrows both: the checks read them again afterwards.
  FuzzResult(const std::vector<std::string>& names, const std::vector<std::vector<ColumnValue>>& rows)
      : names_(names), rows_(rows) {}
  sqlserver::Result<std::vector<std::string>> columnNames() override { return names_; }
  bool nextRow() override { return next_ < rows_.size() && ++next_ > 0; }
  sqlserver::Status rowValues(std::span<ColumnValue> holders) override {
    FUZZ_CHECK(holders.size() == names_.size());
    for (size_t i = 0; i < holders.size(); ++i) holders[i] = rows_[next_ - 1][i];
    return sqlserver::Status::success();
  }
  void closeResult() override {}
  std::optional<std::string> rowsError() const override { return std::nullopt; }

 private:
  const std::vector<std::string>& names_;
  const std::vector<std::vector<ColumnValue>>& rows_;
  size_t next_ = 0;
};

template <class T>
T fixed(fuzz::Input& in) {
  T v{};
  const std::string_view bytes = in.take(sizeof(T));
  std::memcpy(&v, bytes.data(), bytes.size());
  return v;
}

ColumnValue readValue(fuzz::Input& in, size_t& longTexts) {
  ColumnValue v;
  switch (in.byte() % 8) {
    case 0: v.setNull(); break;
    case 1: v.setInteger(fixed<int64_t>(in)); break;
    case 2: v.setSingle(fixed<float>(in)); break;
    case 3: v.setFloat(fixed<double>(in)); break;
    case 4: v.setBoolean(in.byte() & 1); break;
    case 5: case 6: {
      const uint8_t length = in.byte();
      std::string text(in.take(length & 0x7F));
      // A length byte of 0xFE or 0xFF repeats the text beyond the writer's
      // slice size.
      if ((length | 1) == 0xFF && !text.empty() && longTexts < kLongTextsPerInput) {
        ++longTexts;
        const size_t piece = text.size();
        text.resize(kLongText);
        for (size_t filled = piece; filled < kLongText; filled *= 2)
          std::memcpy(text.data() + filled, text.data(), std::min(filled, kLongText - filled));
      }
      if (length % 2) v.setText({}); else v.setBytes({});
      v.data = std::move(text);
      break;
    }
    default: {
      sqlserver::TimeValue t;
      t.unixSeconds = fixed<int64_t>(in) % (int64_t{400000} * 366 * 86400);
      t.nanoseconds = static_cast<int32_t>(fixed<uint32_t>(in) % 1000000000);
      t.offsetSeconds = (static_cast<int32_t>(fixed<uint16_t>(in) % 1681) - 840) * 60;
      v.setTime(t);
      break;
    }
  }
  return v;
}

using testsupport::daysFromCivil;
int64_t yearOfDays(int64_t days) { return testsupport::civilFromDays(days).year; }
int64_t floorDiv(int64_t a, int64_t b) { return a / b - (a % b != 0 && (a < 0) != (b < 0)); }

bool timeWritable(const sqlserver::TimeValue& t) {
  const int64_t year = yearOfDays(floorDiv(t.unixSeconds + t.offsetSeconds, 86400));
  return year >= 0 && year <= 9999;
}

bool writable(const ColumnValue& v) {
  switch (v.kind) {
    case ValueKind::Single: return std::isfinite(v.single);
    case ValueKind::Float: return std::isfinite(v.floating);
    case ValueKind::Time: return timeWritable(v.time);
    default: return true;
  }
}

int number(std::string_view s, size_t at, size_t n) {
  int v = 0;
  for (size_t k = 0; k < n; ++k) {
    const char c = s[at + k];
    FUZZ_CHECK(c >= '0' && c <= '9');
    v = v * 10 + (c - '0');
  }
  return v;
}

// "YYYY-MM-DDTHH:MM:SS[.fraction]" then "Z" or "+HH:MM" / "-HH:MM".
void checkTime(const std::string& s, const sqlserver::TimeValue& t) {
  FUZZ_CHECK(s.size() >= 20 && s[4] == '-' && s[7] == '-' && s[10] == 'T' && s[13] == ':' && s[16] == ':');
  const int64_t days = daysFromCivil(number(s, 0, 4), number(s, 5, 2), number(s, 8, 2));
  int64_t seconds = days * 86400 + number(s, 11, 2) * 3600 + number(s, 14, 2) * 60 + number(s, 17, 2);
  size_t at = 19;
  int64_t nanos = 0;
  if (s[at] == '.') {
    size_t digits = 0;
    for (++at; at < s.size() && s[at] >= '0' && s[at] <= '9'; ++at, ++digits) nanos = nanos * 10 + (s[at] - '0');
    FUZZ_CHECK(digits >= 1 && digits <= 9 && s[at - 1] != '0');  // trimmed, never empty
    for (; digits < 9; ++digits) nanos *= 10;
  }
  int64_t offset = 0;
  if (s.substr(at) != "Z") {
    FUZZ_CHECK(s.size() == at + 6 && (s[at] == '+' || s[at] == '-') && s[at + 3] == ':');
    offset = (number(s, at + 1, 2) * 3600 + number(s, at + 4, 2) * 60) * (s[at] == '-' ? -1 : 1);
    FUZZ_CHECK(offset != 0);
  }
  FUZZ_CHECK(seconds - offset == t.unixSeconds && nanos == t.nanoseconds && offset == t.offsetSeconds);
}

// The integer that bytes stand for under the value rule, if any.
std::optional<int64_t> integerOf(const std::string& s) {
  size_t at = s.empty() || (s[0] != '+' && s[0] != '-') ? 0 : 1;
  if (at == s.size()) return std::nullopt;
  for (size_t k = at; k < s.size(); ++k) {
    if (s[k] < '0' || s[k] > '9') return std::nullopt;
  }
  errno = 0;
  char* end = nullptr;
  const long long v = std::strtoll(s.c_str(), &end, 10);
  if (errno == ERANGE) return std::nullopt;
  return v;
}

void checkValue(const Json& j, const ColumnValue& v) {
  switch (v.kind) {
    case ValueKind::Null: FUZZ_CHECK(j.kind == Json::Kind::Null); break;
    case ValueKind::Integer:
      FUZZ_CHECK(j.kind == Json::Kind::Number && j.text == std::to_string(v.integer));
      break;
    case ValueKind::Single:
      FUZZ_CHECK(j.kind == Json::Kind::Number && std::strtof(j.text.c_str(), nullptr) == v.single);
      break;
    case ValueKind::Float:
      FUZZ_CHECK(j.kind == Json::Kind::Number && std::strtod(j.text.c_str(), nullptr) == v.floating);
      break;
    case ValueKind::Boolean: FUZZ_CHECK(j.kind == Json::Kind::Boolean && j.boolean == v.boolean); break;
    case ValueKind::Bytes:
      if (auto integer = integerOf(v.data)) {
        FUZZ_CHECK(j.kind == Json::Kind::Number && j.text == std::to_string(*integer));
        break;
      }
      [[fallthrough]];
    case ValueKind::Text:
      FUZZ_CHECK(j.kind == Json::Kind::String);
      // Text that is not UTF-8 is repaired on the way; the parser has
      // checked that what came out is.
      if (fuzz::isValidUtf8(v.data)) FUZZ_CHECK(j.text == v.data);
      break;
    case ValueKind::Time:
      FUZZ_CHECK(j.kind == Json::Kind::String);
      checkTime(j.text, v.time);
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input input(data, size);
  const size_t columns = 1 + input.byte() % 8;
  std::vector<std::string> names;
  for (size_t i = 0; i < columns; ++i) names.emplace_back(input.take(input.byte() % 16));
  const size_t rowCount = input.byte() % 5;
  std::vector<std::vector<ColumnValue>> rows(rowCount);
  size_t longTexts = 0;
  for (auto& row : rows) {
    for (size_t i = 0; i < columns; ++i) row.push_back(readValue(input, longTexts));
  }

  // The members a row object must have: one per distinct name, in byte order
  // of the names, the rightmost column of a name supplying the value.
  std::map<std::string, size_t> members;
  for (size_t i = 0; i < columns; ++i) members[names[i]] = i;

  FuzzResult result(names, rows);
  // The sink's own text, valid while the sink lives: a copy of a long
  // document would cost more than writing it.
  std::string_view document;
  output::DocumentSink sink([&document](std::string_view line) {
    document = line;
    return sqlserver::Status::success();
  });
  auto rendered = render::Rowcast(result, sink);
  // The first row holding a value with no JSON form fails the rendering, and
  // the failure names that row.
  for (size_t r = 0; r < rowCount; ++r) {
    bool rowWritable = true;
    for (const auto& [name, column] : members) rowWritable = rowWritable && writable(rows[r][column]);
    if (rowWritable) continue;
    FUZZ_CHECK(!rendered.ok());
    FUZZ_CHECK(rendered.error().starts_with("row " + std::to_string(r + 1) + ", column \""));
    return 0;
  }
  FUZZ_CHECK(rendered.ok());
  FUZZ_CHECK(sink.finish().ok());
  std::vector<std::unique_ptr<Json>> texts;
  FUZZ_CHECK(fuzz::splitDocument(document, rowCount, texts));
  FUZZ_CHECK(texts.size() == rowCount);
  for (size_t r = 0; r < rowCount; ++r) {
    const Json& object = *texts[r];
    FUZZ_CHECK(object.names.size() == members.size());
    size_t m = 0;
    for (const auto& [name, column] : members) {
      if (fuzz::isValidUtf8(name)) FUZZ_CHECK(object.names[m] == name);
      checkValue(object.items[m], rows[r][column]);
      ++m;
    }
  }
  return 0;
}
