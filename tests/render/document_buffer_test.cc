// The store the document grows in: it must keep every byte through growth,
// truncation and the hand-over to a string.
#include <string>

#include <gtest/gtest.h>

#include "render/document_buffer.h"

namespace render {
namespace {

TEST(DocumentBuffer, KeepsEveryByteThroughGrowthAndHandOver) {
  DocumentBuffer buffer;
  std::string expected;
  for (int i = 0; i < 300000; ++i) {
    const std::string piece = std::to_string(i) + ",";
    buffer.append(piece);
    expected += piece;
  }
  ASSERT_EQ(buffer.view(), expected);

  std::string out = "[";
  buffer.moveInto(out);
  EXPECT_EQ(out, "[" + expected);
  EXPECT_EQ(buffer.size(), 0u);
  buffer.append("again");  // usable after the hand-over
  EXPECT_EQ(buffer.view(), "again");
}

TEST(DocumentBuffer, TruncateDropsTheTail) {
  DocumentBuffer buffer;
  buffer.append("kept|");
  const size_t mark = buffer.size();
  char* at = buffer.reserve(3 * 1024 * 1024);
  buffer.setEnd(at + 3 * 1024 * 1024);
  buffer.truncate(mark);
  buffer.append("next");
  EXPECT_EQ(buffer.view(), "kept|next");
}

TEST(DocumentBuffer, MovedFromBufferIsEmpty) {
  DocumentBuffer first;
  first.append("text");
  DocumentBuffer second(std::move(first));
  EXPECT_EQ(second.view(), "text");
  EXPECT_EQ(first.size(), 0u);
  first = std::move(second);
  EXPECT_EQ(first.view(), "text");

  DocumentBuffer empty;
  std::string out;
  empty.moveInto(out);
  EXPECT_EQ(out, "");
}

}  // namespace
}  // namespace render
