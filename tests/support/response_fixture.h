// A response served by a FakeTransport to a ResponseReader, for the tests of
// cancelling it: the ATTENTION packet a cancel must write, and a one-column
// result whose values may hold any bytes (a value can look like a token).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "sqlserver/wire/response_reader.h"
#include "tests/support/fake_transport.h"
#include "tests/support/tds_bytes.h"

namespace sqlserver::testing {

// Type 6, last packet, length 8, no data: written out byte by byte, so the
// writer is checked against the bytes rather than against itself.
inline const std::string kAttention("\x06\x01\x00\x08\x00\x00\x01\x00", 8);

// One varbinary(20) column; a row whose value holds `value`.
inline std::string binaryColumn() { return "\x81" + u16(1) + u32(0) + u16(1) + "\xA5" + u16(20) + bVarchar("b"); }
inline std::string binaryRow(std::string_view value) { return "\xD1" + u16(value.size()) + std::string(value); }

// A reader over `input`, delivered at most `maxRead` bytes a read; the read
// at offset `interruptAt` is ended by a stop request.
struct ServedResponse {
  explicit ServedResponse(std::string input, size_t maxRead = SIZE_MAX, size_t interruptAt = SIZE_MAX) {
    auto transport = std::make_unique<FakeTransport>(std::move(input));
    transport->maxRead = maxRead;
    transport->interruptAt = interruptAt;
    fake = transport.get();
    conn.transport = std::move(transport);
    reader.begin();
  }
  // Reads `count` items; `item` holds the last one.
  void read(size_t count) {
    for (size_t i = 0; i < count; ++i) reader.next(item);
  }
  // Reads items until the stop (or the end); `item` holds the last one.
  void readUntilStopped() {
    for (reader.next(item); item.kind != ItemKind::Failure && item.kind != ItemKind::End; reader.next(item)) {
    }
  }
  bool allInputRead() const { return fake->pos == fake->input.size(); }

  Connection conn;
  FakeTransport* fake = nullptr;
  ResponseReader reader{conn, [](std::string_view) {}};
  ResponseItem item;
};

}  // namespace sqlserver::testing
