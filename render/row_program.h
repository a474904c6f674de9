// Rows written from the wire bytes in one pass. When a result's columns
// arrive, a program is built for it: the client's row decoder
// (sqlserver/row_decoder.h) reads each value's framing straight from the
// packet bytes and hands its decoded content to this program's consumer
// (JsonRow), which writes the finished text into that column's slot of a
// per-row arena, the member's name text before it. The row is then written
// in member order, one copy per slot (one in all when the members keep the
// column order) after one reservation of room; the response reader offers
// the rows after it in the same packet.
//
// When every column has a member of its own and a value the decoder frames
// itself, the arena is left out: the decoder locates a row's values first,
// and they are then written in member order straight into the document,
// after one reservation of room for the row.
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
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "output/document_sink.h"
#include "render/json_text.h"
#include "render/json_value.h"
#include "sqlserver/row_decoder.h"
#include "sqlserver/values/column_type.h"
#include "sqlserver/values/column_value.h"

namespace render {

// The document the rows are written into.
using output::DocumentSink;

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

// Copies n bytes in whole blocks: up to kCopyBlock - 1 bytes past n are read
// from `from` and written to `to`, both of which have that much slack (the
// prefixes are padded, the row program's arena and the room reserved in the
// document keep more than that spare).
inline void copyInBlocks(char* to, const char* from, size_t n) {
  if (n > 4 * kCopyBlock) {
    std::memcpy(to, from, n);
    return;
  }
  for (size_t done = 0; done < n; done += kCopyBlock) std::memcpy(to + done, from + done, kCopyBlock);
}

// copyInBlocks for texts that are nearly always at most `blocks` blocks long
// (a member's prefix, a slot): that many are copied whatever n is, without a
// loop, so both sides need that many blocks of room from `to` and `from`.
template <size_t blocks>
inline void copyFirstBlocks(char* to, const char* from, size_t n) {
  constexpr size_t kFirst = blocks * kCopyBlock;
  std::memcpy(to, from, kFirst);
  if (n > kFirst) [[unlikely]]
    copyInBlocks(to + kFirst, from + kFirst, n - kFirst);
}

struct MemberLayout {
  std::string prefixes;  // followed by kCopyBlock bytes of padding
  std::vector<Member> members;
};

// The prefix of a column without a member of its own.
inline constexpr char kNoPrefix[kCopyBlock] = {};

// What the JSON consumer keeps per column.
struct JsonColumn {
  const ByteEscapeTable* page = nullptr;  // a single-byte code page's escapes, or null
  // The member's "{" or ",", name and ":", written into the slot before
  // the value; empty for a column whose name a column further right takes.
  // Padded: at least kCopyBlock bytes can be read from it.
  const char* prefix = kNoPrefix;
  size_t prefixLength = 0;
  // The prefix's first kCopyBlock bytes, zero-padded: the whole prefix for
  // nearly every name, copied from here without a pointer to follow.
  char prefixHead[kCopyBlock] = {};
  // The row program's flag for a located row with a value it cannot write
  // (FlaggedJsonContent).
  bool* rowFailed = nullptr;
};

// One value's text and its member's prefix before it, written where the
// caller has made room: what the row decoder's write pass
// (RowDecoder::writeLocatedRow) asks of its writer.
struct JsonValueWriter {
  // kShort: the caller knows that the prefix is at most kCopyBlock bytes.
  template <bool kShort = false>
  static char* startValue(char* at, const JsonColumn& column) {
    // Read before the copy, which the compiler cannot tell from a store to it.
    const size_t length = column.prefixLength;
    std::memcpy(at, column.prefixHead, kCopyBlock);
    if (!kShort && length > kCopyBlock) [[unlikely]]
      copyInBlocks(at + kCopyBlock, column.prefix + kCopyBlock, length - kCopyBlock);
    return at + length;
  }
  static char* null(char* at) { return writeLiteral(at, "null"); }
  static JsonContent content(char* at, const JsonColumn& column) { return JsonContent{at, column.page}; }
  static FlaggedJsonContent locatedContent(char* at, const JsonColumn& column) {
    return FlaggedJsonContent{at, column.page, column.rowFailed};
  }
};

// The row decoder's consumer (sqlserver/row_decoder.h) for one row: writes
// each value's text, its member's prefix before it, into the arena, and
// notes where each column's slot ends. The arena has room for any row of
// the bytes given (RowProgram checks that before the row), a held value's
// text excepted, whose room is checked as it is written.
class JsonRow : public JsonValueWriter {
 public:
  using Column = JsonColumn;
  using Position = char*;

  JsonRow(char* arena, const char* limit, uint32_t* slotEnds, size_t prefixTotal)
      : arena_(arena), limit_(limit), slotEnds_(slotEnds), prefixTotal_(prefixTotal) {}

