#include "sqlserver/values/column_decode.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <utility>

#include "sqlserver/base/huge_pages.h"
#include "sqlserver/text/codepage.h"
#include "sqlserver/text/utf16.h"
#include "sqlserver/values/content_decode.h"
#include "sqlserver/values/decimal_text.h"
#include "sqlserver/values/sql_time.h"
#include "sqlserver/values/value_bytes.h"
#include "sqlserver/values/variant.h"

namespace sqlserver {
namespace {

// The holder as the content decoder's consumer: each content kept as its
// kind of value. False for a length the type cannot have; the failure text
// is built out of line, off the path every value takes.
struct HolderContent {
  using Out = bool;
  ColumnValue& out;

  bool malformed() { return false; }
  bool null() {
    out.setNull();
    return true;
  }
  bool integer(int64_t v) {
    out.setInteger(v);
    return true;
  }
  bool single(float v) {
    out.setSingle(v);
    return true;
  }
  bool floating(double v) {
    out.setFloat(v);
    return true;
  }
  bool boolean(bool v) {
    out.setBoolean(v);
    return true;
  }
  bool scaled(bool negative, uint64_t magnitude, uint8_t scale) {
    appendScaledMagnitude(negative, magnitude, scale, out.beginBytes());
    return true;
  }
  bool decimalText(std::string_view text) {
    out.setBytes(text);
    return true;
  }
  bool dateClock(const DateClock& v) {
    out.setTime(instantOf(v));
    return true;
  }
  bool bytes(const uint8_t* p, size_t n) {
    out.setBytes(std::string_view(reinterpret_cast<const char*>(p), n));
    return true;
  }
  bool codePageText(const uint8_t* p, size_t n, const CodePage* page) {
    appendFromCodePage(page, std::string_view(reinterpret_cast<const char*>(p), n), out.beginText());
    return true;
  }
  bool utf16(const uint8_t* p, size_t units) {
    // An even number of bytes: cannot fail.
    (void)decodeUtf16(std::string_view(reinterpret_cast<const char*>(p), 2 * units), out.beginText());
    return true;
  }
};

// Decodes any content; false for a length it cannot have. `content` is the
// column's; the column decoders pass it as a constant, so that only its own
// case is left of the switch.
[[gnu::always_inline]] inline bool decodeSized(Content content, const ColumnTypeInfo& type, std::string_view bytes,
                                               ColumnValue& out) {
  HolderContent to{out};
  return decodeContentAs(content, type, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), to);
}

[[gnu::cold, gnu::noinline]] Failure sizeFailure(Content content, std::string_view bytes) {
  const size_t size = bytes.size();
  switch (content) {
    case Content::Integer: return invalidStream("Invalid size for INTNTYPE: " + std::to_string(size));
    case Content::Boolean: return invalidStream("Invalid size for BITNTYPE");
    case Content::Single: case Content::Float: return invalidStream("Invalid size for FLTNTYPE");
    case Content::Money: return invalidStream("Invalid size for MONEYNTYPE");
    case Content::DateTime: return invalidStream("Invalid size for DATETIMENTYPE");
    case Content::Date: return invalidStream("Invalid size for DATENTYPE");
    case Content::Time: return invalidStream("Invalid size for TIMENTYPE");
    case Content::DateTime2: return invalidStream("Invalid size for DATETIME2NTYPE");
    case Content::DateTimeOffset:
      if (size >= 8 && size <= 10) {  // a well-sized value: its offset is what is wrong
        int16_t minutes = 0;
        std::memcpy(&minutes, bytes.data() + size - 2, 2);
        return invalidStream("Invalid offset for DATETIMEOFFSETNTYPE: " + std::to_string(minutes) + " minutes");
      }
      return invalidStream("Invalid size for DATETIMEOFFSETNTYPE");
    case Content::Decimal:
      return invalidStream("Invalid size for DECIMAL/NUMERIC type: " + std::to_string(size));
    case Content::Guid: return invalidStream("Invalid size for GUIDTYPE: " + std::to_string(size));
    case Content::Utf16Text:
      return invalidStream("Invalid UCS2 encoding: Illegal UCS2 string length: " + std::to_string(size));
    default: return invalidStream("Invalid value size " + std::to_string(size));
  }
}

// Inlined into the framing so that a value costs one call, not three.
[[gnu::always_inline]] inline Status decodeContentInline(Content content, const ColumnTypeInfo& type,
                                                         std::string_view bytes, ColumnValue& out) {
  if (decodeSized(content, type, bytes, out)) return {};
  return sizeFailure(content, bytes);
}

[[gnu::cold, gnu::noinline]] Failure streamEnd(const ByteReader& in) { return in.failure(); }

// The contents whose values have lengths of their own (the nullable numbers,
// dates and times, decimals), and the most bytes such a value is sent in.
bool hasSizeRule(Content content) {
  switch (content) {
    case Content::Integer: case Content::Boolean: case Content::Single: case Content::Float: case Content::Money:
    case Content::DateTime: case Content::Date: case Content::Time: case Content::DateTime2:
    case Content::DateTimeOffset: case Content::Decimal:
      return true;
    default:
      return false;
  }
}
constexpr uint64_t kMaxSizeRuledLength = 255;

// A value longer than its column declared. Where the type's own size rule
// rejects the length too, its failure text is the one given; the column's
// maximum speaks only where that rule is silent (an 8-byte INTNTYPE value in
// a column of maximum length 1).
[[gnu::cold, gnu::noinline]] Failure tooLong(const ColumnTypeInfo& type, uint64_t length) {
  if (hasSizeRule(type.content) && length <= kMaxSizeRuledLength) {
    // The rule looks at the length alone; zero bytes stand in for the value.
    const std::string standIn(length, '\0');
    ColumnValue scratch;
    if (!decodeSized(type.content, type, standIn, scratch)) {
      if (type.content == Content::DateTimeOffset) return invalidStream("Invalid size for DATETIMEOFFSETNTYPE");
      return sizeFailure(type.content, standIn);
    }
  }
  const char* name = typeCodeName(type.typeCode);
  std::string what = name ? name : "type " + std::to_string(type.typeCode);
  return invalidStream(what + " value length " + std::to_string(length) + " exceeds the column's maximum length " +
                       std::to_string(type.maxLength));
}

// Chunks of a partial-length value are joined here before text decoding, so a
// character split across chunks decodes whole. It lives as long as the
// thread, keeping its capacity between values unless one was very large.
thread_local std::string plpJoined;

[[gnu::always_inline]] inline Status decodeFramed(Content content, const ColumnTypeInfo& type, ByteReader& in,
                                                  uint64_t length, ColumnValue& out) {
  // Every type, not only text and binary: a value longer than its column
  // declared is a broken stream even where the length would decode, as an
  // 8-byte value in an INTNTYPE column of maximum length 1.
  if (length > type.maxLength) return tooLong(type, length);
  if (content == Content::Bytes) {
    // Straight into the holder: one copy, growing only with bytes received.
    if (!in.appendTo(length, out.beginBytes())) return streamEnd(in);
    return {};
  }
  std::string_view bytes;
  if (!in.take(length, bytes)) return streamEnd(in);
  return decodeContentInline(content, type, bytes, out);
}

// text, ntext and image: a text pointer and timestamp (both of no use to a
// reader) precede the data length.
Status decodeLongLength(const ColumnTypeInfo& type, ByteReader& in, ColumnValue& out) {
  uint8_t pointerLength = 0;
  if (!in.u8(pointerLength)) return streamEnd(in);
  if (pointerLength == 0) {
    out.setNull();
    return {};
  }
  constexpr size_t kTimestampBytes = 8;
  uint32_t length = 0;
  if (!in.skip(pointerLength + kTimestampBytes) || !in.u32le(length)) return streamEnd(in);
  if (length == kLongLengthNull) {
    out.setNull();
    return {};
  }
  return decodeFramed(type.content, type, in, length, out);
}

[[gnu::cold, gnu::noinline]] Failure plpReadFailed(const ByteReader& in) {
  return invalidStream("Reading PLP type failed: " + in.error());
}

[[gnu::cold, gnu::noinline]] Failure plpTooLong() {
  return invalidStream("PLP value longer than " + std::to_string(kMaxLargeValueBytes) + " bytes");
}

// Reads the chunk lengths of one partial-length value (after its total) and
// has `take` read or step over each chunk's bytes (false: reading failed),
// with the checks every reader of chunks makes: a stated total or chunks
// beyond the largest value kept, chunks beyond the stated total, and chunks
// that end short of it.
template <class TakeChunk>
Status forEachPlpChunk(ByteReader& in, uint64_t total, TakeChunk&& take) {
  const bool stated = total != kPlpUnknownTotal;
  if (stated && total > kMaxLargeValueBytes) return plpTooLong();
  uint64_t seen = 0;
  for (;;) {
    uint32_t chunk = 0;
    if (!in.u32le(chunk)) return plpReadFailed(in);
    if (chunk == 0) break;
    if (stated && seen + chunk > total) {
      return invalidStream("PLP chunks exceed the stated total length " + std::to_string(total));
    }
    if (seen + chunk > kMaxLargeValueBytes) return plpTooLong();
    if (!take(chunk)) return plpReadFailed(in);
    seen += chunk;
  }
  if (stated && seen != total) {
    return invalidStream("PLP chunks hold " + std::to_string(seen) + " bytes of the stated total length " +
                         std::to_string(total));
  }
  return {};
}

// Appends the chunks of one partial-length value (after its total) to joined.
Status readPlpChunks(ByteReader& in, uint64_t total, std::string& joined) {
  const bool stated = total != kPlpUnknownTotal;
  if (!stated || total <= kMaxLargeValueBytes)
    joined.reserve(stated ? std::min<uint64_t>(total, kPlpReserveLimit) : kPlpUnknownReserve);
  return forEachPlpChunk(in, total, [&](uint32_t chunk) { return in.appendTo(chunk, joined); });
}

// UTF-16 text decoded as its chunks arrive, so that a large value is held
// once, as UTF-8, and never whole as UTF-16 as well. Pieces are cut between
// code units and never inside a surrogate pair; an odd byte or a high
// surrogate at the end of a piece waits for the next one. The result and the
// failure texts are those of decoding the joined chunks.
class Utf16Pieces {
 public:
  // `expected`: the UTF-8 size the stated total suggests (half its bytes,
  // all ASCII), or 0 when the total is not stated.
  Utf16Pieces(std::string& out, uint64_t expected) : out_(out), expected_(expected) {}

