/*
 * Checks the PRELOGIN request byte for byte and the reading of the server's ENCRYPTION answer.
 * buildPrelogin writes a table of options, each with an offset and a length, followed by the data
 * they point to. readPreloginEncryption walks such a table in the answer and returns one byte of
 * that data. Both work on the payload alone, so recordings of whole packets lose their 8-byte
 * header first.
 */
#include "sqlserver/session/prelogin.h"

#include <gtest/gtest.h>

#include "tests/support/hex_fixture.h"

namespace sqlserver {
namespace {

// Builds the string byte by byte, so zero bytes are kept; a plain string literal would end at the
// first one.
std::string bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out += static_cast<char>(v);
  return out;
}

TEST(Prelogin, RequestOffersNoEncryptionAndNoMars) {
  // Each table entry takes 5 bytes: option, offset and length, the last two high byte first. Five
  // entries and the 0xFF terminator make 26 bytes, so the data starts at 0x1A, and each offset is
  // the previous one plus its length: 0x1A + 6 = 0x20, then 0x21, 0x22 and 0x26.
  EXPECT_EQ(buildPrelogin(""),
            bytes({0x00, 0x00, 0x1A, 0x00, 0x06,  // VERSION at 26, 6 bytes
                   0x01, 0x00, 0x20, 0x00, 0x01,  // ENCRYPTION
                   0x02, 0x00, 0x21, 0x00, 0x01,  // INSTOPT: the terminating zero alone
                   0x03, 0x00, 0x22, 0x00, 0x04,  // THREADID
                   0x04, 0x00, 0x26, 0x00, 0x01,  // MARS
                   0xFF, 0, 0, 0, 0, 0, 0, 0x00, 0x00, 0, 0, 0, 0, 0x00}));
}

TEST(Prelogin, RequestCarriesTheInstanceName) {
  const std::string request = buildPrelogin("SQLEXPRESS");
  // The length is 0x0B because the 10 letters are followed by a terminating zero. That moves
  // THREADID to 0x21 + 0x0B = 0x2C, MARS to 0x30, and the end of the request to 0x31.
  EXPECT_EQ(request.substr(10, 5), bytes({0x02, 0x00, 0x21, 0x00, 0x0B}));
  EXPECT_EQ(request.substr(15, 5), bytes({0x03, 0x00, 0x2C, 0x00, 0x04}));
  EXPECT_EQ(request.substr(0x21, 11), std::string("SQLEXPRESS\0", 11));
  EXPECT_EQ(request.size(), 0x31u);
}

TEST(Prelogin, RequestHasTheShapeOfTheMsTdsExample) {
  // Same options, same order, same offsets; only the values differ.
  const std::string example = testing::loadHexFixture("real-server/30-mstds-4.1-prelogin-request.hex").substr(8);
  const std::string request = buildPrelogin("");
  ASSERT_EQ(request.size(), example.size());
  // 26 bytes are the whole option table with its terminator; the data behind it may differ.
  EXPECT_EQ(request.substr(0, 26), example.substr(0, 26));
}

TEST(Prelogin, ReadsEncryptionFromRealServerAnswers) {
  auto sql2008 = readPreloginEncryption(testing::loadHexFixture("real-server/01-prelogin-response-sql2008.hex").substr(8));
  ASSERT_TRUE(sql2008.ok()) << sql2008.error();
  EXPECT_EQ(*sql2008, kEncryptNotSupported);
  auto sql2017 = readPreloginEncryption(testing::loadHexFixture("real-server/12-prelogin-response-sql2017-payload.hex"));
  ASSERT_TRUE(sql2017.ok()) << sql2017.error();
  EXPECT_EQ(*sql2017, kEncryptNotSupported);
}

TEST(Prelogin, MalformedAnswersFailWithTheirTexts) {
  struct Case {
    const char* what;
    std::string answer;
    const char* text;
  };
  // Offsets count from the start of the answer. In "data past the end" 2 bytes at offset 6 would
  // end at 8, but the answer has 7. An offset outside the message is refused even when the length
  // is 0. In "empty ENCRYPTION" offset 6 with length 0 just fits the 6 bytes, so it passes the
  // range check and fails for having no value to read.
  const Case cases[] = {
      {"no ENCRYPTION option", bytes({0x00, 0x00, 0x06, 0x00, 0x01, 0xFF, 0x09}), "Encrypt negotiation failed"},
      {"empty table", bytes({0xFF}), "Encrypt negotiation failed"},
      {"empty answer", "", "Invalid PRELOGIN response: option table has no terminator"},
      {"no terminator", bytes({0x01, 0x00, 0x04, 0x00, 0x01}),
       "Invalid PRELOGIN response: option table has no terminator"},
      {"entry cut short", bytes({0x01, 0x00, 0x05}), "Invalid PRELOGIN response: option table has no terminator"},
      {"data past the end", bytes({0x01, 0x00, 0x06, 0x00, 0x02, 0xFF, 0x02}),
       "Invalid PRELOGIN response: option 1 lies outside the message"},
      {"offset past the end", bytes({0x00, 0xFF, 0xFF, 0x00, 0x00, 0xFF}),
       "Invalid PRELOGIN response: option 0 lies outside the message"},
      {"empty ENCRYPTION", bytes({0x01, 0x00, 0x06, 0x00, 0x00, 0xFF}),
       "Invalid PRELOGIN response: empty ENCRYPTION option"},
  };
  for (const Case& c : cases) {
    auto r = readPreloginEncryption(c.answer);
    ASSERT_FALSE(r.ok()) << c.what;
    EXPECT_EQ(r.error(), c.text) << c.what;
  }
}

}  // namespace
}  // namespace sqlserver
