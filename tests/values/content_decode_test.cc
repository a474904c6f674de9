// The time types' content rule against the byte-at-a-time reads it had
// before it read the time and the days as words: random values of every
// size and scale, datetime2, datetimeoffset and time, must give the same
// instant or the same refusal.
#include "sqlserver/values/content_decode.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

namespace {

using sqlserver::Content;
using sqlserver::DateClock;

// The former reading, kept as the reference.
bool referenceTimeAndDays(const uint8_t* p, size_t timeBytes, bool withDays, uint8_t scale, DateClock& out) {
  if (timeBytes < 3 || timeBytes > 5 || scale > 7) return false;
  uint64_t units = timeBytes == 3 ? (p[0] | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16)
                                  : sqlserver::loadLittleEndian<uint32_t>(p);
  if (timeBytes == 5) units |= uint64_t{p[4]} << 32;
  int64_t days = 0;
  if (withDays) {
    const uint8_t* d = p + timeBytes;
    days = d[0] | uint32_t{d[1]} << 8 | uint32_t{d[2]} << 16;
  }
  const uint64_t perSecond = sqlserver::content::kPow10[scale];
  const uint64_t seconds = units / perSecond;
  out = sqlserver::content::dayAndClock(
      days, seconds, static_cast<uint32_t>((units - seconds * perSecond) * sqlserver::content::kPow10[9 - scale]));
  return true;
}

bool referenceDateClock(Content content, const uint8_t* p, size_t n, uint8_t scale, DateClock& out) {
  switch (content) {
    case Content::Time: return referenceTimeAndDays(p, n, false, scale, out);
    case Content::DateTime2: return n >= 3 && referenceTimeAndDays(p, n - 3, true, scale, out);
    default: {
      if (n < 5 || !referenceTimeAndDays(p, n - 5, true, scale, out)) return false;
      const auto minutes = sqlserver::loadLittleEndian<int16_t>(p + n - 2);
      if (minutes < -sqlserver::kMaxOffsetMinutes || minutes > sqlserver::kMaxOffsetMinutes) return false;
      out.offsetMinutes = minutes;
      return true;
    }
  }
}

bool same(const DateClock& a, const DateClock& b) {
  return a.days == b.days && a.seconds == b.seconds && a.nanoseconds == b.nanoseconds &&
         a.offsetMinutes == b.offsetMinutes;
}

TEST(TimeContent, WordReadsMatchTheByteReadsForRandomValues) {
  std::mt19937_64 random(25);
  for (const Content content : {Content::Time, Content::DateTime2, Content::DateTimeOffset}) {
    for (size_t n = 0; n <= 12; ++n) {
      for (int round = 0; round < 20000; ++round) {
        // Exactly n bytes, so that a read past the value shows under the
        // sanitizers; small offsets often, so that they are in range.
        std::vector<uint8_t> value(n);
        for (uint8_t& byte : value) byte = static_cast<uint8_t>(random());
        if (n >= 2 && round % 2 == 0) {
          value[n - 2] = static_cast<uint8_t>(random() % 3);
          value[n - 1] = 0;
        }
        const auto scale = static_cast<uint8_t>(random() % 9);
        DateClock expected;
        DateClock got;
        const bool wanted = referenceDateClock(content, value.data(), n, scale, expected);
        const bool read = sqlserver::content::dateClockOf(content, value.data(), n, scale, got);
        ASSERT_EQ(read, wanted) << static_cast<int>(content) << " of " << n << " bytes, scale " << int{scale};
        if (read) {
          ASSERT_TRUE(same(got, expected)) << static_cast<int>(content) << " of " << n << " bytes, scale "
                                           << int{scale};
        }
      }
    }
  }
}

}  // namespace