  void add(std::string_view piece) {
    bytes_ += piece.size();
    if (held_.empty()) {
      decodeWhole(piece);
      return;
    }
    // What was held goes first; a piece is at most a packet's part.
    joined_.assign(held_);
    held_.clear();
    joined_.append(piece);
    decodeWhole(joined_);
  }

  Status finish() {
    if (bytes_ % 2 != 0)
      return invalidStream("Invalid UCS2 encoding: Illegal UCS2 string length: " + std::to_string(bytes_));
    if (!held_.empty()) (void)decodeUtf16(held_, out_);  // a high surrogate left alone
    return {};
  }

 private:
  // Decodes what can be decoded now and holds back the rest.
  void decodeWhole(std::string_view piece) {
    size_t keep = piece.size() % 2;
    const size_t even = piece.size() - keep;
    if (even >= 2) {
      const auto high = static_cast<uint8_t>(piece[even - 1]);
      if (high >= 0xD8 && high <= 0xDB) keep += 2;  // a high surrogate: its pair may follow
    }
    reserveFor(piece.size() / 2 * 3);
    (void)decodeUtf16(piece.substr(0, piece.size() - keep), out_);  // even: cannot fail
    held_.append(piece.substr(piece.size() - keep));
  }

  // Grows the text by doubling, as bytes arrive; once that has come within
  // a factor of eight of the expected size, straight to it, so that a large
  // value is not copied into a buffer twice its size on the last doubling.
  void reserveFor(size_t more) {
    const size_t need = out_.size() + more;
    if (need <= out_.capacity()) return;
    size_t next = std::max(need, 2 * out_.capacity());
    if (expected_ > 0 && uint64_t{next} * 8 >= expected_ && expected_ < SIZE_MAX / 2)
      next = std::max(need, static_cast<size_t>(expected_) + kSlack);
    out_.reserve(next);
    adviseHugePages(out_.data(), out_.capacity());
  }
  // decodeUtf16 asks for three bytes per unit before it trims.
  static constexpr size_t kSlack = 64 * 1024;

