// Rows rendered along both of Rowcast's paths: the row program on the wire
// bytes (the content decoder's JSON consumer), and the ColumnValue holders
// (the same decoder's holder consumer, then the holders' writer). The fuzzer
// chooses the column list, the
// rows' bytes, NBCROW null bitmaps and where each row's packet ends; the two
// documents, failure texts included, must be the same byte for byte, and a
// row the program takes must use exactly the bytes the holders read.
//
// Input: a column count byte; per column a name byte and its TYPE_INFO; then
// per row a flags byte (bit 0: NBCROW; bit 1: bytes follow the row in its
// packet, so that a row of bounded columns is read without comparing each
// value with the packet's end), the bitmap, a two-byte length, a two-byte
// packet end, the row's value bytes, and for bit 1 a two-byte count and the
// byte that many bytes after the row repeat.
#include <string>
#include <vector>

#include "tests/fuzz/fuzz_support.h"
#include "tests/support/row_paths.h"

namespace {

constexpr size_t kMaxColumns = 16;
constexpr size_t kMaxRows = 8;

bool readColumns(fuzz::Input& in, testing_rows::WireResult& result) {
  const size_t count = 1 + in.byte() % kMaxColumns;
  for (size_t i = 0; i < count; ++i) {
    // Few distinct names, so that columns share members and the order moves.
    result.names.push_back("c" + std::to_string(in.byte() % (count + 1)));
    const std::string_view rest = in.rest();
    if (rest.empty()) return false;
    sqlserver::MemoryReader types(rest);
    auto type = sqlserver::readTypeInfo(types);
    if (!type) return false;
    result.types.push_back(*type);
    in.take(rest.size() - types.buffered());
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  testing_rows::WireResult result;
  if (!readColumns(in, result)) return 0;
  for (size_t r = 0; r < kMaxRows && !in.rest().empty(); ++r) {
    testing_rows::WireRow row;
    const uint8_t flags = in.byte();
    if (flags & 1) row.bitmap = std::string(in.take((result.types.size() + 7) / 8));
    if (!row.bitmap.empty() && row.bitmap.size() < (result.types.size() + 7) / 8) break;
    const uint16_t length = in.u16();
    row.visible = in.u16();
    row.values = std::string(in.take(length));
    if (flags & 2) {
      const uint16_t after = in.u16();
      row.after = std::string(after, static_cast<char>(in.byte()));
    }
    result.rows.push_back(std::move(row));
  }
  const testing_rows::Rendered program = testing_rows::render(result, true);
  const testing_rows::Rendered holders = testing_rows::render(result, false);
  FUZZ_CHECK(program.text == holders.text);
  FUZZ_CHECK(program.consumedSame);
  return 0;
}
