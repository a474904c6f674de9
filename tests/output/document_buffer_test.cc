// The store the document grows in: it must keep every byte through growth
// (inside its reservation of address space and past it) and truncation.
#include <sys/resource.h>

#include <cstdlib>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "output/document_buffer.h"
#include "tests/support/address_space.h"

namespace output {
namespace {

TEST(DocumentBuffer, KeepsEveryByteThroughGrowth) {
  DocumentBuffer buffer;
  std::string expected;
  for (int i = 0; i < 300000; ++i) {
    const std::string piece = std::to_string(i) + ",";
    buffer.append(piece);
    expected += piece;
  }
  // Rooms far larger than everything so far, across many huge pages.
  for (char fill : {'x', 'y', 'z'}) {
    const std::string big(15 * 1024 * 1024 + 7, fill);
    buffer.append(big);
    expected += big;
    buffer.append("end");
    expected += "end";
  }
  EXPECT_TRUE(buffer.view() == expected);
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
  first.append("more");  // still growable after the moves
  EXPECT_EQ(first.view(), "textmore");
}

// With little address space the reservation is small, and a document larger
// than it must move to a larger mapping with every byte intact.
TEST(DocumentBufferDeathTest, GrowsPastASmallReservation) {
  if (testsupport::kUnderAddressSanitizer) GTEST_SKIP() << testsupport::kNoRoomForShadowMemory;
  EXPECT_EXIT(
      {
        // Leaves room for a 256 MiB reservation at most.
        if (!testsupport::capAddressSpace(rlim_t{1} << 30)) std::exit(3);
        // Pieces that tell their place, checked afterwards without a second copy.
        const auto piece = [](size_t i) { return std::to_string(i) + std::string(1000, 'a'); };
        DocumentBuffer buffer;
        size_t count = 0;
        while (buffer.size() < (300u << 20)) buffer.append(piece(count++));
        std::string_view text = buffer.view();
        for (size_t i = 0; i < count; ++i) {
          const std::string expected = piece(i);
          if (text.substr(0, expected.size()) != expected) std::exit(1);
          text.remove_prefix(expected.size());
        }
        std::exit(text.empty() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace output
