/*
 * Tests that reads join bytes across chunks, empty ones included, and fail with "EOF" when the
 * data runs out.
 */
#include "sqlserver/values/byte_reader.h"

#include <gtest/gtest.h>

namespace sqlserver {
namespace {

TEST(ByteReader, ReadsAcrossChunkBoundariesAndReportsEndOfData) {
  MemoryReader in(std::vector<std::string_view>{"\x01\x02", "", "\x03\x04\x05"});
  uint32_t word = 0;
  ASSERT_TRUE(in.u32le(word));
  EXPECT_EQ(word, 0x04030201u);
  std::string_view rest;
  ASSERT_TRUE(in.take(1, rest));
  EXPECT_EQ(rest, "\x05");
  uint8_t byte = 0;
  EXPECT_FALSE(in.u8(byte));
  EXPECT_EQ(in.error(), "EOF");
}

TEST(ByteReader, TakeIsAViewIntoTheChunkWhenTheBytesLieWhole) {
  std::string data = "abcdef";
  MemoryReader in(data);
  std::string_view view;
  ASSERT_TRUE(in.take(3, view));
  // Equal pointers prove that nothing was copied, so the view is valid only as long as the string
  // behind the reader.
  EXPECT_EQ(view.data(), data.data());
  ASSERT_TRUE(in.skip(2));
  ASSERT_TRUE(in.take(1, view));
  EXPECT_EQ(view, "f");
}

}  // namespace
}  // namespace sqlserver