  std::string& out_;
  const uint64_t expected_;
  std::string held_;  // at most a high surrogate and one more byte
  std::string joined_;
  uint64_t bytes_ = 0;
};

Status readPlpUtf16(ByteReader& in, uint64_t total, std::string& text) {
  const bool stated = total != kPlpUnknownTotal;
  if (!stated || total <= kMaxLargeValueBytes)
    text.reserve(stated ? std::min<uint64_t>(total / 2, kPlpReserveLimit) : kPlpUnknownReserve);
  Utf16Pieces pieces(text, stated ? total / 2 : 0);
  Status status = forEachPlpChunk(in, total, [&](uint32_t chunk) {
    // The chunk as the packets hold it: a view of each packet's part.
    for (uint32_t left = chunk; left > 0;) {
      std::string_view piece;
      const size_t here = std::min<size_t>(left, std::max<size_t>(in.buffered(), 1));
      if (!in.take(here, piece)) return false;
      pieces.add(piece);
      left -= static_cast<uint32_t>(here);
    }
    return true;
  });
  if (!status) {
    // Decoded text runs up to half as long again as its UTF-16; none of it
    // is kept once the value failed.
    text.clear();
    return status;
  }
  return pieces.finish();
}

Status decodePartialLength(const ColumnTypeInfo& type, ByteReader& in, ColumnValue& out) {
  uint64_t total = 0;
  if (!in.u64le(total)) return streamEnd(in);
  if (total == kPlpNull) {
    out.setNull();
    return {};
  }
  if (type.content == Content::Bytes) return readPlpChunks(in, total, out.beginBytes());
  if (type.content == Content::Utf16Text) return readPlpUtf16(in, total, out.beginText());

  plpJoined.clear();
  Status status = readPlpChunks(in, total, plpJoined);
  if (status) status = decodeContent(type, plpJoined, out);
  if (plpJoined.capacity() > kPlpReserveLimit) std::string().swap(plpJoined);
  return status;
}

// The framing of one value, then its content. `form` and `content` are the
// column's; the column decoders pass them as constants.
[[gnu::always_inline]] inline Status decodeValueInline(ValueForm form, Content content, const ColumnTypeInfo& type,
                                                       ByteReader& in, ColumnValue& out) {
  uint64_t length = 0;
  switch (form) {
    case ValueForm::Fixed:
      length = type.maxLength;
      break;
    case ValueForm::ByteLength: {
      uint8_t byteLength = 0;
      if (!in.u8(byteLength)) return streamEnd(in);
      length = byteLength;
      break;
    }
    case ValueForm::ShortLength: {
      uint16_t shortLength = 0;
      if (!in.u16le(shortLength)) return streamEnd(in);
      if (shortLength == kShortLengthNull) {
        out.setNull();
        return {};
      }
      // A short-length value of length 0 is empty, not null.
      return decodeFramed(content, type, in, shortLength, out);
    }
    case ValueForm::LongLength: return decodeLongLength(type, in, out);
    case ValueForm::PartialLength: return decodePartialLength(type, in, out);
    case ValueForm::Variant: return decodeVariant(type, in, out);
  }
  // A fixed NULLTYPE value has no bytes; a byte-length value of length 0 is null.
  if (length == 0) {
    out.setNull();
    return {};
  }
  return decodeFramed(content, type, in, length, out);
}

Status skipPlpChunks(ByteReader& in, uint64_t total) {
  return forEachPlpChunk(in, total, [&](uint32_t chunk) { return in.skip(chunk); });
}

Status skipSized(const ColumnTypeInfo& type, ByteReader& in, uint64_t length) {
  if (length > type.maxLength) return tooLong(type, length);
  if (!in.skip(length)) return streamEnd(in);
  return {};
}

}  // namespace

