// Partial-length values end at the largest size SQL Server gives them; this
// build lowers that size (TDSJSON_MAX_LARGE_VALUE_BYTES) so that a test can
// pass it. Stated or not, a longer value is a broken stream, found before
// more than the limit is held.
#include <gtest/gtest.h>

#include <string>

#include "sqlserver/values/column_decode.h"
#include "tests/values/value_text.h"

namespace sqlserver {
namespace {

using testing::fromHex;

static_assert(kMaxLargeValueBytes == 4096, "built with the lowered limit");

// A partial-length value of `bytes` bytes in chunks of 1000, its total
// stated or not.
std::string plpValue(size_t bytes, bool stated) {
  std::string wire;
  const uint64_t total = stated ? bytes : 0xFFFFFFFFFFFFFFFEull;
  wire.append(reinterpret_cast<const char*>(&total), 8);
  for (size_t sent = 0; sent < bytes;) {
    const uint32_t chunk = static_cast<uint32_t>(std::min<size_t>(1000, bytes - sent));
    wire.append(reinterpret_cast<const char*>(&chunk), 4);
    wire.append(chunk, 'a');
    sent += chunk;
  }
  wire.append(4, '\0');
  return wire;
}

ColumnTypeInfo typeOf(const char* typeInfoHex) {
  std::string bytes = fromHex(typeInfoHex);
  MemoryReader in(bytes);
  Result<ColumnTypeInfo> type = readTypeInfo(in);
  EXPECT_TRUE(type.ok());
  return type.ok() ? type.value() : ColumnTypeInfo{};
}

TEST(LargeValueLimit, AValueLongerThanTheLimitIsABrokenStream) {
  for (const char* typeInfo : {"a5 ffff", "a7 ffff 0904d00034", "e7 ffff 0904d00034"}) {
    for (bool stated : {true, false}) {
      for (bool skipped : {false, true}) {
        const ColumnTypeInfo type = typeOf(typeInfo);
        const std::string atLimit = plpValue(4096, stated);
        const std::string beyond = plpValue(4097, stated);
        ColumnValue value;
        MemoryReader fits(atLimit);
        EXPECT_TRUE((skipped ? skipValue(type, fits) : decodeValue(type, fits, value)).ok()) << typeInfo;
        MemoryReader over(beyond);
        ColumnValue overValue;
        Status status = skipped ? skipValue(type, over) : decodeValue(type, over, overValue);
        ASSERT_FALSE(status.ok()) << typeInfo << " stated " << stated;
        EXPECT_EQ(status.error(), "Invalid TDS stream: PLP value longer than 4096 bytes") << typeInfo;
        EXPECT_LE(overValue.data.size(), 4096u);
      }
    }
  }
}

}  // namespace
}  // namespace sqlserver
