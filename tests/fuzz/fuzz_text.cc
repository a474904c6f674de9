// Character data from the wire to UTF-8: UTF-16LE (column values, and every
// text inside a token) and the single- and double-byte code pages. Whatever
// the bytes, the text out must be valid UTF-8; the one exception is a
// collation without a code page, whose bytes pass through unchanged.
//
// Input: 1 byte choosing the conversion, then its bytes.
#include <iterator>

#include "sqlserver/text/codepage.h"
#include "sqlserver/text/codepage_table.h"
#include "sqlserver/text/utf16.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

const sqlserver::CodePage* const kPages[] = {
    &sqlserver::kCodePage437,  &sqlserver::kCodePage850,  &sqlserver::kCodePage874,  &sqlserver::kCodePage1250,
    &sqlserver::kCodePage1251, &sqlserver::kCodePage1252, &sqlserver::kCodePage1253, &sqlserver::kCodePage1254,
    &sqlserver::kCodePage1255, &sqlserver::kCodePage1256, &sqlserver::kCodePage1257, &sqlserver::kCodePage1258,
    &sqlserver::kCodePage932,  &sqlserver::kCodePage936,  &sqlserver::kCodePage949,  &sqlserver::kCodePage950,
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input input(data, size);
  const uint8_t choice = input.byte();
  std::string out = "kept";  // conversions append
  switch (choice % 3) {
    case 0: {
      const std::string_view bytes = input.rest();
      const sqlserver::Status decoded = sqlserver::decodeUtf16(bytes, out);
      FUZZ_CHECK(decoded.ok() == (bytes.size() % 2 == 0));
      FUZZ_CHECK(fuzz::isValidUtf8(out));
      FUZZ_CHECK(out.compare(0, 4, "kept") == 0);
      // Valid UTF-8 survives the trip to the wire and back unchanged.
      std::string wire, back;
      sqlserver::encodeUtf16le(out, wire);
      FUZZ_CHECK(sqlserver::decodeUtf16(wire, back).ok() && back == out);
      break;
    }
    case 1: {
      const sqlserver::CodePage* page = kPages[input.byte() % std::size(kPages)];
      sqlserver::appendFromCodePage(page, input.rest(), out);
      FUZZ_CHECK(fuzz::isValidUtf8(out));
      FUZZ_CHECK(out.size() - 4 <= 3 * input.rest().size());
      break;
    }
    default: {
      const std::string_view collation = input.take(5);
      if (collation.size() < 5) break;
      uint8_t bytes[5];
      std::memcpy(bytes, collation.data(), 5);
      const sqlserver::CodePage* page = sqlserver::codePageForCollation(bytes);
      sqlserver::appendFromCodePage(page, input.rest(), out);
      if (page != nullptr) FUZZ_CHECK(fuzz::isValidUtf8(out));
      else FUZZ_CHECK(out.substr(4) == input.rest());
      break;
    }
  }
  return 0;
}
