/*
 * Applies one server-announced change of environment to the connection. applyEnvChange reads the
 * type byte and passes the rest of the record to the handler for that type, or accepts it without
 * effect. Handlers share one MemoryReader that is limited to the record, so a count that is too
 * large ends in a failure rather than in a read of the next token. Each handler parses and checks
 * its value before it stores anything in the Connection, and bytes after that value are not looked
 * at.
 */
#include "sqlserver/wire/envchange.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

#include "sqlserver/values/byte_reader.h"
#include "sqlserver/text/decimal.h"
#include "sqlserver/text/utf16.h"

namespace sqlserver {
namespace {

Failure shortRecord(uint8_t type) {
  return invalidStream("ENVCHANGE record of type " + std::to_string(type) +
              " is shorter than its value");
}

// B_VARCHAR: a one-byte count of UTF-16 code units, then the units.
bool readShortText(ByteReader& in, std::string& out) {
  // The && order matters: chars is uninitialized until u8 succeeds. A false result means either
  // too few bytes or text that did not decode as UTF-16.
  uint8_t chars;
  std::string_view bytes;
  return in.u8(chars) && in.take(size_t{chars} * 2, bytes) && decodeUtf16(bytes, out).ok();
}

// Decimal text as the server writes it, with an optional sign.
bool parseDecimal(const std::string& text, int64_t& value, std::string& reason) {
  std::string_view digits = text;
  const bool negative = !digits.empty() && digits[0] == '-';
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) digits.remove_prefix(1);
  // The magnitude is read unsigned because the negative range reaches one further: 2^63 is allowed
  // after a minus sign, 2^63 - 1 otherwise.
  constexpr uint64_t kNegativeLimit = uint64_t{1} << 63;
  const DecimalRead read = readDecimal(digits, negative ? kNegativeLimit : kNegativeLimit - 1);
  if (read.problem != DecimalProblem::None) {
    reason = "parsing \"" + text + "\": " + describe(read.problem);
    return false;
  }
  // Subtracting in unsigned arithmetic avoids signed overflow. For "-5", 0 - 5 wraps to 2^64 - 5,
  // which converts to -5; a magnitude of 2^63 becomes the smallest int64_t.
  value = negative ? static_cast<int64_t>(0 - read.value) : static_cast<int64_t>(read.value);
  return true;
}

Status applyPacketSize(ByteReader& in, Connection& conn) {
  std::string text;
  if (!readShortText(in, text)) return shortRecord(4);
  int64_t size = 0;
  // An empty reason stands for success from here on: either parseDecimal or one of the range
  // checks fills it, and all of them share the failure text below. Both bounds are inclusive, so
  // 512 and 65536 pass while 511 and 65537 fail.
  std::string reason;
  if (parseDecimal(text, size, reason)) {
    if (size > int64_t{kMaxPacketSize}) {
      reason = "larger than the " + std::to_string(kMaxPacketSize) + "-byte packet buffers";
    } else if (size < int64_t{kMinPacketSize}) {
      reason = "smaller than the " + std::to_string(kMinPacketSize) + "-byte minimum";
    }
  }
  if (!reason.empty()) {
    return invalidStream("Invalid Packet size value returned from server (" + text +
                "): " + reason);
  }
  // The range check makes this narrowing lossless. PacketReader compares the next packet header
  // with the new size, while a PacketWriter picks it up at its next begin().
  conn.packetSize = static_cast<uint32_t>(size);
  return Status::success();
}

// Only validates the record: the collation bytes are read and then dropped, so the connection is
// not needed here.
Status checkCollation(ByteReader& in) {
  uint8_t length;
  std::string_view bytes;
  if (!in.u8(length)) return shortRecord(7);
  if (length != 5) {
    return invalidStream("Invalid SQL Collation size value returned from server: " +
                std::to_string(length));
  }
  if (!in.take(length, bytes)) return shortRecord(7);
  return Status::success();
}

Status beginTransaction(ByteReader& in, Connection& conn) {
  uint8_t length;
  std::string_view bytes;
  if (!in.u8(length)) return shortRecord(8);
  // The length must equal the array's size, because the copy below writes as many bytes as were
  // taken.
  if (length != conn.transactionDescriptor.size()) {
    return invalidStream("invalid size of transaction identifier: " +
                std::to_string(length));
  }
  if (!in.take(length, bytes)) return shortRecord(8);
  std::copy(bytes.begin(), bytes.end(), conn.transactionDescriptor.begin());
  return Status::success();
}

// Routing data: its length (2), protocol (1, 0 = TCP), port (2), and the
// alternate server as a text with a two-byte count.
Status applyRouting(ByteReader& in, Connection& conn) {
  uint16_t dataLength, port, chars;
  uint8_t protocol;
  if (!in.u16le(dataLength) || !in.u8(protocol)) return shortRecord(20);
  if (protocol != 0) {
    return invalidStream("Unsupported routing protocol " + std::to_string(protocol) +
                ", only TCP (0) is supported");
  }
  std::string_view bytes;
  std::string server;
  // Each read depends on the one before it, so the chain stops at the first failure. The count is
  // widened before doubling; 65535 units need 131070 bytes.
  if (!in.u16le(port) || !in.u16le(chars) || !in.take(size_t{chars} * 2, bytes) ||
      !decodeUtf16(bytes, server).ok()) {
    return shortRecord(20);
  }
  // Server and port are stored together, after the last check, so a failed record cannot leave a
  // new server with an old port.
  conn.routing.server = std::move(server);
  conn.routing.port = port;
  return Status::success();
}

Status applyName(ByteReader& in, uint8_t type, std::string& into) {
  // Decoding into a local keeps the old name when the text is cut short or malformed.
  std::string name;
  if (!readShortText(in, name)) return shortRecord(type);
  into = std::move(name);
  return Status::success();
}

}  // namespace

