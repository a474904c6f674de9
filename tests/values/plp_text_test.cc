// nvarchar(max) text is decoded as its chunks arrive; whatever the cuts
// (PLP chunks, packets, a surrogate pair or a code unit split between them),
// the text and the failure must be those of decoding the joined bytes.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "sqlserver/text/utf16.h"
#include "sqlserver/values/byte_reader.h"
#include "sqlserver/values/column_decode.h"

namespace {

using sqlserver::ColumnTypeInfo;

std::string le(uint64_t v, int bytes) {
  std::string out;
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
  return out;
}

TEST(PlpText, RandomCutsGiveTheTextOfTheJoinedBytes) {
  ColumnTypeInfo type;
  type.typeCode = sqlserver::typecode::kNVarChar;
  type.form = sqlserver::ValueForm::PartialLength;
  type.content = sqlserver::Content::Utf16Text;
  type.maxLength = sqlserver::kMaxLengthPartial;
  const uint16_t units[] = {'a', 0xE9, 0x6771, 0xD83D, 0xDE00, 0xDBFF, 0xDC00, 0x2028};
  std::mt19937 random(16);
  for (int round = 0; round < 2000; ++round) {
    std::string text;
    const size_t length = random() % 40;
    for (size_t i = 0; i < length; ++i) text += le(units[random() % std::size(units)], 2);
    if (random() % 8 == 0) text.push_back('x');  // an odd byte count fails
    const bool stated = random() % 2;
    std::string wire = le(stated ? text.size() : 0xFFFFFFFFFFFFFFFE, 8);
    for (size_t at = 0; at < text.size();) {
      const size_t chunk = std::min<size_t>(1 + random() % 7, text.size() - at);
      wire += le(chunk, 4) + text.substr(at, chunk);
      at += chunk;
    }
    wire += le(0, 4);
    std::vector<std::string_view> packets;
    for (size_t at = 0; at < wire.size();) {
      const size_t part = std::min<size_t>(random() % 9, wire.size() - at);
      packets.push_back(std::string_view(wire).substr(at, part));
      at += part;
    }

    std::string want;
    const sqlserver::Status wanted = sqlserver::decodeUtf16(text, want);
    sqlserver::MemoryReader in(packets);
    sqlserver::ColumnValue value;
    const sqlserver::Status got = sqlserver::decodeValue(type, in, value);
    ASSERT_EQ(got.ok(), wanted.ok()) << "round " << round;
    if (got.ok()) {
      EXPECT_EQ(value.data, want) << "round " << round;
      EXPECT_TRUE(in.atEnd()) << "round " << round;
    } else {
      EXPECT_EQ(got.error(), wanted.error()) << "round " << round;
    }
  }
}

}  // namespace
