#include "render/row_program.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <string_view>

#include "render/byte_text.h"
#include "sqlserver/text/codepage.h"
#include "sqlserver/values/column_decode.h"
#include "sqlserver/values/decimal_text.h"
#include "sqlserver/values/sql_time.h"
#include "sqlserver/base/little_endian.h"

namespace render {

// A reader over the bytes of the current packet only: a value that runs past
// them fails, and the row goes to the holders, which read on.
class RowProgram::PacketBytes : public sqlserver::ByteReader {
 public:
  void reset(const uint8_t* p, const uint8_t* end) {
    cur_ = p;
    end_ = end;
  }
  const uint8_t* position() const { return cur_; }

 protected:
  bool nextChunk() override {
    error_ = "EOF";
    return false;
  }
};

namespace {

using sqlserver::ColumnValue;
using sqlserver::Content;
using sqlserver::ValueForm;
using sqlserver::ValueKind;

constexpr uint64_t kPlpNull = 0xFFFFFFFFFFFFFFFF;
constexpr uint64_t kPlpUnknownTotal = 0xFFFFFFFFFFFFFFFE;
constexpr uint16_t kShortLengthNull = 0xFFFF;

// The arena holds any row that fits in a packet: every content byte becomes
// at most kMaxEscapedBytesPerByte bytes of text, and a value of few or no
// bytes (a null, a number, a decimal of up to 38 digits, quotes) at most this
// many, slack for the wide stores of the writers included.
constexpr size_t kRoomPerValue = 128;
// Decimals of up to this scale fit that room: a sign, 39 digits, a point,
// leading zeros and quotes.
constexpr uint8_t kMaxDecimalScale = 38;

// Copies n bytes in whole blocks: up to kCopyBlock - 1 bytes past n are read
// from `from` and written to `to`, both of which have that much slack (the
// prefixes are padded, the arena has kRoomPerValue spare, the room reserved
// in the document kCopyBlock more than the row).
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

// The prefix of a column without a member of its own.
constexpr char kNoPrefix[kCopyBlock] = {};

template <class T>
T load(const uint8_t* p) {
  T v;
  std::memcpy(&v, p, sizeof v);  // the wire is little-endian, as is x86-64
  return v;
}

char* writeQuoted(char* out, const char* text, size_t n) {
  *out++ = '"';
  if (n <= 16) {
    out = escapeShortJsonText(out, text, n);
  } else {
    escapeJsonText(out, text, text + n, text + n);
  }
  *out++ = '"';
  return out;
}

char* writeLiteral(char* out, const char (&text)[5]) {
  std::memcpy(out, text, 4);
  return out + 4;
}

// Bytes are written as the integer they spell when they spell one, as the
// holders' path does for decimal, money and binary values.
char* writeBytesValue(char* out, const uint8_t* p, size_t n) {
  const std::string_view bytes(reinterpret_cast<const char*>(p), n);
  if (const auto integer = parseIntegerText(bytes)) return writeJsonInteger(out, *integer);
  return writeQuoted(out, bytes.data(), n);
}

// A decimal of up to 64 bits of magnitude, written from the integer: the
// digits of the scaled text as decimal_text lays them out, then the rule for
// bytes (an integer when the scale is 0 and it fits, else a string).
char* writeSmallDecimal(char* out, bool negative, uint64_t magnitude, int scale) {
  if (magnitude == 0) negative = false;  // a negative zero has no sign
  if (scale == 0) {
    constexpr uint64_t kMinMagnitude = uint64_t{1} << 63;
    if (!negative && magnitude <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
      return writeJsonInteger(out, static_cast<int64_t>(magnitude));
    if (negative && magnitude <= kMinMagnitude) return writeJsonInteger(out, static_cast<int64_t>(0 - magnitude));
  }
  char buf[24 + 256 + 4];
  char* end = buf + sizeof buf;
  char* p = end;
  if (scale > 0) {
    int done = 0;
    for (; done + 2 <= scale; done += 2) {
      p -= 2;
      std::memcpy(p, kDigitPairs + 2 * (magnitude % 100), 2);
      magnitude /= 100;
    }
    if (done < scale) {
      *--p = static_cast<char>('0' + magnitude % 10);
      magnitude /= 10;
    }
    *--p = '.';
  }
  p = writeDigitsBefore(p, magnitude);
  if (negative) *--p = '-';
  *out++ = '"';
  const size_t n = static_cast<size_t>(end - p);
  std::memcpy(out, p, n);
  out += n;
  *out++ = '"';
  return out;
}

bool decodeTimeContent(const sqlserver::ColumnTypeInfo& type, std::string_view bytes, sqlserver::TimeValue& t) {
  switch (type.content) {
    case Content::DateTime:
      return bytes.size() == 8 ? sqlserver::decodeDateTime(bytes, t) : sqlserver::decodeSmallDateTime(bytes, t);
    case Content::Date: return sqlserver::decodeDate(bytes, t);
    case Content::Time: return sqlserver::decodeTime(bytes, type.scale, t);
    case Content::DateTime2: return sqlserver::decodeDateTime2(bytes, type.scale, t);
    default: return sqlserver::decodeDateTimeOffset(bytes, type.scale, t);
  }
}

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

RowProgram::Op opFor(const sqlserver::ColumnTypeInfo& type) {
  using Op = RowProgram::Op;
  if (type.form == ValueForm::LongLength || type.form == ValueForm::Variant) return Op::Value;
  switch (type.content) {
    case Content::Null: return Op::Null;
    case Content::Integer: return Op::Integer;
    case Content::Boolean: return Op::Boolean;
    case Content::Single: return Op::Single;
    case Content::Float: return Op::Float;
    // A scale beyond any the server uses (the byte allows 255) makes texts
    // longer than a value's room here; the holders' writer checks its room.
    case Content::Decimal: return type.scale <= kMaxDecimalScale ? Op::Decimal : Op::Content;
    case Content::DateTime2: return Op::DateTime2;
    case Content::DateTime: case Content::Date: case Content::Time: case Content::DateTimeOffset:
      return Op::Time;
    case Content::Guid: return Op::Guid;
    case Content::Bytes: return Op::Bytes;
    case Content::CodePageText:
      if (type.codePage == nullptr) return Op::RawText;
      return sqlserver::isSingleBytePage(type.codePage) ? Op::PageText : Op::Content;
    case Content::Utf16Text: return Op::Utf16Text;
    default: return Op::Content;  // money, and any content added later
  }
}

RowProgram::Code codeFor(ValueForm form, RowProgram::Op op) {
  using Code = RowProgram::Code;
  using Op = RowProgram::Op;
  if (form == ValueForm::ByteLength) {
    switch (op) {
      case Op::Integer: return Code::ByteInteger;
      case Op::Boolean: return Code::ByteBoolean;
      case Op::Float: return Code::ByteFloat;
      case Op::Decimal: return Code::ByteDecimal;
      case Op::DateTime2: return Code::ByteDateTime2;
      case Op::Time: return Code::ByteTime;
      case Op::Guid: return Code::ByteGuid;
      default: return Code::General;
    }
  }
  if (form == ValueForm::ShortLength) {
    switch (op) {
      case Op::Bytes: return Code::ShortBytes;
      case Op::RawText: return Code::ShortRawText;
      case Op::PageText: return Code::ShortPageText;
      case Op::Utf16Text: return Code::ShortUtf16Text;
      default: return Code::General;
    }
  }
  if (form == ValueForm::PartialLength) {
    switch (op) {
      case Op::Bytes: return Code::PartialBytes;
      case Op::RawText: return Code::PartialRawText;
      case Op::PageText: return Code::PartialPageText;
      case Op::Utf16Text: return Code::PartialUtf16Text;
      default: return Code::General;
    }
  }
  return Code::General;
}

// What reading a value's length prefix found.
enum class Got : uint8_t { Value, Null, RunsPast, NotTaken };

// A one-byte length (0: null) and then that many bytes, at most the column's
// maximum: the bytes start at p on return.
[[gnu::always_inline]] inline Got byteLength(const uint8_t*& p, const uint8_t* end, uint32_t maxLength, size_t& n) {
  if (p == end) return Got::RunsPast;
  n = *p++;
  if (n == 0) return Got::Null;
  if (n > maxLength) return Got::NotTaken;
  return static_cast<size_t>(end - p) < n ? Got::RunsPast : Got::Value;
}

// A two-byte length (0xFFFF: null), as byteLength.
[[gnu::always_inline]] inline Got shortLength(const uint8_t*& p, const uint8_t* end, uint32_t maxLength, size_t& n) {
  if (end - p < 2) return Got::RunsPast;
  n = load<uint16_t>(p);
  p += 2;
  if (n == kShortLengthNull) return Got::Null;
  if (n > maxLength) return Got::NotTaken;
  return static_cast<size_t>(end - p) < n ? Got::RunsPast : Got::Value;
}

// A partial-length value of one chunk and the terminator, or the terminator
// alone; more chunks (a character may be split between them) go to the
// holders. `after` is the terminator's bytes behind the content. Such a value
// has no declared maximum.
[[gnu::always_inline]] inline Got partialLength(const uint8_t*& p, const uint8_t* end, size_t& n, size_t& after) {
  if (end - p < 8) return Got::RunsPast;
  const uint64_t total = load<uint64_t>(p);
  p += 8;
  if (total == kPlpNull) return Got::Null;  // no chunk follows
  if (end - p < 4) return Got::RunsPast;
  const uint32_t chunk = load<uint32_t>(p);
  p += 4;
  if (total != kPlpUnknownTotal && total != chunk) return Got::NotTaken;
  if (chunk > 0) {
    if (static_cast<size_t>(end - p) < size_t{chunk} + 4) return Got::RunsPast;
    if (load<uint32_t>(p + chunk) != 0) return Got::NotTaken;
    after = 4;
  }
  n = chunk;
  return Got::Value;
}

}  // namespace

char* writeHolderValue(char* at, const ColumnValue& value) {
  switch (value.kind) {
    case ValueKind::Null: return writeLiteral(at, "null");
    case ValueKind::Integer: return writeJsonInteger(at, value.integer);
    case ValueKind::Single: return writeJsonSingle(at, value.single);
    case ValueKind::Float: return writeJsonFloat(at, value.floating);
    case ValueKind::Boolean:
      if (value.boolean) return writeLiteral(at, "true");
      std::memcpy(at, "false", 5);
      return at + 5;
    case ValueKind::Bytes:
      // Only bytes are tried as integers: drivers deliver decimal and money
      // columns this way, and their texts are numbers.
      return writeBytesValue(at, reinterpret_cast<const uint8_t*>(value.data.data()), value.data.size());
    case ValueKind::Text: return writeQuoted(at, value.data.data(), value.data.size());
    case ValueKind::Time: return writeJsonTime(at, value.time);
  }
  return at;
}

RowProgram::RowProgram(const std::vector<sqlserver::ColumnTypeInfo>& types, const MemberLayout& layout)
    : types_(types), layout_(layout), slotEnds_(types.size() + 1), reader_(std::make_unique<PacketBytes>()) {
  steps_.reserve(types_.size());
  for (const sqlserver::ColumnTypeInfo& type : types_) {
    const Op op = opFor(type);
    Step step{op, codeFor(type.form, op), type.form, type.maxLength, &type, nullptr, kNoPrefix, 0};
    if (step.op == Op::PageText) {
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

template <RowProgram::Op kOp>
[[gnu::always_inline]] inline char* RowProgram::writeContent(const Step& step, const uint8_t* p, size_t n,
                                                             char* out) {
  switch (kOp) {
    case Op::Null: return writeLiteral(out, "null");
    case Op::Integer:
      switch (n) {
        case 1: return writeJsonInteger(out, p[0]);
        case 2: return writeJsonInteger(out, load<int16_t>(p));
        case 4: return writeJsonInteger(out, load<int32_t>(p));
        case 8: return writeJsonInteger(out, load<int64_t>(p));
      }
      return nullptr;
    case Op::Boolean:
      if (n != 1) return nullptr;
      if (p[0] != 0) return writeLiteral(out, "true");
      std::memcpy(out, "false", 5);
      return out + 5;
    case Op::Single:
    case Op::Float:
      // nullptr for a length it cannot have, or a value with no JSON form
      if (n == 4) {
        const float v = load<float>(p);
        return kOp == Op::Single ? writeJsonSingle(out, v) : writeJsonFloat(out, v);
      }
      return n == 8 ? writeJsonFloat(out, load<double>(p)) : nullptr;
    case Op::Decimal:
      if (n == 5 || n == 9) {
        const uint64_t magnitude = n == 5 ? load<uint32_t>(p + 1) : load<uint64_t>(p + 1);
        return writeSmallDecimal(out, p[0] == 0, magnitude, step.type->scale);
      }
      scratch_.clear();
      if (!sqlserver::appendDecimalValue(std::string_view(reinterpret_cast<const char*>(p), n), step.type->scale,
                                         scratch_))
        return nullptr;
      return writeBytesValue(out, reinterpret_cast<const uint8_t*>(scratch_.data()), scratch_.size());
    case Op::DateTime2:
      if (char* end = writeDateTime2Json(out, p, n, step.type->scale)) return end;
      [[fallthrough]];  // the general decoder tells whether it is a failure
    case Op::Time: {
      sqlserver::TimeValue t;
      if (!decodeTimeContent(*step.type, std::string_view(reinterpret_cast<const char*>(p), n), t)) return nullptr;
      return writeJsonTime(out, t);
    }
    case Op::Guid:
      if (n != 16) return nullptr;
      return writeBytesValue(out, p, n);
    case Op::Bytes: return writeBytesValue(out, p, n);
    case Op::RawText: return writeQuoted(out, reinterpret_cast<const char*>(p), n);
    case Op::PageText:
      *out++ = '"';
      out = escapeSingleByteText(out, p, n, *step.page);
      *out++ = '"';
      return out;
    case Op::Utf16Text:
      if (n % 2 != 0) return nullptr;
      *out++ = '"';
      out = escapeUtf16Json(out, p, n / 2);
      *out++ = '"';
      return out;
    case Op::Content:
    case Op::Value:
      break;
  }
  if (!sqlserver::decodeContent(*step.type, std::string_view(reinterpret_cast<const char*>(p), n), holder_))
    return nullptr;
  return writeDecoded(holder_, out, arena_.get() + arenaSize_);
}

char* RowProgram::writeAnyContent(const Step& step, const uint8_t* p, size_t n, char* out) {
  switch (step.op) {
    case Op::Null: return writeContent<Op::Null>(step, p, n, out);
    case Op::Integer: return writeContent<Op::Integer>(step, p, n, out);
    case Op::Boolean: return writeContent<Op::Boolean>(step, p, n, out);
    case Op::Single: return writeContent<Op::Single>(step, p, n, out);
    case Op::Float: return writeContent<Op::Float>(step, p, n, out);
    case Op::Decimal: return writeContent<Op::Decimal>(step, p, n, out);
    case Op::DateTime2: return writeContent<Op::DateTime2>(step, p, n, out);
    case Op::Time: return writeContent<Op::Time>(step, p, n, out);
    case Op::Guid: return writeContent<Op::Guid>(step, p, n, out);
    case Op::Bytes: return writeContent<Op::Bytes>(step, p, n, out);
    case Op::RawText: return writeContent<Op::RawText>(step, p, n, out);
    case Op::PageText: return writeContent<Op::PageText>(step, p, n, out);
    case Op::Utf16Text: return writeContent<Op::Utf16Text>(step, p, n, out);
    case Op::Content: return writeContent<Op::Content>(step, p, n, out);
    case Op::Value: return writeContent<Op::Value>(step, p, n, out);
  }
  return nullptr;
}

size_t RowProgram::readRow(const uint8_t* bytes, size_t size, const uint8_t* nullBitmap) {
  size_t total = readOneRow(bytes, size, nullBitmap);
  if (!taken(total) || out_ == nullptr) return total;
  // The row goes into the document at once, and so does every row after it
  // whose bytes are here too: a packet of rows costs one offer, not one per row.
  // Memory running out in the document must not unwind through the response
  // reader, which called us: the row is taken all the same and the document
  // fails, as when its text cannot be written, which Rowcast sees after the
  // read.
  try {
    writeTakenRow();
    constexpr uint8_t kTokenRow = 0xD1;
    constexpr uint8_t kTokenNbcRow = 0xD2;
    const size_t bitmapBytes = (steps_.size() + 7) / 8;
    while (total < size) {
      size_t start = total + 1;
      const uint8_t* bitmap = nullptr;
      if (bytes[total] == kTokenNbcRow) {
        if (size - start < bitmapBytes) break;
        bitmap = bytes + start;
        start += bitmapBytes;
      } else if (bytes[total] != kTokenRow) {
        break;
      }
      const size_t used = readOneRow(bytes + start, size - start, bitmap);
      if (!taken(used)) break;  // offered again on its own, token and all
      total = start + used;
      writeTakenRow();
    }
  } catch (const std::bad_alloc&) {
    out_->outOfMemory();
    ++written_;
  }
  return total;
}

void RowProgram::writeTakenRow() {
  if (rowCount_ > 0) out_->append(" , ");
  writeRow(*out_);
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
  const uint8_t* p = bytes;
  const uint8_t* const end = bytes + size;
  char* const arena = arena_.get();
  char* out = arena;
  const Step* const steps = steps_.data();
  uint32_t* const slotEnds = slotEnds_.data() + 1;
  for (size_t i = 0; i < count; ++i) {
    const Step& step = steps[i];
    copyFirstBlocks<1>(out, step.prefix, step.prefixLength);
    out += step.prefixLength;
    size_t length = 0;
    size_t after = 0;  // bytes after the content: a PLP value's terminator
    Got got = Got::Value;
    if (kNullBits && (nullBitmap[i / 8] >> (i % 8) & 1) != 0) goto null;
// The length prefix of the form, then the content written as the op.
#define ROW_PROGRAM_VALUE(readLength, op)                         \
  got = readLength;                                               \
  if (got != Got::Value) [[unlikely]]                             \
    goto notValue;                                                \
  out = writeContent<op>(step, p, length, out);                   \
  goto advance
    switch (step.code) {
      case Code::ByteInteger: ROW_PROGRAM_VALUE(byteLength(p, end, step.maxLength, length), Op::Integer);
      case Code::ByteBoolean: ROW_PROGRAM_VALUE(byteLength(p, end, step.maxLength, length), Op::Boolean);
      case Code::ByteFloat: ROW_PROGRAM_VALUE(byteLength(p, end, step.maxLength, length), Op::Float);
      case Code::ByteDecimal: ROW_PROGRAM_VALUE(byteLength(p, end, step.maxLength, length), Op::Decimal);
      case Code::ByteDateTime2: ROW_PROGRAM_VALUE(byteLength(p, end, step.maxLength, length), Op::DateTime2);
      case Code::ByteTime: ROW_PROGRAM_VALUE(byteLength(p, end, step.maxLength, length), Op::Time);
      case Code::ByteGuid: ROW_PROGRAM_VALUE(byteLength(p, end, step.maxLength, length), Op::Guid);
      case Code::ShortBytes: ROW_PROGRAM_VALUE(shortLength(p, end, step.maxLength, length), Op::Bytes);
      case Code::ShortRawText: ROW_PROGRAM_VALUE(shortLength(p, end, step.maxLength, length), Op::RawText);
      case Code::ShortPageText: ROW_PROGRAM_VALUE(shortLength(p, end, step.maxLength, length), Op::PageText);
      case Code::ShortUtf16Text: ROW_PROGRAM_VALUE(shortLength(p, end, step.maxLength, length), Op::Utf16Text);
      case Code::PartialBytes: ROW_PROGRAM_VALUE(partialLength(p, end, length, after), Op::Bytes);
      case Code::PartialRawText: ROW_PROGRAM_VALUE(partialLength(p, end, length, after), Op::RawText);
      case Code::PartialPageText: ROW_PROGRAM_VALUE(partialLength(p, end, length, after), Op::PageText);
      case Code::PartialUtf16Text: ROW_PROGRAM_VALUE(partialLength(p, end, length, after), Op::Utf16Text);
      case Code::General: break;
    }
#undef ROW_PROGRAM_VALUE
    switch (step.form) {
      case ValueForm::Fixed:
        length = step.maxLength;
        if (length == 0) goto null;
        break;
      case ValueForm::ByteLength:
        if (p == end) return kRunsPast;
        length = *p++;
        if (length == 0) goto null;
        break;
      case ValueForm::ShortLength:
        if (end - p < 2) return kRunsPast;
        length = load<uint16_t>(p);
        p += 2;
        if (length == kShortLengthNull) goto null;
        break;
      case ValueForm::PartialLength:
        got = partialLength(p, end, length, after);
        if (got != Got::Value) goto notValue;
        goto content;  // a partial-length value has no declared maximum
      case ValueForm::LongLength:
      case ValueForm::Variant:
        reader_->reset(p, end);
        if (!sqlserver::decodeValue(*step.type, *reader_, holder_)) return kNotTaken;
        p = reader_->position();
        out = writeDecoded(holder_, out, arena + arenaSize_);
        if (out == nullptr) return kNotTaken;
        goto checkRoom;
    }
    // A value longer than its column declared is a broken stream, whatever
    // its content; the holders give the failure text.
    if (length > step.maxLength) return kNotTaken;
  content:
    if (static_cast<size_t>(end - p) < length) return kRunsPast;
    out = writeAnyContent(step, p, length, out);
    if (out == nullptr) return kNotTaken;
    p += length + after;
    goto checkRoom;
  notValue:
    if (got != Got::Null) return got == Got::RunsPast ? kRunsPast : kNotTaken;
  null:
    out = writeLiteral(out, "null");
  checkRoom:
    // The holders' decoders write texts of their own length; the room the
    // arena keeps for the values still to come is checked after them.
    if (step.op >= Op::Content &&
        static_cast<size_t>(arena + arenaSize_ - out) <
            kMaxEscapedBytesPerByte * static_cast<size_t>(end - p) + prefixTotal_ + kRoomPerValue * (count - i))
      return kNotTaken;
    slotEnds[i] = static_cast<uint32_t>(out - arena);
    continue;
  advance:
    if (out == nullptr) return kNotTaken;
    p += length + after;
    slotEnds[i] = static_cast<uint32_t>(out - arena);
  }
  used_ = static_cast<size_t>(out - arena);
  return static_cast<size_t>(p - bytes);
}

void RowProgram::writeRow(DocumentSink& out) const {
  if (layout_.members.empty()) {
    out.append("{}");
    return;
  }
  // The arena holds at least every member's text, and kRoomPerValue to spare
  // behind the last.
  char* at = out.reserve(used_ + 1 + 2 * kCopyBlock);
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
