/*
 * Checks how applyEnvChange carries the changes a server announces into a Connection, and which
 * error it gives for a malformed record. Records are cut out of captured streams or built by hand
 * from a type byte and a value; both go through applyRecord, which can also collect the warning
 * lines. Each test has a Connection of its own, so a field that no record touched can be compared
 * with its default. The timestamp that starts a warning line is tested separately, under a changed
 * time zone.
 */
#include "sqlserver/wire/envchange.h"

#include <gtest/gtest.h>

#include <regex>

#include "tests/support/hex_fixture.h"
#include "tests/support/tds_bytes.h"

namespace sqlserver {
namespace {

using namespace sqlserver::testing;

// The record applyEnvChange takes: everything after the token's length field.
std::string record(uint8_t type, std::string_view value) { return static_cast<char>(type) + std::string(value); }

// Warning lines are dropped unless the caller passes a string. They are appended to it, so a
// second line would show up in the comparison.
Status applyRecord(std::string_view rec, Connection& conn, std::string* warning = nullptr) {
  return applyEnvChange(rec, conn, [&](std::string_view line) {
    if (warning) *warning += line;
  });
}

// Each record starts 3 bytes after its token, behind the token byte and the two-byte length, and
// the second number is the record's length. The collation token at 0x91 takes 3 + 8 bytes, so the
// language token starts at 0x9c. The fields are compared only after all four records, so a later
// one must not disturb what an earlier one set.
TEST(EnvChange, RealServerLoginRecordsSetDatabaseAndPacketSize) {
  std::string stream = loadHexFixture("real-server/13-login-response-sql2017-tokens.hex");
  Connection conn;
  // Offsets from the capture's walk-through.
  ASSERT_TRUE(applyRecord(std::string_view(stream).substr(0x00 + 3, 27), conn).ok());
  ASSERT_TRUE(applyRecord(std::string_view(stream).substr(0x91 + 3, 8), conn).ok());   // collation
  ASSERT_TRUE(applyRecord(std::string_view(stream).substr(0x9c + 3, 23), conn).ok());  // language
  ASSERT_TRUE(applyRecord(std::string_view(stream).substr(0x166 + 3, 19), conn).ok());
  EXPECT_EQ(conn.database, "master");
  EXPECT_EQ(conn.packetSize, 8000u);
}

TEST(EnvChange, TransactionDescriptorIsSetAndCleared) {
  std::string reply = loadHexFixture("real-server/03-begin-transaction-envchange-sql2008.hex");
  Connection conn;
  // The 8 skips the packet header that this capture still has, the 3 the token and its length. The
  // 11 bytes are the type, a length of 8, the eight descriptor bytes and an empty old value.
  ASSERT_TRUE(applyRecord(std::string_view(reply).substr(8 + 3, 11), conn).ok());
  EXPECT_EQ(conn.transactionDescriptor, (std::array<uint8_t, 8>{1, 0, 0, 0, 0x5a, 0, 0, 0}));
  for (uint8_t type : {9, 10}) {
    // Filled with a non-zero byte first, because a descriptor that was zero already would not show
    // that the record clears it.
    conn.transactionDescriptor.fill(7);
    ASSERT_TRUE(applyRecord(record(type, "\x00\x08" "ABCDEFGH"), conn).ok());
    EXPECT_EQ(conn.transactionDescriptor, (std::array<uint8_t, 8>{})) << int{type};
  }
}

// The routing capture holds a single token, so its record runs to the end of the bytes. The zero
// byte after the partner's name is the length of an empty old value.
TEST(EnvChange, RoutingTargetAndMirroringPartnerAreKept) {
  std::string token = loadHexFixture("real-server/21-envchange-routing-constructed.hex");
  Connection conn;
  ASSERT_TRUE(applyRecord(std::string_view(token).substr(3), conn).ok());
  EXPECT_EQ(conn.routing.server, "testing");
  EXPECT_EQ(conn.routing.port, 12345);
  ASSERT_TRUE(applyRecord(record(13, bVarchar("mirror1") + '\0'), conn).ok());
  EXPECT_EQ(conn.mirroringPartner, "mirror1");
}

// These types are accepted in silence: no warning, unlike the unknown type 99 below, and no change
// to packet size or database.
TEST(EnvChange, TypesWithoutEffectChangeNothing) {
  Connection conn;
  for (uint8_t type : {2, 3, 5, 6, 11, 12, 15, 16, 17, 18, 19}) {
    std::string warning;
    EXPECT_TRUE(applyRecord(record(type, bVarchar("x") + bVarchar("y")), conn, &warning).ok()) << int{type};
    EXPECT_EQ(warning, "") << int{type};
  }
  EXPECT_EQ(conn.packetSize, kDefaultPacketSize);
  EXPECT_EQ(conn.database, "");
}

TEST(EnvChange, UnknownTypeWritesOneDatedWarningLine) {
  Connection conn;
  std::string warning;
  // The stamp counts whole seconds and the clock may tick during the call, so the line may carry
  // the time taken before it or the one taken after it.
  std::string before = localTimestamp();
  ASSERT_TRUE(applyRecord(record(99, "\x01\x02\x03"), conn, &warning).ok());
  std::string after = localTimestamp();
  // The expression must match the whole text, so a second line or a missing newline fails here
  // too.
  EXPECT_TRUE(std::regex_match(warning, std::regex(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d WARN: Unknown ENVCHANGE record detected with type id = 99\n)")))
      << warning;
  std::string stamp = warning.substr(0, before.size());
  EXPECT_TRUE(stamp == before || stamp == after) << stamp;
}

// The time zone belongs to the whole process, so it is put back before the expectations run and
// later tests see the old one.
TEST(EnvChange, LocalTimestampFollowsTheLocalZone) {
  const char* old = getenv("TZ");
  // Copied because setenv may invalidate the pointer that getenv returned.
  std::string saved = old ? old : "";
  // POSIX counts offsets west of UTC as positive, hence the minus. At 20:00 UTC the local time is
  // 10:00 on the next day, so a stamp taken in UTC would differ in its hour.
  setenv("TZ", "<XXX>-14", 1);  // fourteen hours east of UTC
  tzset();
  std::time_t now = std::time(nullptr);
  std::tm expected{};
  time_t shifted = now + 14 * 3600;
  // The expected time comes from UTC arithmetic alone and so does not depend on the zone
  // conversion under test.
  gmtime_r(&shifted, &expected);
  std::string stamp = localTimestamp();
  if (old) setenv("TZ", saved.c_str(), 1); else unsetenv("TZ");
  tzset();
  char want[32];
  strftime(want, sizeof want, "%Y/%m/%d %H:", &expected);
  // The 14 characters reach through the hour and its colon; minutes and seconds may move on
  // between the two clock readings. The full stamp has 19 characters and a space that parts it
  // from the text.
  EXPECT_EQ(stamp.substr(0, 14), want);
  EXPECT_EQ(stamp.size(), 20u);
}

struct BadRecord {
  const char* name;
  std::string record;
  const char* text;
};

class EnvChangeFailure : public ::testing::TestWithParam<BadRecord> {};

// After a failure the packet size, the descriptor and the routing target must still be those of a
// new Connection: a bad value is refused before it is stored.
TEST_P(EnvChangeFailure, FailsWithTheExpectedTextAndLeavesTheConnection) {
  Connection conn;
  EXPECT_EQ(applyRecord(GetParam().record, conn).error(), GetParam().text);
  EXPECT_EQ(conn.packetSize, kDefaultPacketSize);
  EXPECT_EQ(conn.transactionDescriptor, (std::array<uint8_t, 8>{}));
  EXPECT_FALSE(conn.routing.present());
}

// Each case breaks one rule and expects the whole error text. Twenty nines are all digits but too
// large, so they give "value out of range" and not "invalid syntax"; 65537 is one above the upper
// limit. The routing record's length of 5 counts one protocol byte, two for the port and two for
// the name's length.
INSTANTIATE_TEST_SUITE_P(
    Cases, EnvChangeFailure,
    ::testing::Values(
        BadRecord{"PacketSizeNotDecimal", record(4, bVarchar("8k") + bVarchar("4096")),
                  "Invalid TDS stream: Invalid Packet size value returned from server (8k): parsing \"8k\": invalid syntax"},
        BadRecord{"PacketSizeEmpty", record(4, bVarchar("")),
                  "Invalid TDS stream: Invalid Packet size value returned from server (): parsing \"\": invalid syntax"},
        BadRecord{"PacketSizeHuge", record(4, bVarchar("99999999999999999999")),
                  "Invalid TDS stream: Invalid Packet size value returned from server (99999999999999999999): "
                  "parsing \"99999999999999999999\": value out of range"},
        BadRecord{"PacketSizeAboveBuffers", record(4, bVarchar("65537")),
                  "Invalid TDS stream: Invalid Packet size value returned from server (65537): "
                  "larger than the 65536-byte packet buffers"},
        BadRecord{"PacketSizeTiny", record(4, bVarchar("8")),
                  "Invalid TDS stream: Invalid Packet size value returned from server (8): "
                  "smaller than the 512-byte minimum"},
        BadRecord{"CollationNotFiveBytes", record(7, std::string("\x04\x09\x04\xD0\x00", 5)),
                  "Invalid TDS stream: Invalid SQL Collation size value returned from server: 4"},
        BadRecord{"TransactionNotEightBytes", record(8, std::string("\x07" "1234567\x00", 9)),
                  "Invalid TDS stream: invalid size of transaction identifier: 7"},
        BadRecord{"TransactionCutShort", record(8, "\x08" "1234"),
                  "Invalid TDS stream: ENVCHANGE record of type 8 is shorter than its value"},
        BadRecord{"RoutingNotTcp", record(20, u16(5) + '\x01' + u16(1433) + u16(0)),
                  "Invalid TDS stream: Unsupported routing protocol 1, only TCP (0) is supported"},
        BadRecord{"RoutingServerCutShort", record(20, u16(19) + '\0' + u16(1433) + u16(7) + "t\0e\0"),
                  "Invalid TDS stream: ENVCHANGE record of type 20 is shorter than its value"},
        BadRecord{"DatabaseCutShort", record(1, "\x06m\0a\0"),
                  "Invalid TDS stream: ENVCHANGE record of type 1 is shorter than its value"},
        BadRecord{"NoType", "", "Invalid TDS stream: ENVCHANGE record without a type"}),
    [](const auto& info) { return info.param.name; });

// Both limits belong to the accepted range, and a leading plus sign is accepted as part of the
// number.
TEST(EnvChange, PacketSizeBoundsAreAccepted) {
  for (const char* size : {"512", "65536", "+4096"}) {
    Connection conn;
    EXPECT_TRUE(applyRecord(record(4, bVarchar(size)), conn).ok()) << size;
  }
}

}  // namespace
}  // namespace sqlserver
