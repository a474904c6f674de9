// Values the client reads only to drop them must not be collected: their size
// is the server's to choose, so memory would grow with whatever it sends.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "sqlserver/session/tds_query_result.h"
#include "tests/support/borrowed_transport.h"
#include "tests/support/tds_bytes.h"
#include "tests/support/tds_packets.h"

// GCC sees the replaced operators inlined at each call and takes malloc and
// free for a mismatch with new and delete; they are this program's own pair.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace {
// This test program's allocations are watched: the largest single request
// made while `watching` is set.
std::atomic<bool> watching{false};
std::atomic<size_t> largestAllocation{0};
}  // namespace

void* operator new(std::size_t size) {
  if (watching.load(std::memory_order_relaxed) && size > largestAllocation.load(std::memory_order_relaxed)) {
    largestAllocation.store(size, std::memory_order_relaxed);
  }
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace sqlserver {
namespace {

using namespace sqlserver::testing;

// Far beyond the read buffers (64 KiB each), small enough to build in a test.
constexpr size_t kHugeValue = size_t{8} << 20;
// What reading may allocate at once: no more than one packet's worth.
constexpr size_t kAllocationBound = kMaxPacketSize;

const std::string kCollation("\x09\x04\xD0\x00\x34", 5);

// A partial-length value of kHugeValue bytes in chunks of 8000 bytes.
std::string hugePlp() {
  std::string out = u64(kHugeValue);
  const std::string chunk(8000, 'A');
  for (size_t left = kHugeValue; left > 0;) {
    size_t part = std::min(left, chunk.size());
    out += u32(static_cast<uint32_t>(part)) + chunk.substr(0, part);
    left -= part;
  }
  return out + u32(0);
}

std::string intColumn(std::string_view name) { return "\x81" + u16(1) + u32(0) + u16(0) + "\x38" + bVarchar(name); }
std::string intRow(uint32_t v) { return "\xD1" + u32(v); }
// nvarchar(max) and image: one column of each kind that may be huge.
std::string nvarcharMaxColumn() { return "\x81" + u16(1) + u32(0) + u16(0) + "\xE7" + u16(0xFFFF) + kCollation + bVarchar("big"); }
std::string imageColumn() { return "\x81" + u16(1) + u32(0) + u16(0) + "\x22" + u32(0x7FFFFFFF) + std::string(1, '\0') + bVarchar("img"); }
std::string imageRow(size_t size) {
  return "\xD1" + std::string("\x10") + std::string(16, 'p') + std::string(8, 't') + u32(static_cast<uint32_t>(size)) +
         std::string(size, 'I');
}

constexpr uint16_t kMore = 0x0001;
constexpr uint16_t kAttn = 0x0020;

struct Query {
  explicit Query(std::string input) : stream(std::move(input)) {
    slot = std::make_unique<Connection>();
    slot->transport = std::make_unique<BorrowedTransport>(stream);
    result = std::make_unique<TdsQueryResult>(slot, [](std::string_view) {});
  }
  FakeTransport stream;
  std::unique_ptr<Connection> slot;
  std::unique_ptr<TdsQueryResult> result;
};

class Watch {
 public:
  Watch() {
    largestAllocation = 0;
    watching = true;
  }
  ~Watch() { watching = false; }
  size_t largest() const { return largestAllocation; }
};

TEST(DroppedValues, ReturnValueBeforeTheFirstResultSetIsSteppedOver) {
  // RETURNVALUE: ordinal, name "@p", status, user type, flags, nvarchar(max), value.
  std::string returnValue = "\xAC" + u16(1) + bVarchar("@p") + "\x01" + u32(0) + u16(0) + "\xE7" + u16(0xFFFF) +
                            kCollation + hugePlp();
  Query q(reply(returnValue + done(kMore) + intColumn("a") + intRow(7) + done(0)));
  Watch watch;
  Status read = q.result->readToFirstResultSet();
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_LE(watch.largest(), kAllocationBound);
  EXPECT_EQ(q.result->columnNames().value(), std::vector<std::string>{"a"});
  EXPECT_TRUE(q.result->nextRow());
}

TEST(DroppedValues, HugeValueInASecondResultSetIsSteppedOverWhenClosing) {
  Query q(reply(intColumn("a") + intRow(1) + done(kMore) + nvarcharMaxColumn() + "\xD1" + hugePlp() + done(0)) +
          reply(done(kAttn)));
  ASSERT_TRUE(q.result->readToFirstResultSet().ok());
  ASSERT_TRUE(q.result->nextRow());
  ASSERT_FALSE(q.result->nextRow());
  Watch watch;
  q.result->closeResult();
  EXPECT_LE(watch.largest(), kAllocationBound);
  EXPECT_EQ(q.stream.pos, q.stream.input.size());  // drained to the acknowledgement
  EXPECT_NE(q.slot->transport, nullptr);
}

TEST(DroppedValues, RowsAfterAttentionAreSteppedOver) {
  Query q(reply(imageColumn() + imageRow(3) + imageRow(kHugeValue) + done(0)) + reply(done(kAttn)));
  ASSERT_TRUE(q.result->readToFirstResultSet().ok());
  ASSERT_TRUE(q.result->nextRow());
  Watch watch;
  q.result->closeResult();
  EXPECT_LE(watch.largest(), kAllocationBound);
  EXPECT_EQ(q.stream.pos, q.stream.input.size());
}

}  // namespace
}  // namespace sqlserver