Status skipValue(const ColumnTypeInfo& type, ByteReader& in) {
  switch (type.form) {
    case ValueForm::Fixed: return skipSized(type, in, type.maxLength);
    case ValueForm::ByteLength: {
      uint8_t length = 0;
      if (!in.u8(length)) return streamEnd(in);
      return skipSized(type, in, length);
    }
    case ValueForm::ShortLength: {
      uint16_t length = 0;
      if (!in.u16le(length)) return streamEnd(in);
      return length == kShortLengthNull ? Status{} : skipSized(type, in, length);
    }
    case ValueForm::LongLength: {
      uint8_t pointerLength = 0;
      if (!in.u8(pointerLength)) return streamEnd(in);
      if (pointerLength == 0) return {};
      constexpr size_t kTimestampBytes = 8;
      uint32_t length = 0;
      if (!in.skip(pointerLength + kTimestampBytes) || !in.u32le(length)) return streamEnd(in);
      return length == kLongLengthNull ? Status{} : skipSized(type, in, length);
    }
    case ValueForm::PartialLength: {
      uint64_t total = 0;
      if (!in.u64le(total)) return streamEnd(in);
      return total == kPlpNull ? Status{} : skipPlpChunks(in, total);
    }
    case ValueForm::Variant: {
      uint32_t total = 0;
      if (!in.u32le(total)) return streamEnd(in);
      return skipSized(type, in, total);
    }
  }
  return {};
}

