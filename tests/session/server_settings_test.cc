/*
 * Feeds connection settings to interpretSettings and compares the resulting fields or error texts.
 * Cases meant to succeed go through interpret(), while the rejected ports call interpretSettings
 * directly because they need the failure itself. A case names just the settings it is about, so
 * the ones left out must not make it fail.
 */
#include "sqlserver/session/server_settings.h"

#include <gtest/gtest.h>

namespace sqlserver {
namespace {

// Records a failure and returns default settings, so the caller's checks go on without reading a
// missing value.
ServerSettings interpret(ConnectionSettings s) {
  auto r = interpretSettings(s);
  EXPECT_TRUE(r.ok()) << r.error();
  return r.ok() ? *r : ServerSettings{};
}

TEST(ServerSettings, SplitsServerAndAppliesTheLocalhostRule) {
  struct Case {
    const char* server;
    const char* host;
    const char* instance;
  };
  // Only the first backslash divides host from instance, so db1\a\b gives instance a\b. The
  // localhost rule sees the host part alone: \inst has an empty one and becomes localhost.
  const Case cases[] = {
      {"db1", "db1", ""},
      {" db1 ", "db1", ""},
      {"", "localhost", ""},
      {".", "localhost", ""},
      {"(LOCAL)", "localhost", ""},
      {"(local)", "localhost", ""},
      {"(Local)\\inst", "localhost", "inst"},
      {".\\SQLEXPRESS", "localhost", "SQLEXPRESS"},
      {"db1\\a\\b", "db1", "a\\b"},
      {"\\inst", "localhost", "inst"},
  };
  for (const Case& c : cases) {
    ServerSettings s = interpret({{"server", c.server}, {"port", "1433"}});
    EXPECT_EQ(s.host, c.host) << c.server;
    EXPECT_EQ(s.instance, c.instance) << c.server;
  }
}

TEST(ServerSettings, ReadsPortsAndTheDefault) {
  // Port 0 gives the same 1433 as a missing port.
  EXPECT_EQ(interpret({{"port", "0"}}).dialPort(), 1433);
  EXPECT_EQ(interpret({{"port", " 4000 "}}).dialPort(), 4000);
  EXPECT_EQ(interpret({{"port", "65535"}}).dialPort(), 65535);
  EXPECT_EQ(interpret({}).dialPort(), 1433);
}

TEST(ServerSettings, RejectsBadPortsWithTheirReasons) {
  struct Case {
    const char* port;
    const char* text;
  };
  // 70000x is out of range because its digits pass 65535 before the x is reached; 12x is still in
  // range there, so the x makes it bad syntax. An empty port is an error, unlike a missing one.
  // The last row shows the port quoted raw first, then escaped.
  const Case cases[] = {
      {"-1", "Invalid tcp port '-1': strconv.ParseUint: parsing \"-1\": invalid syntax"},
      {"70000", "Invalid tcp port '70000': strconv.ParseUint: parsing \"70000\": value out of range"},
      {"65536", "Invalid tcp port '65536': strconv.ParseUint: parsing \"65536\": value out of range"},
      {"99999999999999999999999",
       "Invalid tcp port '99999999999999999999999': strconv.ParseUint: parsing \"99999999999999999999999\": "
       "value out of range"},
      {"70000x", "Invalid tcp port '70000x': strconv.ParseUint: parsing \"70000x\": value out of range"},
      {"12x", "Invalid tcp port '12x': strconv.ParseUint: parsing \"12x\": invalid syntax"},
      {"+5", "Invalid tcp port '+5': strconv.ParseUint: parsing \"+5\": invalid syntax"},
      {"", "Invalid tcp port '': strconv.ParseUint: parsing \"\": invalid syntax"},
      {"1\"\x01", "Invalid tcp port '1\"\x01': strconv.ParseUint: parsing \"1\\\"\\x01\": invalid syntax"},
  };
  for (const Case& c : cases) {
    auto r = interpretSettings({{"server", "db1"}, {"port", c.port}});
    ASSERT_FALSE(r.ok()) << c.port;
    EXPECT_EQ(r.error(), c.text);
  }
}

TEST(ServerSettings, TrimsWhiteSpaceInTheUnicodeSenseAndKeepsBrokenBytes) {
  struct Case {
    std::string given, used;
  };
  const Case cases[] = {
      {"\t x \r\n", "x"},
      {"\xc2\xa0x\xe3\x80\x80", "x"},              // no-break space, ideographic space
      {"\xe2\x80\xa8" "a b\xc2\x85", "a b"},           // line separator, next line
      {"\xe2\x80\x8bx", "\xe2\x80\x8bx"},          // zero-width space is no white space
      {" \xff x\xc2 ", "\xff x\xc2"},                // broken bytes stay
      {" \xc2\xa0 ", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(interpret({{"password", c.given}}).password, c.used) << c.given;
  }
}

TEST(ServerSettings, ChoosesTheKindOfLogin) {
  ServerSettings sql = interpret({{"user id", " sa "}, {"password", "  secret pw  "}, {"database", " db "}});
  EXPECT_FALSE(sql.windowsAuth);
  EXPECT_EQ(sql.user, "sa");
  EXPECT_EQ(sql.password, "secret pw");
  EXPECT_EQ(sql.database, "db");

  // The first backslash in the user id selects Windows login and ends the domain; later ones stay
  // in the user name.
  ServerSettings windows = interpret({{"user id", "CORP\\alice\\x"}});
  EXPECT_TRUE(windows.windowsAuth);
  EXPECT_EQ(windows.domain, "CORP");
  EXPECT_EQ(windows.user, "alice\\x");
}

}  // namespace
}  // namespace sqlserver
