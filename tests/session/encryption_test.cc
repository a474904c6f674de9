// What each encryption mode asks in PRELOGIN, which answers it accepts, how
// it sets up TLS, and when a failed PRELOGIN exchange points at strict mode.
#include "sqlserver/session/encryption.h"

#include <gtest/gtest.h>

#include "sqlserver/session/prelogin.h"
#include "sqlserver/session/server_settings.h"

namespace sqlserver {
namespace {

// The loops over this array check just the modes listed here, so a mode added to EncryptMode has
// to be added here as well or those tests pass without looking at it.
constexpr EncryptMode kModes[] = {EncryptMode::Default, EncryptMode::Require, EncryptMode::Verify,
                                  EncryptMode::Strict};

// The empty text counts as a valid setting and means the default, which is why the table holds
// four rows for three named modes.
TEST(Encryption, SettingTakesTheThreeModesOrNothing) {
  const struct {
    const char* text;
    EncryptMode mode;
  } good[] = {{"", EncryptMode::Default},
              {"require", EncryptMode::Require},
              {"verify", EncryptMode::Verify},
              {"strict", EncryptMode::Strict}};
  for (const auto& c : good) {
    auto mode = parseEncryptMode(c.text);
    ASSERT_TRUE(mode.ok()) << c.text;
    EXPECT_EQ(*mode, c.mode) << c.text;
  }
  // Matching is exact: a capital letter is enough to be refused, and so is the trailing blank in
  // "require ". Common yes/no words are refused too, rather than mapped to some mode.
  for (const char* bad : {"Require", "true", "yes", "off", "mandatory", "require "}) {
    auto mode = parseEncryptMode(bad);
    ASSERT_FALSE(mode.ok()) << bad;
    // The refused text is quoted back unchanged, so a stray blank shows up between the quotes.
    EXPECT_EQ(mode.error(), "Invalid encrypt setting '" + std::string(bad) +
                                "': it takes require, verify or strict, or nothing for the default");
  }
}

TEST(Encryption, SettingsAreTrimmedAndTheDefaultNeedsNoKey) {
  auto plain = interpretSettings({{"server", "db1"}});
  ASSERT_TRUE(plain.ok());
  EXPECT_EQ(plain->encrypt, EncryptMode::Default);
  EXPECT_EQ(plain->trustFile, "");
  // Blanks stand before and after "verify" and after the path. The parser itself refuses "require
  // " with its blank, so the trimming has to happen before the mode is parsed.
  auto asked = interpretSettings({{"server", "db1"}, {"encrypt", " verify "}, {"ca file", "/etc/db-ca.pem "}});
  ASSERT_TRUE(asked.ok()) << asked.error();
  EXPECT_EQ(asked->encrypt, EncryptMode::Verify);
  EXPECT_EQ(asked->trustFile, "/etc/db-ca.pem");
  EXPECT_FALSE(interpretSettings({{"encrypt", "on"}}).ok());
}

TEST(Encryption, PreloginAsksOffByDefaultAndOnOtherwise) {
  for (EncryptMode mode : kModes) {
    const std::string request = buildPrelogin("", preloginEncryptionRequest(mode));
    // The ENCRYPTION option's one byte sits at offset 0x20.
    const uint8_t sent = static_cast<uint8_t>(request[0x20]);
    EXPECT_EQ(sent, mode == EncryptMode::Default ? kEncryptOff : kEncryptOn) << static_cast<int>(mode);
    // Asking for encryption changes one byte in place. The length must stay that of the plain
    // request, or the offsets in the option table would no longer fit.
    EXPECT_EQ(request.size(), buildPrelogin("").size());
  }
  // Leaving out the second argument of buildPrelogin has to mean the same as the default mode,
  // byte for byte.
  EXPECT_EQ(buildPrelogin("", preloginEncryptionRequest(EncryptMode::Default)), buildPrelogin(""));
}

// Both modes accept only the two answers that encrypt the whole session. ENCRYPT_OFF is refused
// although the server did answer, and so are values without a name, which the error gives in
// decimal: 0x80 becomes "encryption value 128".
TEST(Encryption, RequireAndVerifyRefuseEveryAnswerThatLeavesTrafficInTheClear) {
  const struct {
    uint8_t answer;
    const char* name;
  } answers[] = {{kEncryptOff, "ENCRYPT_OFF"},
                 {kEncryptNotSupported, "ENCRYPT_NOT_SUP"},
                 {0x04, "encryption value 4"},
                 {0x80, "encryption value 128"}};
  for (EncryptMode mode : {EncryptMode::Require, EncryptMode::Verify}) {
    EXPECT_TRUE(checkServerEncryption(mode, kEncryptOn).ok());
    EXPECT_TRUE(checkServerEncryption(mode, kEncryptRequired).ok());
    for (const auto& a : answers) {
      Status s = checkServerEncryption(mode, a.answer);
      ASSERT_FALSE(s.ok()) << a.name;
      EXPECT_EQ(s.error(), std::string("TLS Handshake failed: the server refused encryption (its PRELOGIN answer was ") +
                               a.name + ", not ENCRYPT_ON or ENCRYPT_REQ); the login was not sent");
    }
  }
  // The default takes any answer, as it always did; strict is already inside TLS.
  for (EncryptMode mode : {EncryptMode::Default, EncryptMode::Strict}) {
    // The counter is an int because a uint8_t would wrap from 255 to 0, stay below 256 and never
    // end the loop.
    for (int answer = 0; answer < 256; ++answer)
      EXPECT_TRUE(checkServerEncryption(mode, static_cast<uint8_t>(answer)).ok()) << answer;
  }
}

// The same trust file is passed for each mode, so the test also shows where it is dropped: Default
// and Require do not verify, and their policy must come back with an empty path. ALPN "tds/8.0"
// and TLS 1.3 go together and belong to Strict alone.
TEST(Encryption, OnlyVerifyAndStrictCheckTheCertificateAndOnlyStrictLeavesTheTds7Limits) {
  for (EncryptMode mode : kModes) {
    const TlsPolicy policy = tlsPolicyFor(mode, "/etc/db-ca.pem");
    const bool verifies = mode == EncryptMode::Verify || mode == EncryptMode::Strict;
    EXPECT_EQ(policy.verify, verifies);
    EXPECT_EQ(policy.trustFile, verifies ? "/etc/db-ca.pem" : "");
    EXPECT_EQ(policy.alpn, mode == EncryptMode::Strict ? "tds/8.0" : "");
    EXPECT_EQ(policy.allowTls13, mode == EncryptMode::Strict);
  }
}

// The hint is chosen from the bytes received so far and the kind of failure. It comes back empty
// when neither points at a strict server, so it can be appended to an error text as it is.
TEST(Encryption, AFailedPreloginPointsAtStrictModeWhenTheServerSpokeTlsOrHungUpOnEncryption) {
  const std::string tlsHint =
      " (the server answered with TLS: it expects strict encryption, TDS 8.0, where TLS comes first; "
      "TDSJSON_ENCRYPT=strict connects to it)";
  const std::string hangUpHint =
      " (the server closed the connection without answering PRELOGIN, as a server that expects strict "
      "encryption, TDS 8.0, does; TDSJSON_ENCRYPT=strict connects to it)";
  // A TLS record starts with its type, 0x15 for an alert or 0x16 for a handshake, followed by the
  // major version 3. Both samples have to be recognised from these leading bytes.
  const std::string alert("\x15\x03\x03\x00\x02\x02\x46", 7);
  const std::string hello("\x16\x03\x01\x00\x05", 5);
  const std::string helloAsPacketType("\x16", 1);  // read whole as a packet of type 0x16
  const std::string tds("\x04\x01\x00\x08", 4);
  // Here the second byte is 0x01 instead of 0x03, which rules TLS out. A lone 0x16 still counts as
  // TLS, because there is no second byte to contradict it.
  const std::string notTls("\x16\x01", 2);
  const std::string nothing;
  for (EncryptMode mode : {EncryptMode::Default, EncryptMode::Require, EncryptMode::Verify}) {
    EXPECT_EQ(strictServerHint(mode, alert, FailureKind::Other), tlsHint);
    EXPECT_EQ(strictServerHint(mode, hello, FailureKind::Other), tlsHint);
    EXPECT_EQ(strictServerHint(mode, helloAsPacketType, FailureKind::Other), tlsHint);
    EXPECT_EQ(strictServerHint(mode, tds, FailureKind::Other), "");
    EXPECT_EQ(strictServerHint(mode, notTls, FailureKind::Other), "");
    EXPECT_EQ(strictServerHint(mode, std::string("\x04", 1), FailureKind::Other), "");
  }
  // The default's "EOF" stays as it was.
  EXPECT_EQ(strictServerHint(EncryptMode::Default, nothing, FailureKind::EndOfStream), "");
  // The hang-up hint needs three things together: a mode that asked for encryption, no bytes at
  // all, and an end of stream. With FailureKind::Other the same empty input gives no hint.
  EXPECT_EQ(strictServerHint(EncryptMode::Require, nothing, FailureKind::EndOfStream), hangUpHint);
  EXPECT_EQ(strictServerHint(EncryptMode::Verify, nothing, FailureKind::EndOfStream), hangUpHint);
  EXPECT_EQ(strictServerHint(EncryptMode::Require, nothing, FailureKind::Other), "");
  // In strict mode the advice to switch to strict would be pointless, so even a clear TLS alert
  // adds nothing.
  EXPECT_EQ(strictServerHint(EncryptMode::Strict, alert, FailureKind::Other), "");
}

}  // namespace
}  // namespace sqlserver