Status decodeContent(const ColumnTypeInfo& type, std::string_view bytes, ColumnValue& out) {
  return decodeContentInline(type.content, type, bytes, out);
}

Status decodeValue(const ColumnTypeInfo& type, ByteReader& in, ColumnValue& out) {
  return decodeValueInline(type.form, type.content, type, in, out);
}

namespace {

// One decoder per framing and content that a column can have; the forms with
// more to them than a length go through decodeValue.
template <ValueForm kForm, Content kContent>
Status decodeAs(const ColumnTypeInfo& type, ByteReader& in, ColumnValue& out) {
  return decodeValueInline(kForm, kContent, type, in, out);
}

using DecoderRow = std::array<ValueDecoder, kContentCount>;

template <ValueForm kForm, size_t... kContents>
constexpr DecoderRow decodersOf(std::index_sequence<kContents...>) {
  return {&decodeAs<kForm, static_cast<Content>(kContents)>...};
}

constexpr DecoderRow kFixed = decodersOf<ValueForm::Fixed>(std::make_index_sequence<kContentCount>());
constexpr DecoderRow kByteLength = decodersOf<ValueForm::ByteLength>(std::make_index_sequence<kContentCount>());
constexpr DecoderRow kShortLength = decodersOf<ValueForm::ShortLength>(std::make_index_sequence<kContentCount>());

}  // namespace

ValueDecoder valueDecoderFor(const ColumnTypeInfo& type) {
  const auto content = static_cast<size_t>(type.content);
  if (content >= kContentCount) return &decodeValue;
  switch (type.form) {
    case ValueForm::Fixed: return kFixed[content];
    case ValueForm::ByteLength: return kByteLength[content];
    case ValueForm::ShortLength: return kShortLength[content];
    default: return &decodeValue;
  }
}

namespace {

// A reader over bytes in memory only: a value that runs past them fails.
class BytesInMemory : public ByteReader {
 public:
  BytesInMemory(const uint8_t* p, const uint8_t* end) {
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

}  // namespace

bool decodeHeldValue(const ColumnTypeInfo& type, const uint8_t*& p, const uint8_t* end, ColumnValue& out) {
  BytesInMemory in(p, end);
  if (!decodeValue(type, in, out)) return false;
  p = in.position();
  return true;
}

bool decodeHeldContent(const ColumnTypeInfo& type, const uint8_t* p, size_t n, ColumnValue& out) {
  return decodeContent(type, std::string_view(reinterpret_cast<const char*>(p), n), out).ok();
}

}  // namespace sqlserver
