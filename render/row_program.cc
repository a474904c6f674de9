#include "render/row_program.h"

#include <array>
#include <cstring>
#include <new>
#include <string_view>
#include <utility>

#include "sqlserver/text/codepage.h"
#include "sqlserver/values/content_decode.h"
#include "sqlserver/values/value_bytes.h"

namespace render {

namespace {

using sqlserver::ColumnValue;
using sqlserver::Content;
using sqlserver::Framed;
using sqlserver::ValueForm;
using sqlserver::ValueKind;
using Code = RowProgram::Code;
using Cursor = RowProgram::Cursor;
using Step = RowProgram::Step;
using Stop = RowProgram::Stop;
using Way = RowProgram::Way;

// The arena holds any row that fits in a packet: every content byte becomes
// at most kMaxEscapedBytesPerByte bytes of text, and a value of few or no
// bytes (a null, a number, a decimal of up to 38 digits, quotes) at most this
// many, slack for the wide stores of the writers included.
constexpr size_t kRoomPerValue = 128;

// The prefix of a column without a member of its own.
constexpr char kNoPrefix[kCopyBlock] = {};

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
  return table;
}

Way wayFor(const sqlserver::ColumnTypeInfo& type) {
  if (type.form == ValueForm::LongLength || type.form == ValueForm::Variant) return Way::WholeValue;
  // A scale beyond any the server uses (the byte allows 255) makes texts
  // longer than a value's room here; the holders' writer checks its room.
  if (type.content == Content::Decimal && type.scale > kMaxScaledJsonScale) return Way::Holder;
  if (type.content == Content::CodePageText && type.codePage != nullptr && !sqlserver::isSingleBytePage(type.codePage))
    return Way::Holder;
  return Way::Json;
}

Code byteLengthCode(Content content) {
  switch (content) {
    case Content::Integer: return Code::ByteInteger;
    case Content::Boolean: return Code::ByteBoolean;
    case Content::Float: return Code::ByteFloat;
    case Content::Decimal: return Code::ByteDecimal;
    case Content::DateTime2: return Code::ByteDateTime2;
    case Content::Guid: return Code::ByteGuid;
    default: return Code::General;
  }
}

Code lengthCode(Content content, Code bytes, Code codePageText, Code utf16Text) {
  switch (content) {
    case Content::Bytes: return bytes;
    case Content::CodePageText: return codePageText;
    case Content::Utf16Text: return utf16Text;
    default: return Code::General;
  }
}

Code codeFor(ValueForm form, Content content, Way way) {
  if (way != Way::Json) return Code::General;
  switch (form) {
    case ValueForm::Fixed: return content == Content::Integer ? Code::FixedInteger : Code::General;
    case ValueForm::ByteLength: return byteLengthCode(content);
    case ValueForm::ShortLength:
      return lengthCode(content, Code::ShortBytes, Code::ShortCodePageText, Code::ShortUtf16Text);
    case ValueForm::PartialLength:
      return lengthCode(content, Code::PartialBytes, Code::PartialCodePageText, Code::PartialUtf16Text);
    default: return Code::General;
  }
}

// One value's content written by the JSON consumer; the end of its text, or
// nullptr with `stop` saying why not.
template <Content kContent>
[[gnu::always_inline]] inline char* writeContent(const Step& step, const uint8_t* p, size_t n, char* out, Stop& stop) {
  JsonContent to{out, step.page};
  char* end = sqlserver::decodeContentAs(kContent, *step.type, p, n, to);
  if (end == nullptr) [[unlikely]]
    stop = to.lacksJsonForm ? Stop::NoJsonForm : Stop::Elsewhere;
  return end;
}

template <Content kContent>
char* writeContentOf(const Step& step, const uint8_t* p, size_t n, char* out, Stop& stop) {
  return writeContent<kContent>(step, p, n, out, stop);
}

// writeContent for a content known only at run time: one writer per content.
using ContentWriter = char* (*)(const Step& step, const uint8_t* p, size_t n, char* out, Stop& stop);
template <size_t... kContents>
constexpr std::array<ContentWriter, sqlserver::kContentCount> contentWriters(std::index_sequence<kContents...>) {
  return {&writeContentOf<static_cast<Content>(kContents)>...};
}
constexpr auto kContentWriters = contentWriters(std::make_index_sequence<sqlserver::kContentCount>());

// What a framing other than a value means for the row: a null is written
// here, the rest stop the row.
[[gnu::always_inline]] inline Stop notValue(Framed framed, Cursor& at) {
  switch (framed) {
    case Framed::Null: at.out = writeLiteral(at.out, "null"); return Stop::None;
    case Framed::RunsPast: return Stop::RunsPast;
    default: return Stop::Elsewhere;
  }
}

// One value of a column whose framing and content the step's code fixes:
// the length prefix read and checked, then the content written.
template <ValueForm kForm, Content kContent>
[[gnu::always_inline]] inline Stop readAs(const Step& step, Cursor& at) {
  size_t length = 0;
  size_t trailer = 0;
  const Framed framed = sqlserver::frameValue<kForm>(at.p, at.end, step.maxLength, length, trailer);
  if (framed != Framed::Value) [[unlikely]]
    return notValue(framed, at);
  Stop stop = Stop::None;
  char* end = writeContent<kContent>(step, at.p, length, at.out, stop);
  if (end == nullptr) [[unlikely]]
    return stop;
  at.out = end;
  at.p += length + trailer;
  return Stop::None;
}

}  // namespace

