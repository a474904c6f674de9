// Helpers for the value tests: hex input, hex fixtures, and a readable text
// for every kind of decoded value.
#pragma once

#include <charconv>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "sqlserver/values/column_value.h"
#include "tests/support/civil_date.h"
#include "tests/support/hex_fixture.h"

namespace sqlserver::testing {

inline std::string fromHex(std::string_view hex) { return hexBytes(hex); }

// A real-server capture by its file name.
inline std::string loadRealServerFixture(const std::string& name) {
  return loadHexFixture("real-server/" + name);
}

// Every byte a chunk of its own, as if each arrived in a packet of its own.
inline std::vector<std::string_view> oneByteChunks(std::string_view bytes) {
  std::vector<std::string_view> chunks;
  for (size_t i = 0; i < bytes.size(); ++i) chunks.push_back(bytes.substr(i, 1));
  return chunks;
}

// RFC 3339 at the value's own offset, fraction without trailing zeros.
inline std::string timeText(const TimeValue& t) {
  int64_t local = t.unixSeconds + t.offsetSeconds;
  int64_t days = local >= 0 ? local / 86400 : (local - 86399) / 86400;
  int64_t secondOfDay = local - days * 86400;
  const testsupport::CivilDate date = testsupport::civilFromDays(days);
  const int64_t year = date.year, month = date.month, day = date.day;
  char buf[160];
  std::snprintf(buf, sizeof buf, "%04lld-%02lld-%02lldT%02lld:%02lld:%02lld", (long long)year, (long long)month,
                (long long)day, (long long)(secondOfDay / 3600), (long long)(secondOfDay / 60 % 60),
                (long long)(secondOfDay % 60));
  std::string text = buf;
  if (t.nanoseconds != 0) {
    std::snprintf(buf, sizeof buf, ".%09d", t.nanoseconds);
    std::string fraction = buf;
    fraction.erase(fraction.find_last_not_of('0') + 1);
    text += fraction;
  }
  if (t.offsetSeconds == 0) return text + "Z";
  int offset = t.offsetSeconds < 0 ? -t.offsetSeconds : t.offsetSeconds;
  std::snprintf(buf, sizeof buf, "%c%02d:%02d", t.offsetSeconds < 0 ? '-' : '+', offset / 3600, offset / 60 % 60);
  return text + buf;
}

// Printable ASCII as is, every other byte as \xHH.
inline std::string escaped(std::string_view bytes) {
  std::string text;
  for (unsigned char c : bytes) {
    if (c >= 0x20 && c < 0x7F) {
      text.push_back(static_cast<char>(c));
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      text += buf;
    }
  }
  return text;
}

// "int 255", "single 1.1", "float 1.100000023841858", "bool true", "text é",
// "bytes 3.50", "time 2024-02-29T13:45:30.997Z", "null".
inline std::string describe(const ColumnValue& v) {
  char buf[64];
  switch (v.kind) {
    case ValueKind::Null: return "null";
    case ValueKind::Integer: return "int " + std::to_string(v.integer);
    case ValueKind::Single:
      return "single " + std::string(buf, std::to_chars(buf, buf + sizeof buf, v.single).ptr);
    case ValueKind::Float:
      return "float " + std::string(buf, std::to_chars(buf, buf + sizeof buf, v.floating).ptr);
    case ValueKind::Boolean: return v.boolean ? "bool true" : "bool false";
    case ValueKind::Text: return "text " + v.data;
    case ValueKind::Bytes: return "bytes " + escaped(v.data);
    case ValueKind::Time: return "time " + timeText(v.time);
  }
  return "?";
}

}  // namespace sqlserver::testing