  // Columns the consumer writes from content; the others (a code page of
  // more than one byte per character, a decimal of a scale beyond
  // kMaxScaledJsonScale) come decoded into a holder.
  static bool takesContent(const sqlserver::ColumnTypeInfo& type);

  void endValue(size_t column, char* at) const { slotEnds_[column] = static_cast<uint32_t>(at - arena_); }
  char* held(const sqlserver::ColumnValue& value, char* at) const;
  bool roomLeft(const char* at, size_t bytesLeft, size_t valuesLeft) const;

 private:
  char* arena_;
  const char* limit_;
  uint32_t* slotEnds_;  // after the leading 0 (RowProgram::slotEnds_)
  size_t prefixTotal_;
};

class RowProgram : public sqlserver::RowBytesReader {
 public:
  RowProgram(const std::vector<sqlserver::ColumnTypeInfo>& types, const MemberLayout& layout);
  ~RowProgram() override;
  RowProgram(const RowProgram&) = delete;
  RowProgram& operator=(const RowProgram&) = delete;

  size_t readRow(const uint8_t* bytes, size_t size, const uint8_t* nullBitmap) override;

  // Where the rows go. With a document, readRow writes every row it takes
  // into it at once, with the " , " between rows; rowsWritten() tells how
  // many since the last call. Memory
  // running out meanwhile fails the document (DocumentSink::outOfMemory)
  // rather than throwing through the caller.
  void writeInto(DocumentSink* document) {
    out_ = document;
    located_ = !locatesRows_ || out_ == nullptr ? Located::No
               : shortPrefixes_                 ? Located::ShortPrefixes
                                                : Located::LongPrefixes;
  }
  // The rows of the document so far, also those the holders wrote (countRow).
  size_t rowCount() const { return rowCount_; }
  void countRow() { ++rowCount_; }
  // Rows written by readRow since the last call (taken, and into the
  // document unless it failed).
  size_t rowsWritten() { return std::exchange(written_, 0); }

 private:
  // Rows whose values are all located first and then written in member
  // order straight into the document.
  // kShortPrefixes: every member's prefix is at most kCopyBlock bytes.
  template <bool kShortPrefixes>
  [[gnu::always_inline]] inline size_t readLocatedRow(const uint8_t* bytes, size_t size, const uint8_t* nullBitmap);
  // readLocatedRow for a result whose member prefixes are not all short. Out
  // of line: its loop keeps more registers, which readRow would otherwise
  // save and restore for every row.
  [[gnu::noinline]] size_t readLongPrefixedRow(const uint8_t* bytes, size_t size, const uint8_t* nullBitmap);
  // The row just located, `rowBytes` long, after " , " when it follows a
  // row; false (nothing written) for a value the holders write.
  template <bool kShortPrefixes>
  [[gnu::always_inline]] inline bool writeLocatedRow(size_t rowBytes);
  // Writes the row just taken (its slots are the arena's until the next row
  // is read), after " , " when it follows a row.
  void writeRow(DocumentSink& out, bool afterRow) const;
  size_t readOneRow(const uint8_t* bytes, size_t size, const uint8_t* nullBitmap);
  template <bool kNullBits>
  size_t readRowOf(const uint8_t* bytes, size_t size, const uint8_t* nullBitmap);
  void writeTakenRow();
  bool ensureArena(size_t bytes);

  sqlserver::RowDecoder<JsonRow> decoder_;
  std::vector<std::unique_ptr<ByteEscapeTable>> pages_;
  const MemberLayout& layout_;
  size_t prefixTotal_ = 0;
  // The members in column order, each column one: the arena is the row.
  bool inColumnOrder_ = false;
  // Every column has a member and a value the decoder can locate: rows are
  // read by readLocatedRow, the arena is not used.
  bool locatesRows_ = false;
  bool shortPrefixes_ = false;  // every member's prefix is at most kCopyBlock bytes
  // How readRow reads: locatesRows_ into a document, and shortPrefixes_, in
  // one test per row.
  enum class Located : uint8_t { No, ShortPrefixes, LongPrefixes };
  Located located_ = Located::No;
  // Set by a located row's value that cannot be written; the row is then
  // left to the holders.
  bool rowFailed_ = false;
  // The room a located row's text needs besides kMaxEscapedBytesPerByte per
  // byte of the row: the " , " before it, the prefixes, each value's
  // kRoomPerValue and one more for the "}".
  size_t roomPerRow_ = 0;
  std::unique_ptr<char[]> arena_;
  size_t arenaSize_ = 0;
  // Where each column's slot (its member's prefix and its value) ends in the
  // arena, after a leading 0: slot i is [slotEnds_[i], slotEnds_[i + 1]).
  std::vector<uint32_t> slotEnds_;
  std::vector<uint32_t> memberColumns_;  // layout_.members' columns, in order
  DocumentSink* out_ = nullptr;
  size_t rowCount_ = 0;
  size_t written_ = 0;
};

}  // namespace render