RowProgram::RowProgram(const std::vector<sqlserver::ColumnTypeInfo>& types, const MemberLayout& layout)
    : types_(types), layout_(layout), slotEnds_(types.size() + 1) {
  steps_.reserve(types_.size());
  for (const sqlserver::ColumnTypeInfo& type : types_) {
    const Way way = wayFor(type);
    Step step{way,     codeFor(type.form, type.content, way), type.form, type.content, type.maxLength, &type,
              nullptr, kNoPrefix,                             0};
    if (way == Way::Json && type.content == Content::CodePageText && type.codePage != nullptr) {
      pages_.push_back(escapeTableFor(type.codePage));  // one per column: few columns are varchar
      step.page = pages_.back().get();
    }
    steps_.push_back(step);
  }
  for (const Member& member : layout_.members) {
    prefixTotal_ += member.prefixLength;
    steps_[member.column].prefix = layout_.prefixes.data() + member.prefixOffset;
    steps_[member.column].prefixLength = member.prefixLength;
    memberColumns_.push_back(static_cast<uint32_t>(member.column));
  }
  inColumnOrder_ = layout_.members.size() == steps_.size();
  for (size_t i = 0; inColumnOrder_ && i < layout_.members.size(); ++i)
    inColumnOrder_ = layout_.members[i].column == i;
}

RowProgram::~RowProgram() = default;

bool RowProgram::ensureArena(size_t bytes) {
  std::unique_ptr<char[]> bigger(new (std::nothrow) char[bytes]);
  if (!bigger) return false;
  arena_ = std::move(bigger);
  arenaSize_ = bytes;
  return true;
}

char* RowProgram::writeDecoded(const ColumnValue& value, char* out, const char* limit) {
  if (!hasJsonForm(value)) return nullptr;
  const bool text = value.kind == ValueKind::Text || value.kind == ValueKind::Bytes;
  const size_t room = text ? kMaxEscapedBytesPerByte * (value.data.size() + 3) + 2 + kEscapeSlack : kMaxScalarText;
  if (room > static_cast<size_t>(limit - out)) return nullptr;
  return writeHolderValue(out, value);
}

char* RowProgram::writeThroughHolder(const Step& step, const uint8_t* p, size_t n, char* out) {
  if (!sqlserver::decodeHeldContent(*step.type, p, n, holder_)) return nullptr;
  return writeDecoded(holder_, out, arena_.get() + arenaSize_);
}

// The holders' decoders write texts of their own length; the room the arena
// keeps for the values still to come is checked after them.
bool RowProgram::roomLeftAfter(const Cursor& at, size_t valuesLeft) const {
  const size_t left = static_cast<size_t>(arena_.get() + arenaSize_ - at.out);
  return left >= kMaxEscapedBytesPerByte * static_cast<size_t>(at.end - at.p) + prefixTotal_ +
                     kRoomPerValue * valuesLeft;
}

