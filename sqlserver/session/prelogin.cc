/*
 * Builds the client's PRELOGIN message and picks the encryption byte out of the server's answer.
 * Both directions use the same layout: a table of five-byte entries (token, big-endian offset,
 * big-endian length) closed by a one-byte terminator, with the option values found through offsets
 * counted from the start of the message.
 */
#include "sqlserver/session/prelogin.h"

namespace sqlserver {
namespace {

constexpr uint8_t kOptionVersion = 0x00;
constexpr uint8_t kOptionEncryption = 0x01;
constexpr uint8_t kOptionInstance = 0x02;
constexpr uint8_t kOptionThreadId = 0x03;
constexpr uint8_t kOptionMars = 0x04;
constexpr uint8_t kTerminator = 0xFF;
constexpr size_t kOptionEntryLength = 5;

void putU16be(std::string& out, size_t v) {
  out += static_cast<char>((v >> 8) & 0xFF);
  out += static_cast<char>(v & 0xFF);
}

// The caller must ensure that at + 1 is inside s. The casts to uint8_t keep bytes from 0x80 up
// from being sign-extended where char is signed.
uint16_t u16be(std::string_view s, size_t at) {
  return static_cast<uint16_t>((static_cast<uint8_t>(s[at]) << 8) | static_cast<uint8_t>(s[at + 1]));
}

}  // namespace

std::string buildPrelogin(std::string_view instance, uint8_t encryption) {
  std::string instopt(instance);
  instopt += '\0';
  const std::pair<uint8_t, std::string> options[] = {
      {kOptionVersion, std::string(6, '\0')},
      {kOptionEncryption, std::string(1, static_cast<char>(encryption))},
      {kOptionInstance, instopt},
      {kOptionThreadId, std::string(4, '\0')},
      {kOptionMars, std::string(1, '\0')},
  };
  std::string table;
  std::string data;
  // Values start right after the table: five entries of 5 bytes plus the terminator put VERSION at
  // 26, and its 6 bytes put ENCRYPTION at 32.
  size_t offset = std::size(options) * kOptionEntryLength + 1;
  for (const auto& [token, value] : options) {
    table += static_cast<char>(token);
    putU16be(table, offset + data.size());
    putU16be(table, value.size());
    data += value;
  }
  table += static_cast<char>(kTerminator);
  return table + data;
}

Result<uint8_t> readPreloginEncryption(std::string_view answer) {
  bool found = false;
  uint8_t encryption = 0;
  for (size_t at = 0;; at += kOptionEntryLength) {
    if (at >= answer.size()) return fail("Invalid PRELOGIN response: option table has no terminator");
    const auto token = static_cast<uint8_t>(answer[at]);
    // Tested before the entry-length check because the terminator is a single byte and may be the
    // last one.
    if (token == kTerminator) break;
    if (answer.size() - at < kOptionEntryLength)
      return fail("Invalid PRELOGIN response: option table has no terminator");
    const size_t offset = u16be(answer, at + 1);
    const size_t length = u16be(answer, at + 3);
    // Checking offset first keeps the subtraction from wrapping. Options that are not used must
    // lie within the message too.
    if (offset > answer.size() || length > answer.size() - offset)
      return fail("Invalid PRELOGIN response: option " + std::to_string(token) + " lies outside the message");
    if (token != kOptionEncryption) continue;
    if (length == 0) return fail("Invalid PRELOGIN response: empty ENCRYPTION option");
    found = true;
    encryption = static_cast<uint8_t>(answer[offset]);
  }
  if (!found) return fail("Encrypt negotiation failed");
  return encryption;
}

}  // namespace sqlserver
