// Row rendering. The member order, the escaped member names and which column
// fills each member depend only on the column names, so they are worked out
// once per result; each row then only writes its values into the document.
#include "render/rowcast.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <numeric>
#include <string>
#include <vector>

#include "render/byte_text.h"
#include "render/json_text.h"
#include "render/json_value.h"
#include "render/row_program.h"
#include "render/unwritable_value.h"

namespace render {
namespace {

using sqlserver::ColumnValue;
using sqlserver::ValueKind;

// Members in ascending unsigned-byte order of their names (std::string
// compares as unsigned bytes), one per distinct name. Columns sharing a name
// share the member, and the one further right supplies its value.
MemberLayout layoutMembers(const std::vector<std::string>& names) {
  std::vector<size_t> order(names.size());
  std::iota(order.begin(), order.end(), size_t{0});
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return names[a] < names[b]; });

  MemberLayout layout;
  for (size_t i = 0; i < order.size(); ++i) {
    // Stable order keeps equal names in column order, so the last one of a run wins.
    if (i + 1 < order.size() && names[order[i + 1]] == names[order[i]]) continue;
    const size_t start = layout.prefixes.size();
    layout.prefixes.push_back(layout.members.empty() ? '{' : ',');
    appendJsonString(layout.prefixes, names[order[i]]);
    layout.prefixes.push_back(':');
    layout.members.push_back(Member{start, layout.prefixes.size() - start, order[i]});
  }
  layout.prefixes.append(kCopyBlock, '\0');
  return layout;
}

// Texts up to kEscapeSlice bytes are escaped in one go, in the room reserved
// with the member's prefix; longer ones in slices of that size.
size_t escapedRoom(size_t bytes) { return kMaxEscapedBytesPerByte * (bytes + 3) + 2; }

void writeLongString(DocumentSink& out, std::string_view text) {
  const char* in = text.data();
  const char* end = in + text.size();
  do {
    const char* stop = in + std::min(static_cast<size_t>(end - in), kEscapeSlice);
    char* cursor = out.reserve(escapedRoom(static_cast<size_t>(stop - in)));
    if (in == text.data()) *cursor++ = '"';
    in = escapeJsonText(cursor, in, stop, end);
    if (in == end) *cursor++ = '"';
    out.setEnd(cursor);
  } while (in < end);
}

// Writes the value at `at`, where the room for a scalar or for the escaped
// form of a text up to kEscapeSlice bytes is reserved. Returns the end of what was
// written (for a longer text, which writeLongString adds to the sink itself,
// the sink's new end). The value has a JSON form (unwritableMember).
char* writeValue(DocumentSink& out, char* at, const ColumnValue& value) {
  const bool text = value.kind == ValueKind::Text || value.kind == ValueKind::Bytes;
  if (text && value.data.size() > kEscapeSlice &&
      (value.kind == ValueKind::Text || !parseIntegerText(value.data))) {
    out.setEnd(at);
    writeLongString(out, value.data);
    return out.reserve(0);
  }
  return writeHolderValue(at, value);
}

// Floats that are not numbers and times outside four-digit years have no JSON
// form, and a row holding one fails the rendering (render/unwritable_value.h).
// Only the values the row object shows count: a column whose name a column
// further right takes is not written. Returns the first such member, or
// nullptr when the whole row can be written.
const Member* unwritableMember(const MemberLayout& layout, const std::vector<ColumnValue>& holders) {
  for (const Member& member : layout.members) {
    if (!hasJsonForm(holders[member.column])) return &member;
  }
  return nullptr;
}

