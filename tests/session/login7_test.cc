#include "sqlserver/session/login7.h"

#include <gtest/gtest.h>

#include "tests/support/hex_fixture.h"

namespace sqlserver {
namespace {

std::string hex(std::string_view bytes) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : bytes) {
    if (!out.empty()) out += ' ';
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

uint16_t u16At(const std::string& s, size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(s[at]) | static_cast<uint8_t>(s[at + 1]) << 8);
}

TEST(Login7, SqlServerLoginMatchesTheHandBuiltRecord) {
  Login7Request r;
  r.hostName = "ws";
  r.userName = "sa";
  r.password = "ab";
  r.serverName = "localhost";
  r.database = "db";
  auto record = buildLogin7(r);
  ASSERT_TRUE(record.ok()) << record.error();
  const std::string expected =
      // Length 142, TDS 7.4, packet size 4096, ClientProgVer, ClientPID, ConnectionID
      "8E 00 00 00 04 00 00 74 00 10 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "
      // OptionFlags1, OptionFlags2 = fODBC, TypeFlags, OptionFlags3, ClientTimeZone, ClientLCID
      "00 02 00 00 00 00 00 00 00 00 00 00 "
      // HostName, UserName, Password, AppName, ServerName (offset, length in code units)
      "5E 00 02 00 62 00 02 00 66 00 02 00 6A 00 07 00 78 00 09 00 "
      // Extension 0/0, CltIntName, Language, Database
      "00 00 00 00 8A 00 00 00 8A 00 00 00 8A 00 02 00 "
      // ClientID, SSPI, AtchDBFile, ChangePassword, cbSSPILong
      "00 00 00 00 00 00 8E 00 00 00 8E 00 00 00 8E 00 00 00 00 00 00 00 "
      // "ws", "sa", obfuscated "ab", "tdsjson", "localhost", "db"
      "77 00 73 00 73 00 61 00 B3 A5 83 A5 "
      "74 00 64 00 73 00 6A 00 73 00 6F 00 6E 00 "
      "6C 00 6F 00 63 00 61 00 6C 00 68 00 6F 00 73 00 74 00 64 00 62 00";
  EXPECT_EQ(hex(*record), expected);
}

TEST(Login7, FieldLayoutMatchesTheMsTdsExample) {
  // The MS-TDS LOGIN7 example (osql, user sa, empty password): the same texts
  // must land at the same offsets with the same lengths.
  const std::string example = testing::loadHexFixture("real-server/31-mstds-4.2-login7-tds72.hex").substr(8);
  Login7Request r;
  r.hostName = "skostov1";
  r.userName = "sa";
  r.appName = "OSQL-32";
  auto record = buildLogin7(r);
  ASSERT_TRUE(record.ok());
  EXPECT_EQ(hex(record->substr(36, 20)), hex(example.substr(36, 20)));  // five offset/length slots
  EXPECT_EQ(hex(record->substr(94, 34)), hex(example.substr(94, 34)));  // their texts
}

TEST(Login7, WindowsLoginCarriesSspiAndIntegratedSecurity) {
  Login7Request r;
  r.hostName = "ws";
  r.integratedSecurity = true;
  r.sspi = std::string("NTLMSSP\0\1\0\0\0", 12);
  auto record = buildLogin7(r);
  ASSERT_TRUE(record.ok());
  EXPECT_EQ(static_cast<uint8_t>((*record)[25]), 0x82);
  EXPECT_EQ(u16At(*record, 42), 0);  // UserName length
  EXPECT_EQ(u16At(*record, 46), 0);  // Password length
  const uint16_t sspiOffset = u16At(*record, 78);
  EXPECT_EQ(u16At(*record, 80), 12);
  EXPECT_EQ(record->substr(sspiOffset, 12), r.sspi);
  EXPECT_EQ(record->size(), sspiOffset + 12u);
}

TEST(Login7, PasswordNeverAppearsInTheClear) {
  Login7Request r;
  r.userName = "sa";
  r.password = "Secret";
  auto record = buildLogin7(r);
  ASSERT_TRUE(record.ok());
  EXPECT_EQ(record->find("S\0e\0c\0r\0e\0t\0"), std::string::npos);
  const uint16_t offset = u16At(*record, 44);
  ASSERT_EQ(u16At(*record, 46), 6);
  // Undo the obfuscation: XOR 0xA5, then swap the halves back.
  std::string clear;
  for (size_t i = 0; i < 12; i += 2) {
    const auto b = static_cast<uint8_t>((*record)[offset + i] ^ 0xA5);
    clear += static_cast<char>(static_cast<uint8_t>((b << 4) | (b >> 4)));
  }
  EXPECT_EQ(clear, "Secret");
}

TEST(Login7, RefusesFieldsTooLongForTheRecord) {
  Login7Request r;
  r.database = std::string(70000, 'd');
  auto record = buildLogin7(r);
  ASSERT_FALSE(record.ok());
  EXPECT_EQ(record.error(), "LOGIN7 record too long");
}

}  // namespace
}  // namespace sqlserver
