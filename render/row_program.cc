#include "render/row_program.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string_view>
#include <utility>

#include "sqlserver/text/codepage.h"

namespace render {

namespace {

using sqlserver::ColumnValue;
using sqlserver::Content;
using sqlserver::ValueKind;

// The arena holds any row that fits in a packet: every content byte becomes
// at most kMaxEscapedBytesPerByte bytes of text, and a value of few or no
// bytes (a null, a number, a decimal of up to 38 digits, quotes) at most this
// many, slack for the wide stores of the writers included.
constexpr size_t kRoomPerValue = 128;

std::unique_ptr<ByteEscapeTable> escapeTableFor(const sqlserver::CodePage* page) {
  auto table = std::make_unique<ByteEscapeTable>();
  std::string utf8;
  for (int b = 0; b < 256; ++b) {
    const char byte = static_cast<char>(b);
    utf8.clear();
    sqlserver::appendFromCodePage(page, std::string_view(&byte, 1), utf8);
    char text[kMaxEscapedBytesPerByte * 8];
    char* end = text;
    escapeJsonText(end, utf8.data(), utf8.data() + utf8.size(), utf8.data() + utf8.size());
    ByteEscape& entry = (*table)[b];
    entry = {};
    entry.length = static_cast<uint8_t>(end - text);
    std::memcpy(entry.text, text, entry.length);  // one character: at most six bytes
  }
  markLatin1UpperHalf(*table);
  return table;
}

}  // namespace

bool JsonRow::takesContent(const sqlserver::ColumnTypeInfo& type) {
  // A scale beyond any the server uses (the byte allows 255) makes texts
  // longer than a value's room here; the holders' writer checks its room.
  if (type.content == Content::Decimal && type.scale > kMaxScaledJsonScale) return false;
  return type.content != Content::CodePageText || type.codePage == nullptr ||
         sqlserver::isSingleBytePage(type.codePage);
}

char* JsonRow::held(const ColumnValue& value, char* at) const {
  if (!hasJsonForm(value)) return nullptr;
  const bool text = value.kind == ValueKind::Text || value.kind == ValueKind::Bytes;
  const size_t room = text ? kMaxEscapedBytesPerByte * (value.data.size() + 3) + 2 + kEscapeSlack : kMaxScalarText;
  if (room > static_cast<size_t>(limit_ - at)) return nullptr;
  return writeHolderValue(at, value);
}

// The holders' decoders write texts of their own length; the room the arena
// keeps for the values still to come is checked after them.
bool JsonRow::roomLeft(const char* at, size_t bytesLeft, size_t valuesLeft) const {
  const auto left = static_cast<size_t>(limit_ - at);
  return left >= kMaxEscapedBytesPerByte * bytesLeft + prefixTotal_ + kRoomPerValue * valuesLeft;
}

RowProgram::RowProgram(const std::vector<sqlserver::ColumnTypeInfo>& types, const MemberLayout& layout)
    : decoder_(types), layout_(layout), slotEnds_(types.size() + 1) {
  for (size_t i = 0; i < decoder_.columnCount(); ++i) {
    const sqlserver::ColumnTypeInfo& type = decoder_.type(i);
    decoder_.column(i).rowFailed = &rowFailed_;
    if (decoder_.handsContent(i) && type.content == Content::CodePageText && type.codePage != nullptr) {
      pages_.push_back(escapeTableFor(type.codePage));  // one per column: few columns are varchar
      decoder_.column(i).page = pages_.back().get();
    }
  }
  for (const Member& member : layout_.members) {
    prefixTotal_ += member.prefixLength;
    decoder_.column(member.column).prefix = layout_.prefixes.data() + member.prefixOffset;
    decoder_.column(member.column).prefixLength = member.prefixLength;
    std::memcpy(decoder_.column(member.column).prefixHead, layout_.prefixes.data() + member.prefixOffset,
                std::min(member.prefixLength, kCopyBlock));
    memberColumns_.push_back(static_cast<uint32_t>(member.column));
  }
  inColumnOrder_ = layout_.members.size() == types.size();
  for (size_t i = 0; inColumnOrder_ && i < layout_.members.size(); ++i)
    inColumnOrder_ = layout_.members[i].column == i;
  // A column without a member of its own is still decoded, for its failure
  // text; only the one-pass path does that.
  locatesRows_ = decoder_.locates() && !types.empty() && layout_.members.size() == types.size();
  if (locatesRows_) decoder_.setWriteOrder(memberColumns_);
  shortPrefixes_ = std::all_of(layout_.members.begin(), layout_.members.end(),
                               [](const Member& member) { return member.prefixLength <= kCopyBlock; });
  roomPerRow_ = 3 + prefixTotal_ + kRoomPerValue * (types.size() + 1);
}

RowProgram::~RowProgram() = default;

bool RowProgram::ensureArena(size_t bytes) {
  std::unique_ptr<char[]> bigger(new (std::nothrow) char[bytes]);
  if (!bigger) return false;
  arena_ = std::move(bigger);
  arenaSize_ = bytes;
  return true;
}

size_t RowProgram::readOneRow(const uint8_t* bytes, size_t size, const uint8_t* nullBitmap) {
  return nullBitmap ? readRowOf<true>(bytes, size, nullBitmap) : readRowOf<false>(bytes, size, nullptr);
}

// The row's text is written into the arena, which first gets room for any
// row of these bytes.
template <bool kNullBits>
size_t RowProgram::readRowOf(const uint8_t* bytes, size_t size, const uint8_t* nullBitmap) {
  const size_t room = kMaxEscapedBytesPerByte * size + prefixTotal_ + kRoomPerValue * (decoder_.columnCount() + 1);
  if (room > arenaSize_ && !ensureArena(room)) return kNotTaken;
  char* const arena = arena_.get();
  JsonRow row(arena, arena + arenaSize_, slotEnds_.data() + 1, prefixTotal_);
  return decoder_.readRow<kNullBits>(bytes, size, nullBitmap, row, arena);
}

template <bool kShortPrefixes>
inline size_t RowProgram::readLocatedRow(const uint8_t* bytes, size_t size, const uint8_t* nullBitmap) {
  const size_t used = nullBitmap ? decoder_.locateRow<true>(bytes, size, nullBitmap)
                                 : decoder_.locateRow<false>(bytes, size, nullptr);
  if (!taken(used)) return used;
  // As in readRow: memory running out fails the document, not the reader.
  try {
    if (!writeLocatedRow<kShortPrefixes>(used)) return kNotTaken;
    ++rowCount_;
  } catch (const std::bad_alloc&) {
    out_->outOfMemory();
  }
  ++written_;
  return used;
}

size_t RowProgram::readLongPrefixedRow(const uint8_t* bytes, size_t size, const uint8_t* nullBitmap) {
  return readLocatedRow<false>(bytes, size, nullBitmap);
}

// Room for the whole row is made once: its values' texts need what the
// arena's would (readRowOf), over the row's own bytes.
template <bool kShortPrefixes>
inline bool RowProgram::writeLocatedRow(size_t rowBytes) {
  char* at = out_->reserve(kMaxEscapedBytesPerByte * rowBytes + roomPerRow_);
  if (rowCount_ > 0) {
    std::memcpy(at, " , ", 3);
    at += 3;
  }
  at = decoder_.writeLocatedRow<kShortPrefixes>(at);
  // A value not written leaves the whole row, and the text written for it
  // past the document's end, to the holders.
  if (rowFailed_) [[unlikely]] {
    rowFailed_ = false;
    return false;
  }
  *at++ = '}';
  // The document read anew rather than kept across the values' calls, which
  // would take one more register saved and restored per row.
  out_->setEnd(at);
  return true;
}

size_t RowProgram::readRow(const uint8_t* bytes, size_t size, const uint8_t* nullBitmap) {
  if (located_ == Located::ShortPrefixes) [[likely]]
    return readLocatedRow<true>(bytes, size, nullBitmap);
  if (located_ == Located::LongPrefixes) return readLongPrefixedRow(bytes, size, nullBitmap);
  const size_t used = readOneRow(bytes, size, nullBitmap);
  if (!taken(used) || out_ == nullptr) return used;
  // Memory running out in the document must not unwind through the response
  // reader, which called us: the row is taken all the same and the document
  // fails, as when its text cannot be written, which Rowcast sees after the
  // read.
  try {
    writeTakenRow();
  } catch (const std::bad_alloc&) {
    out_->outOfMemory();
    ++written_;
  }
  return used;
}

void RowProgram::writeTakenRow() {
  writeRow(*out_, rowCount_ > 0);
  ++rowCount_;
  ++written_;
}

void RowProgram::writeRow(DocumentSink& out, bool afterRow) const {
  if (layout_.members.empty()) {
    out.append(afterRow ? " , {}" : "{}");
    return;
  }
  // The arena holds at least every member's text, and kRoomPerValue to spare
  // behind the last. The separator from the row before shares the room.
  // The last slot ends where the row's text ends.
  const size_t used = slotEnds_.back();
  char* at = out.reserve(3 + used + 1 + 2 * kCopyBlock);
  if (afterRow) {
    std::memcpy(at, " , ", 3);
    at += 3;
  }
  const char* arena = arena_.get();
  if (inColumnOrder_) {
    std::memcpy(at, arena, used);
    at += used;
  } else {
    const uint32_t* ends = slotEnds_.data();
    for (const uint32_t column : memberColumns_) {
      const uint32_t start = ends[column];
      const uint32_t length = ends[column + 1] - start;
      copyFirstBlocks<2>(at, arena + start, length);
      at += length;
    }
  }
  *at++ = '}';
  out.setEnd(at);
}

}  // namespace render
