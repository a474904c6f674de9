// TDSJSON_ENCRYPT and TDSJSON_CA_FILE: the values taken, the ones refused
// before any connection, and the settings they become.
#include "cmd/encryption_source.h"

#include <gtest/gtest.h>

#include "cmd/settings_from_options.h"

namespace cmd {
namespace {

TEST(EncryptionSource, UnsetOrEmptyLeavesTheSettingsAsTheyAlwaysWere) {
  // A null pointer stands for an unset variable, "" for one set to nothing. The cast gives both
  // elements one type, without which the list's type could not be deduced.
  for (const char* encrypt : {static_cast<const char*>(nullptr), ""}) {
    CommandLineOptions options = defaultOptions();
    options.host = "db1";
    ASSERT_TRUE(chooseEncryption(options, encrypt, nullptr).ok());
    // Runs on the same options as the call above, so neither an unset nor an empty CA file may
    // leave a trace in the settings.
    ASSERT_TRUE(chooseEncryption(options, encrypt, "").ok());
    const sqlserver::ConnectionSettings settings = buildConnectionSettings(options);
    EXPECT_EQ(settings.size(), 4u);  // server, user id, password, port
    EXPECT_EQ(settings.count("encrypt"), 0u);
    EXPECT_EQ(settings.count("ca file"), 0u);
  }
}

TEST(EncryptionSource, TheModesAndTheCaFileBecomeSettings) {
  // require appears only without a CA file, since that pair is refused; verify works with or
  // without one.
  const struct {
    const char* encrypt;
    const char* caFile;
  } cases[] = {{"require", nullptr}, {"verify", nullptr}, {"verify", "/etc/db-ca.pem"}, {"strict", "ca.pem"}};
  for (const auto& c : cases) {
    CommandLineOptions options = defaultOptions();
    ASSERT_TRUE(chooseEncryption(options, c.encrypt, c.caFile).ok()) << c.encrypt;
    const sqlserver::ConnectionSettings settings = buildConnectionSettings(options);
    EXPECT_EQ(settings.at("encrypt"), c.encrypt);
    // A null caFile has no text to compare, so the key itself must be absent.
    if (c.caFile != nullptr)
      EXPECT_EQ(settings.at("ca file"), c.caFile);
    else
      EXPECT_EQ(settings.count("ca file"), 0u);
  }
}

// Modes match exactly: a capital letter or a leading blank is enough to be refused, and the
// message quotes the value so that the blank can be seen.
TEST(EncryptionSource, OtherValuesAndACaFileNobodyChecksAreRefusedByName) {
  const struct {
    const char* encrypt;
    const char* caFile;
    const char* text;
  } cases[] = {
      {"yes", nullptr, "TDSJSON_ENCRYPT is 'yes': it takes require, verify or strict, or unset or empty for the default"},
      {"Strict", nullptr,
       "TDSJSON_ENCRYPT is 'Strict': it takes require, verify or strict, or unset or empty for the default"},
      {" require", nullptr,
       "TDSJSON_ENCRYPT is ' require': it takes require, verify or strict, or unset or empty for the default"},
      {nullptr, "ca.pem",
       "TDSJSON_CA_FILE names trusted certificates, but TDSJSON_ENCRYPT is unset: only verify and strict check "
       "the server's certificate"},
      {"require", "ca.pem",
       "TDSJSON_CA_FILE names trusted certificates, but TDSJSON_ENCRYPT is 'require': only verify and strict "
       "check the server's certificate"},
  };
  for (const auto& c : cases) {
    CommandLineOptions options = defaultOptions();
    sqlserver::Status s = chooseEncryption(options, c.encrypt, c.caFile);
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error(), c.text);
    // A refusal stores nothing: with require and ca.pem, even the mode that is valid by itself
    // does not reach the options.
    EXPECT_EQ(options.encrypt, "");
    EXPECT_EQ(options.caFile, "");
  }
}

}  // namespace
}  // namespace cmd
