// Row rendering. The member order, the escaped member names and which column
// fills each member depend only on the column names, so they are worked out
// once per result; each row then only writes its values into the document.
#include "render/rowcast.h"

#include <algorithm>
#include <numeric>
#include <vector>

#include "render/byte_text.h"
#include "render/json_text.h"

namespace render {
namespace {

using sqlserver::ColumnValue;
using sqlserver::ValueKind;

struct Member {
  // "{" for the first member or "," for a later one, then the name and ":",
  // as a range of MemberLayout::prefixes.
  size_t prefixOffset;
  size_t prefixLength;
  size_t column;  // the rightmost column with this name
};

struct MemberLayout {
  std::string prefixes;
  std::vector<Member> members;

  std::string_view prefix(const Member& member) const {
    return std::string_view(prefixes).substr(member.prefixOffset, member.prefixLength);
  }
};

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
  return layout;
}

void writeString(DocumentBuffer& out, std::string_view text) {
  // Escaped in slices so a huge value never needs room for its worst case at once.
  constexpr size_t kSlice = 64 * 1024;
  const char* in = text.data();
  const char* end = in + text.size();
  do {
    const char* stop = in + std::min(static_cast<size_t>(end - in), kSlice);
    char* cursor = out.reserve(kMaxEscapedBytesPerByte * (static_cast<size_t>(stop - in) + 3) + 2);
    if (in == text.data()) *cursor++ = '"';
    in = escapeJsonText(cursor, in, stop, end);
    if (in == end) *cursor++ = '"';
    out.setEnd(cursor);
  } while (in < end);
}

// Writes `end` when it is set; a null end means the value has no JSON form.
bool finishScalar(DocumentBuffer& out, const char* end) {
  if (end == nullptr) return false;
  out.setEnd(end);
  return true;
}

// Returns false when the value cannot be written, which makes the row unwritable.
bool writeValue(DocumentBuffer& out, const ColumnValue& value) {
  switch (value.kind) {
    case ValueKind::Null:
      out.append("null");
      return true;
    case ValueKind::Integer:
      return finishScalar(out, writeJsonInteger(out.reserve(kMaxScalarText), value.integer));
    case ValueKind::Single:
      return finishScalar(out, writeJsonSingle(out.reserve(kMaxScalarText), value.single));
    case ValueKind::Float:
      return finishScalar(out, writeJsonFloat(out.reserve(kMaxScalarText), value.floating));
    case ValueKind::Boolean:
      out.append(value.boolean ? "true" : "false");
      return true;
    case ValueKind::Text:
      writeString(out, value.data);
      return true;
    case ValueKind::Bytes:
      // Only bytes are tried as integers: drivers deliver decimal and money
      // columns this way, and their texts are numbers.
      if (const auto integer = parseIntegerText(value.data)) {
        return finishScalar(out, writeJsonInteger(out.reserve(kMaxScalarText), *integer));
      }
      writeString(out, value.data);
      return true;
    case ValueKind::Time:
      return finishScalar(out, writeJsonTime(out.reserve(kMaxScalarText), value.time));
  }
  return false;
}

bool writeRow(DocumentBuffer& out, const MemberLayout& layout, const std::vector<ColumnValue>& holders) {
  if (layout.members.empty()) {
    out.append("{}");
    return true;
  }
  for (const Member& member : layout.members) {
    out.append(layout.prefix(member));
    if (!writeValue(out, holders[member.column])) return false;
  }
  out.append("}");
  return true;
}

}  // namespace

sqlserver::Result<RowTextList> Rowcast(sqlserver::QueryResult& result) {
  auto names = result.columnNames();
  if (!names) return names.failure();
  const MemberLayout layout = layoutMembers(*names);
  std::vector<ColumnValue> holders(names->size());

  RowTextList rows;
  while (result.nextRow()) {
    if (rows.rowCount > 0) rows.joined.append(" , ");
    if (sqlserver::Status taken = result.rowValues(holders); !taken) return taken.failure();
    // A row that cannot be written leaves the empty text; the separators stay.
    const size_t rowStart = rows.joined.size();
    if (!writeRow(rows.joined, layout, holders)) rows.joined.truncate(rowStart);
    ++rows.rowCount;
  }
  return rows;
}

std::string documentLine(RowTextList&& rows) {
  std::string line;
  line.reserve(rows.joined.size() + 3);
  line.push_back('[');
  rows.joined.moveInto(line);
  line.append("]\n");
  rows.rowCount = 0;
  return line;
}

}  // namespace render
