// Rows written from the wire bytes in one pass. When a result's columns
// arrive, a program is built for it: one operation per column in wire order,
// each reading its value straight from the packet bytes and writing its
// finished JSON text into that column's slot of a per-row arena, the
// member's name text before it. The row is then written in member order, one
// copy per slot (one in all when the members keep the column order) after
// one reservation of room, and the rows after it in the same packet follow.
//
// The program takes only rows that lie whole in the bytes it is given (the
// current packet's, or for a row that runs past it, the response reader's
// join of that packet's rest and the next packet) and only values it can
// write; anything else (a row longer than that, a value that is malformed,
// has no JSON form or is of a rare type whose decoder it leaves to the
// holders) leaves the row to the ColumnValue path, which gives the same text
// and the failure texts.
//
//   RowProgram program(result.columnTypes(), layout);
//   program.writeInto(&document);
//   result.readRowsWith(&program);
//   while (result.nextRow())
//     if (program.rowsWritten() == 0) { ... the row through the holders ...; program.countRow(); }
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "render/document_sink.h"
#include "render/json_text.h"
#include "sqlserver/values/column_type.h"
#include "sqlserver/values/column_value.h"
#include "sqlserver/values/row_bytes_reader.h"

namespace render {

struct Member {
  // "{" for the first member or "," for a later one, then the name and ":",
  // as a range of MemberLayout::prefixes.
  size_t prefixOffset;
  size_t prefixLength;
  size_t column;  // the rightmost column with this name
};

// Prefixes are copied in blocks of this size, so the store of prefixes and the
// room reserved behind each one carry this much slack.
inline constexpr size_t kCopyBlock = 16;

struct MemberLayout {
  std::string prefixes;  // followed by kCopyBlock bytes of padding
  std::vector<Member> members;
};

// Writes a value that has a JSON form (hasJsonForm) at `at`, which has room
// for a scalar (kMaxScalarText) or for the escaped form of its text, quotes
// included. Returns the end of what was written.
char* writeHolderValue(char* at, const sqlserver::ColumnValue& value);

class RowProgram : public sqlserver::RowBytesReader {
 public:
  RowProgram(const std::vector<sqlserver::ColumnTypeInfo>& types, const MemberLayout& layout);
  ~RowProgram() override;
  RowProgram(const RowProgram&) = delete;
  RowProgram& operator=(const RowProgram&) = delete;

  size_t readRow(const uint8_t* bytes, size_t size, const uint8_t* nullBitmap) override;

  // Where the rows go. With a document, readRow writes every row it takes
  // into it at once, with the " , " between rows, and goes on with the rows
  // that follow in the same packet; rowsWritten() tells how many. Memory
  // running out meanwhile fails the document (DocumentSink::outOfMemory)
  // rather than throwing through the caller.
  void writeInto(DocumentSink* document) { out_ = document; }
  // The rows of the document so far, also those the holders wrote (countRow).
  size_t rowCount() const { return rowCount_; }
  void countRow() { ++rowCount_; }
  // Rows written by readRow since the last call (taken, and into the
  // document unless it failed).
  size_t rowsWritten() { return std::exchange(written_, 0); }

  void writeRow(DocumentSink& out) const;

  enum class Op : uint8_t {
    Null, Integer, Boolean, Single, Float, Decimal, DateTime2, Time, Guid, Bytes, RawText, PageText, Utf16Text,
    Content,  // the holders' content decoder behind the program's own framing
    Value,    // the holders' whole value decoder (text/image framing, sql_variant)
  };
  // The operation and its value's framing in one code, so that a value of
  // the common kinds costs one dispatch: the length prefix read, checked and
  // written as that kind. Any other (fixed and long-length values, the
  // rarer kinds) goes the general way, by form and then op.
  enum class Code : uint8_t {
    General,
    ByteInteger, ByteBoolean, ByteFloat, ByteDecimal, ByteDateTime2, ByteTime, ByteGuid,
    ShortBytes, ShortRawText, ShortPageText, ShortUtf16Text,
    PartialBytes, PartialRawText, PartialPageText, PartialUtf16Text,
  };
  struct Step {
    Op op;
    Code code;
    sqlserver::ValueForm form;
    uint32_t maxLength;  // the column's, kept here for the check every value makes
    const sqlserver::ColumnTypeInfo* type;
    const ByteEscapeTable* page;  // PageText only
    // The member's "{" or ",", name and ":", written into the slot before
    // the value; empty for a column whose name a column further right takes.
    // Padded: at least kCopyBlock bytes can be read from it.
    const char* prefix;
    size_t prefixLength;
  };

 private:
  class PacketBytes;
  size_t readOneRow(const uint8_t* bytes, size_t size, const uint8_t* nullBitmap);
  template <bool kNullBits>
  size_t readRowOf(const uint8_t* bytes, size_t size, const uint8_t* nullBitmap);
  void writeTakenRow();
  // Write one value of `size` content bytes at `out` in the arena and return
  // the end of its text; nullptr leaves the row to the holders.
  template <Op op>
  char* writeContent(const Step& step, const uint8_t* p, size_t size, char* out);
  char* writeAnyContent(const Step& step, const uint8_t* p, size_t size, char* out);
  char* writeDecoded(const sqlserver::ColumnValue& value, char* out, const char* limit);
  bool ensureArena(size_t bytes);

  std::vector<sqlserver::ColumnTypeInfo> types_;
  std::vector<Step> steps_;
  std::vector<std::unique_ptr<ByteEscapeTable>> pages_;
  const MemberLayout& layout_;
  size_t prefixTotal_ = 0;
  // The members in column order, each column one: the arena is the row.
  bool inColumnOrder_ = false;
  size_t used_ = 0;  // arena bytes of the last row taken
  std::unique_ptr<char[]> arena_;
  size_t arenaSize_ = 0;
  // Where each column's slot (its member's prefix and its value) ends in the
  // arena, after a leading 0: slot i is [slotEnds_[i], slotEnds_[i + 1]).
  std::vector<uint32_t> slotEnds_;
  std::vector<uint32_t> memberColumns_;  // layout_.members' columns, in order
  sqlserver::ColumnValue holder_;
  std::unique_ptr<PacketBytes> reader_;
  std::string scratch_;
  DocumentSink* out_ = nullptr;
  size_t rowCount_ = 0;
  size_t written_ = 0;
};

}  // namespace render