void writeRow(DocumentSink& out, const MemberLayout& layout, const std::vector<ColumnValue>& holders) {
  if (layout.members.empty()) {
    out.append("{}");
    return;
  }
  for (const Member& member : layout.members) {
    const ColumnValue& value = holders[member.column];
    const bool text = value.kind == ValueKind::Text || value.kind == ValueKind::Bytes;
    const size_t valueRoom = text && value.data.size() <= kEscapeSlice
                                 ? std::max(escapedRoom(value.data.size()), kMaxScalarText)
                                 : kMaxScalarText;
    char* at = out.reserve(member.prefixLength + kCopyBlock + valueRoom);
    copyInBlocks(at, layout.prefixes.data() + member.prefixOffset, member.prefixLength);
    out.setEnd(writeValue(out, at + member.prefixLength, value));
  }
  out.append("}");
}

// The row program for the result's columns, attached to the result and
// writing the rows it takes into the document itself; none when the rows do
// not come from wire bytes (they all go through the holders then).
std::unique_ptr<RowProgram> attachProgram(sqlserver::QueryResult& result, size_t columns, const MemberLayout& layout,
                                          DocumentSink& document) {
  const std::vector<sqlserver::ColumnTypeInfo> types = result.columnTypes();
  if (types.empty() || types.size() != columns) return nullptr;
  auto program = std::make_unique<RowProgram>(types, layout);
  program->writeInto(&document);
  result.readRowsWith(program.get());
  return program;
}

// Where a row left to the holders stands in the document.
struct HeldRow {
  size_t number;  // counted from 1, for a failure text
  bool afterRow;  // a row comes before it
};

// The row just read, left by the program: its values decoded into the
// holders and written from them. `readingValues` is true while the values
// are read, so that memory running out then is told as such.
sqlserver::Status writeHeldRow(sqlserver::QueryResult& result, const std::vector<std::string>& names,
                               const MemberLayout& layout, HeldRow row, std::vector<ColumnValue>& holders,
                               DocumentSink& document, bool& readingValues) {
  readingValues = true;
  sqlserver::Status taken = result.rowValues(holders);
  readingValues = false;
  if (!taken) return taken;
  if (const Member* bad = unwritableMember(layout, holders))
    return sqlserver::fail(unwritableValueText(row.number, names[bad->column], holders[bad->column]));
  if (row.afterRow) document.append(" , ");
  writeRow(document, layout, holders);
  return document.status();
}

}  // namespace

sqlserver::Result<RenderedRows> Rowcast(sqlserver::QueryResult& result, DocumentSink& document) {
  auto names = result.columnNames();
  if (!names) return names.failure();
  // Text that cannot leave memory (no temporary file for a pipe), or one
  // very large value, can exhaust it; that ends the rendering with a failure
  // that says which, not an abort.
  bool readingValues = false;
  try {
    const MemberLayout layout = layoutMembers(*names);
    std::vector<ColumnValue> holders(names->size());
    // Rows whose bytes the program can write go straight to text; the others
    // (and every row of a result without wire bytes) through the holders.
    // The result lets go of the program before it goes.
    std::unique_ptr<RowProgram> program;
    struct Detach {
      sqlserver::QueryResult& result;
      ~Detach() { result.readRowsWith(nullptr); }
    } detach{result};
    document.append("[");
    program = attachProgram(result, names->size(), layout, document);

    RenderedRows rows;
    for (;;) {
      readingValues = true;
      if (!result.nextRow()) break;
      readingValues = false;
      if (program && program->rowsWritten() > 0) {
        rows.rowCount = program->rowCount();
        if (!document.status()) return document.status().failure();
        continue;
      }
      const HeldRow held{(program ? program->rowCount() : rows.rowCount) + 1, rows.rowCount > 0};
      if (sqlserver::Status written = writeHeldRow(result, *names, layout, held, holders, document, readingValues);
          !written)
        return written.failure();
      ++rows.rowCount;
      if (program) program->countRow();
    }
    readingValues = false;
    document.append("]\n");
    return rows;
  } catch (const std::bad_alloc&) {
    return sqlserver::fail(std::string(readingValues ? kOutOfMemoryValueText : output::kOutOfMemoryText),
                           sqlserver::FailureKind::OutOfMemory);
  }
}

}  // namespace render