void writeWarningToStderr(std::string_view line) {
  // The view need not end in a zero byte, so its length is passed explicitly.
  std::fwrite(line.data(), 1, line.size(), stderr);
}

std::string localTimestamp() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  tzset();  // localtime_r need not read TZ itself
  localtime_r(&now, &local);
  char text[32];
  // A four-digit year gives 20 characters, which fit with the terminating zero. strftime returns
  // the count without that zero, or 0 if the text does not fit, which yields an empty string.
  size_t n = std::strftime(text, sizeof text, "%Y/%m/%d %H:%M:%S ", &local);
  return std::string(text, n);
}

Status applyEnvChange(std::string_view record, Connection& conn, const WarningSink& warn) {
  MemoryReader in(record);
  uint8_t type;
  if (!in.u8(type)) return invalidStream("ENVCHANGE record without a type");
  switch (type) {
    case 1: return applyName(in, type, conn.database);
    case 4: return applyPacketSize(in, conn);
    case 7: return checkCollation(in);
    case 8: return beginTransaction(in, conn);
    // Both types end the transaction that type 8 began. The record's remaining bytes are not read.
    case 9:
    case 10: conn.transactionDescriptor.fill(0); return Status::success();
    case 13: return applyName(in, type, conn.mirroringPartner);
    case 20: return applyRouting(in, conn);
    case 2: case 3: case 5: case 6: case 11: case 12:
    case 15: case 16: case 17: case 18: case 19:
      return Status::success();  // language, character set, sort order and the like
    default:
      // An empty sink is allowed and drops the warning; calling an empty std::function would
      // throw. The record succeeds either way, so an unknown type does not end the response.
      if (warn) {
        warn(localTimestamp() + "WARN: Unknown ENVCHANGE record detected with type id = " +
             std::to_string(type) + "\n");
      }
      return Status::success();
  }
}

}  // namespace sqlserver
