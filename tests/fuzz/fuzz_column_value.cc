// One column's type information as COLMETADATA carries it, then values of
// that column one after another, as rows carry them; the fuzzer also chooses
// where the bytes are cut into chunks (packets).
//
// Checks, for every value: the column's own decoder and the general one agree
// on the value or the failure; stepping over values consumes them as decoding
// does; every text decodes to UTF-8 (but the bytes of a collation without a
// code page, which pass through unchanged).
#include <vector>

#include "sqlserver/values/byte_reader.h"
#include "sqlserver/values/column_decode.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

using sqlserver::ColumnValue;
using sqlserver::ValueKind;

bool sameValue(const ColumnValue& a, const ColumnValue& b) {
  if (a.kind != b.kind) return false;
  switch (a.kind) {
    case ValueKind::Null: return true;
    case ValueKind::Integer: return a.integer == b.integer;
    case ValueKind::Single: return std::memcmp(&a.single, &b.single, sizeof a.single) == 0;
    case ValueKind::Float: return std::memcmp(&a.floating, &b.floating, sizeof a.floating) == 0;
    case ValueKind::Boolean: return a.boolean == b.boolean;
    case ValueKind::Text: case ValueKind::Bytes: return a.data == b.data;
    case ValueKind::Time:
      return a.time.unixSeconds == b.time.unixSeconds && a.time.nanoseconds == b.time.nanoseconds &&
             a.time.offsetSeconds == b.time.offsetSeconds;
  }
  return false;
}

// The bytes in chunks whose sizes come from `sizes`, cycled.
std::vector<std::string_view> chunked(std::string_view bytes, std::string_view sizes) {
  std::vector<std::string_view> chunks;
  const bool progress = std::any_of(sizes.begin(), sizes.end(), [](char c) { return c != 0; });
  for (size_t k = 0; !bytes.empty() && progress; ++k) {
    // A 0 gives an empty chunk, as a packet with a header only does.
    const size_t n = std::min<size_t>(static_cast<uint8_t>(sizes[k % sizes.size()]), bytes.size());
    chunks.push_back(bytes.substr(0, n));
    bytes.remove_prefix(n);
  }
  if (!bytes.empty()) chunks.push_back(bytes);
  return chunks;
}

constexpr size_t kMaxValues = 64;

}  // namespace

// Input: 1 byte n, n bytes of chunk sizes, then TYPE_INFO and the values.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input input(data, size);
  const std::string_view sizes = input.take(input.byte() % 8);
  const std::string_view bytes = input.rest();

  sqlserver::MemoryReader general(chunked(bytes, sizes));
  sqlserver::MemoryReader perColumn(chunked(bytes, sizes));
  sqlserver::MemoryReader skipping(chunked(bytes, sizes));
  auto type = sqlserver::readTypeInfo(general);
  if (!type) return 0;
  FUZZ_CHECK(sqlserver::readTypeInfo(perColumn).ok() && sqlserver::readTypeInfo(skipping).ok());

  const sqlserver::ValueDecoder decoder = sqlserver::valueDecoderFor(*type);
  ColumnValue a, b;
  for (size_t i = 0; i < kMaxValues && !general.atEnd(); ++i) {
    const sqlserver::Status one = sqlserver::decodeValue(*type, general, a);
    const sqlserver::Status other = decoder(*type, perColumn, b);
    FUZZ_CHECK(one.ok() == other.ok());
    if (!one) {
      FUZZ_CHECK(one.error() == other.error());
      break;
    }
    FUZZ_CHECK(sameValue(a, b));
    // Text is UTF-8, but for a collation without a code page, whose bytes
    // pass through as they were sent.
    const bool passThrough = type->content == sqlserver::Content::CodePageText && type->codePage == nullptr;
    if (a.kind == ValueKind::Text && !passThrough) FUZZ_CHECK(fuzz::isValidUtf8(a.data));
    // A value that decodes has sound framing, so it can be stepped over, to
    // the same place.
    FUZZ_CHECK(sqlserver::skipValue(*type, skipping).ok());
    FUZZ_CHECK(general.atEnd() == skipping.atEnd());
  }
  return 0;
}