size_t RowProgram::readRow(const uint8_t* bytes, size_t size, const uint8_t* nullBitmap) {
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

size_t RowProgram::readOneRow(const uint8_t* bytes, size_t size, const uint8_t* nullBitmap) {
  // A row without a null bitmap (ROW rather than NBCROW) tests no bits.
  return nullBitmap ? readRowOf<true>(bytes, size, nullBitmap) : readRowOf<false>(bytes, size, nullptr);
}

template <bool kNullBits>
size_t RowProgram::readRowOf(const uint8_t* bytes, size_t size, const uint8_t* nullBitmap) {
  const size_t count = steps_.size();
  const size_t room = kMaxEscapedBytesPerByte * size + prefixTotal_ + kRoomPerValue * (count + 1);
  if (room > arenaSize_ && !ensureArena(room)) return kNotTaken;
  char* const arena = arena_.get();
  Cursor at{bytes, bytes + size, arena};
  const Step* const steps = steps_.data();
  uint32_t* const slotEnds = slotEnds_.data() + 1;
  for (size_t i = 0; i < count; ++i) {
    const Step& step = steps[i];
    copyFirstBlocks<1>(at.out, step.prefix, step.prefixLength);
    at.out += step.prefixLength;
    Stop stop = Stop::None;
    if (kNullBits && sqlserver::isNullInBitmap(nullBitmap, i)) {
      at.out = writeLiteral(at.out, "null");
    } else {
      stop = readValue(step, at, count - i);
    }
    // A value without a JSON form leaves the row to the holders too, which
    // write it as the empty element.
    if (stop != Stop::None) [[unlikely]]
      return stop == Stop::RunsPast ? kRunsPast : kNotTaken;
    slotEnds[i] = static_cast<uint32_t>(at.out - arena);
  }
  used_ = static_cast<size_t>(at.out - arena);
  return static_cast<size_t>(at.p - bytes);
}

// One value, by its step's code; `valuesLeft` counts it and the values after
// it in the row.
[[gnu::always_inline]] inline Stop RowProgram::readValue(const Step& step, Cursor& at, size_t valuesLeft) {
  switch (step.code) {
    case Code::FixedInteger: return readAs<ValueForm::Fixed, Content::Integer>(step, at);
    case Code::ByteInteger: return readAs<ValueForm::ByteLength, Content::Integer>(step, at);
    case Code::ByteBoolean: return readAs<ValueForm::ByteLength, Content::Boolean>(step, at);
    case Code::ByteFloat: return readAs<ValueForm::ByteLength, Content::Float>(step, at);
    case Code::ByteDecimal: return readAs<ValueForm::ByteLength, Content::Decimal>(step, at);
    case Code::ByteDateTime2: return readAs<ValueForm::ByteLength, Content::DateTime2>(step, at);
    case Code::ByteGuid: return readAs<ValueForm::ByteLength, Content::Guid>(step, at);
    case Code::ShortBytes: return readAs<ValueForm::ShortLength, Content::Bytes>(step, at);
    case Code::ShortCodePageText: return readAs<ValueForm::ShortLength, Content::CodePageText>(step, at);
    case Code::ShortUtf16Text: return readAs<ValueForm::ShortLength, Content::Utf16Text>(step, at);
    case Code::PartialBytes: return readAs<ValueForm::PartialLength, Content::Bytes>(step, at);
    case Code::PartialCodePageText: return readAs<ValueForm::PartialLength, Content::CodePageText>(step, at);
    case Code::PartialUtf16Text: return readAs<ValueForm::PartialLength, Content::Utf16Text>(step, at);
    case Code::General: break;
  }
  return readGeneral(step, at, valuesLeft);
}

// A value of any other framing or content: by form, then by content.
RowProgram::Stop RowProgram::readGeneral(const Step& step, Cursor& at, size_t valuesLeft) {
  if (step.way == Way::WholeValue) return readWholeValue(step, at, valuesLeft);
  size_t length = 0;
  size_t trailer = 0;
  const Framed framed = sqlserver::frameValueOf(step.form, at.p, at.end, step.maxLength, length, trailer);
  if (framed != Framed::Value) return notValue(framed, at);
  Stop stop = Stop::Elsewhere;
  char* end = nullptr;
  if (step.way == Way::Json) {
    end = kContentWriters[static_cast<size_t>(step.content)](step, at.p, length, at.out, stop);
  } else {
    end = writeThroughHolder(step, at.p, length, at.out);
  }
  if (end == nullptr) return stop;
  at.out = end;
  at.p += length + trailer;
  if (step.way == Way::Holder && !roomLeftAfter(at, valuesLeft)) return Stop::Elsewhere;
  return Stop::None;
}

// A value that only the holders' decoder reads (text, ntext and image
// framing, sql_variant), over the bytes given.
RowProgram::Stop RowProgram::readWholeValue(const Step& step, Cursor& at, size_t valuesLeft) {
  const uint8_t* p = at.p;
  if (!sqlserver::decodeHeldValue(*step.type, p, at.end, holder_)) return Stop::Elsewhere;
  char* end = writeDecoded(holder_, at.out, arena_.get() + arenaSize_);
  if (end == nullptr) return Stop::Elsewhere;
  at.out = end;
  at.p = p;
  return roomLeftAfter(at, valuesLeft) ? Stop::None : Stop::Elsewhere;
}

void RowProgram::writeRow(DocumentSink& out, bool afterRow) const {
  if (layout_.members.empty()) {
    out.append(afterRow ? " , {}" : "{}");
    return;
  }
  // The arena holds at least every member's text, and kRoomPerValue to spare
  // behind the last. The separator from the row before shares the room.
  char* at = out.reserve(3 + used_ + 1 + 2 * kCopyBlock);
  if (afterRow) {
    std::memcpy(at, " , ", 3);
    at += 3;
  }
  const char* arena = arena_.get();
  if (inColumnOrder_) {
    std::memcpy(at, arena, used_);
    at += used_;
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
