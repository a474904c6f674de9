// A value's framing in a row: the null markers and the length prefix of each
// form. The stream decoders (column_decode.cc) read them through a ByteReader;
// a reader of row bytes that lie in memory (the row program) reads them here,
// over a pointer and a limit, checked against what remains.
#pragma once

#include <cstddef>
#include <cstdint>

#include "sqlserver/base/little_endian.h"
#include "sqlserver/values/column_type.h"
#include "sqlserver/values/column_value.h"

namespace sqlserver {

// A short-length value of this length is null (0 is empty).
inline constexpr uint16_t kShortLengthNull = 0xFFFF;
// A text, ntext or image value of this length is null.
inline constexpr uint32_t kLongLengthNull = 0xFFFFFFFF;
// A partial-length value of this total is null; of the next one, its total
// is not stated and only its chunks tell.
inline constexpr uint64_t kPlpNull = 0xFFFFFFFFFFFFFFFF;
inline constexpr uint64_t kPlpUnknownTotal = 0xFFFFFFFFFFFFFFFE;

// What reading one value's framing found.
enum class Framed : uint8_t {
  Value,     // its content lies whole before the limit
  Null,
  RunsPast,  // it runs past the limit
  // Framing only a stream decoder reads, or whose failure text it gives: a
  // value longer than its column declared, a partial-length value of more
  // than one chunk or whose chunk disagrees with its total.
  Other,
};

namespace framing {

// The content length read, checked against the column's maximum and what
// remains before `end`. kInBounds: the caller knows that the value's framing
// and any content of up to the column's maximum lie before `end` (its row's
// largest size is left in the bytes), so the maximum is all there is to check.
template <bool kInBounds = false>
[[gnu::always_inline]] inline Framed checked(const uint8_t* p, const uint8_t* end, size_t length, uint32_t maxLength) {
  if (length > maxLength) return Framed::Other;
  if (kInBounds) return Framed::Value;
  return static_cast<size_t>(end - p) < length ? Framed::RunsPast : Framed::Value;
}

template <bool kInBounds = false>
[[gnu::always_inline]] inline Framed fixed(const uint8_t* p, const uint8_t* end, uint32_t maxLength, size_t& length) {
  length = maxLength;
  if (length == 0) return Framed::Null;  // NULLTYPE
  if (kInBounds) return Framed::Value;
  return checked(p, end, length, maxLength);
}

template <bool kInBounds = false>
[[gnu::always_inline]] inline Framed byteLength(const uint8_t*& p, const uint8_t* end, uint32_t maxLength,
                                                size_t& length) {
  if (!kInBounds && p == end) return Framed::RunsPast;
  length = *p++;
  if (length == 0) return Framed::Null;
  return checked<kInBounds>(p, end, length, maxLength);
}

template <bool kInBounds = false>
[[gnu::always_inline]] inline Framed shortLength(const uint8_t*& p, const uint8_t* end, uint32_t maxLength,
                                                 size_t& length) {
  if (!kInBounds && end - p < 2) return Framed::RunsPast;
  length = loadLittleEndian<uint16_t>(p);
  p += 2;
  if (length == kShortLengthNull) return Framed::Null;
  return checked<kInBounds>(p, end, length, maxLength);
}

// One chunk and the terminator, or the terminator alone; such a value has no
// declared maximum.
[[gnu::always_inline]] inline Framed partialLength(const uint8_t*& p, const uint8_t* end, size_t& length,
                                                   size_t& trailer) {
  if (end - p < 8) return Framed::RunsPast;
  const auto total = loadLittleEndian<uint64_t>(p);
  p += 8;
  if (total == kPlpNull) return Framed::Null;  // no chunk follows
  if (end - p < 4) return Framed::RunsPast;
  const auto chunk = loadLittleEndian<uint32_t>(p);
  p += 4;
  if (total != kPlpUnknownTotal && total != chunk) return Framed::Other;
  length = chunk;
  if (chunk == 0) return Framed::Value;
  if (static_cast<size_t>(end - p) < size_t{chunk} + 4) return Framed::RunsPast;
  if (loadLittleEndian<uint32_t>(p + chunk) != 0) return Framed::Other;
  trailer = 4;
  return Framed::Value;
}

}  // namespace framing

// Reads the framing of one value of form kForm (Fixed, ByteLength,
// ShortLength or PartialLength) at p, before `end`. For a Value, p is left at
// its `length` content bytes, which `trailer` bytes (a partial-length value's
// terminator) follow; for a Null, p is past the value. A fixed or byte-length
// value of length 0 is null; a short-length one of length 0 is empty.
//
// kInBounds: the value's largest wire size (wireSizeBound) is known to lie
// before `end`, which is then not compared with; a partial-length value has
// no such bound and is always checked.
template <ValueForm kForm, bool kInBounds = false>
[[gnu::always_inline]] inline Framed frameValue(const uint8_t*& p, const uint8_t* end, uint32_t maxLength,
                                                size_t& length, size_t& trailer) {
  trailer = 0;
  if constexpr (kForm == ValueForm::Fixed) return framing::fixed<kInBounds>(p, end, maxLength, length);
  if constexpr (kForm == ValueForm::ByteLength) return framing::byteLength<kInBounds>(p, end, maxLength, length);
  if constexpr (kForm == ValueForm::ShortLength) return framing::shortLength<kInBounds>(p, end, maxLength, length);
  if constexpr (kForm == ValueForm::PartialLength) return framing::partialLength(p, end, length, trailer);
  static_assert(kForm != ValueForm::LongLength && kForm != ValueForm::Variant,
                "the other forms are read by the stream decoders only");
  return Framed::Other;
}

// Locating a value (a reader that first finds where each value of a row lies
// and reads the contents later): the framing read as frameValue does, but a
// null is not told apart here. It keeps the length that marks it in its form
// (locatedNullLength), which no value of the form has, and whoever reads
// the located content tests that length instead.
inline constexpr size_t kLocatedNull = SIZE_MAX;
inline constexpr size_t locatedNullLength(ValueForm form) {
  switch (form) {
    case ValueForm::ByteLength: return 0;
    case ValueForm::ShortLength: return kShortLengthNull;
    default: return kLocatedNull;  // fixed (a null only by an NBCROW's bit) and partial-length
  }
}

namespace locating {

// A byte-length value: its length of 0 (null) passes as a value without content.
template <bool kInBounds>
[[gnu::always_inline]] inline Framed byteLength(const uint8_t*& p, const uint8_t* end, uint32_t maxLength,
                                                size_t& length) {
  if (!kInBounds && p == end) return Framed::RunsPast;
  length = *p++;
  if (length > maxLength) return Framed::Other;
  if (kInBounds) return Framed::Value;
  return static_cast<size_t>(end - p) < length ? Framed::RunsPast : Framed::Value;
}

// A short-length value: Null (no content follows) with the length
// kShortLengthNull, which is beyond any such column's maximum (that of
// 0xFFFF makes the column partial-length).
template <bool kInBounds>
[[gnu::always_inline]] inline Framed shortLength(const uint8_t*& p, const uint8_t* end, uint32_t maxLength,
                                                 size_t& length) {
  if (!kInBounds && end - p < 2) return Framed::RunsPast;
  length = loadLittleEndian<uint16_t>(p);
  p += 2;
  if (length > maxLength) [[unlikely]]
    return length == kShortLengthNull ? Framed::Null : Framed::Other;
  if (kInBounds) return Framed::Value;
  return static_cast<size_t>(end - p) < length ? Framed::RunsPast : Framed::Value;
}

// The byte-length and short-length forms read by one rule, without a test
// of the form: two bytes are loaded and masked to the form's prefix. A
// LengthPrefix of any other form takes no value (its limit is below every
// length), nor does a short-length null (kShortLengthNull is beyond any such
// column's maximum): those are read by their form.
// Its fields are as wide as the values they are used with, so that each is
// read by the instruction that uses it.
struct LengthPrefix {
  uint64_t mask = 0;   // 0xFF for a byte-length prefix, 0xFFFF for a short-length one
  int64_t limit = -1;  // the column's maximum, or -1 for the other forms
  size_t bytes = 0;    // the prefix's size
};
inline LengthPrefix lengthPrefixOf(ValueForm form, uint32_t maxLength) {
  if (form == ValueForm::ByteLength) return LengthPrefix{0xFF, maxLength & 0xFF, 1};
  if (form == ValueForm::ShortLength) return LengthPrefix{0xFFFF, maxLength & 0xFFFF, 2};
  return LengthPrefix{};
}

// A value of a length-prefixed form whose length is within its column's
// maximum and whose content lies before `end`: its length read and p moved
// to its content; false (p as it was) for any other, which its form's reading
// then tells apart. kInBounds: two bytes at p and the content of up to the
// maximum lie before `end` (the row's largest size and one byte more are
// left in the bytes).
template <bool kInBounds>
[[gnu::always_inline]] inline bool lengthPrefixed(const uint8_t*& p, const uint8_t* end, const LengthPrefix& prefix,
                                                  size_t& length) {
  if (!kInBounds && end - p < 2) return false;
  const uint64_t n = loadLittleEndian<uint16_t>(p) & prefix.mask;
  if (static_cast<int64_t>(n) > prefix.limit) return false;
  if (!kInBounds && static_cast<size_t>(end - p) - prefix.bytes < n) return false;
  length = n;
  p += prefix.bytes;
  return true;
}

}  // namespace locating

// The most bytes a value of the column can take in a row, its framing
// included, or kUnboundedWireSize for a form whose length only its bytes
// tell (partial-length, text, ntext and image framing, sql_variant).
inline constexpr uint64_t kUnboundedWireSize = UINT64_MAX;
inline uint64_t wireSizeBound(const ColumnTypeInfo& type) {
  switch (type.form) {
    case ValueForm::Fixed: return type.maxLength;
    case ValueForm::ByteLength: return 1 + uint64_t{type.maxLength};
    case ValueForm::ShortLength: return 2 + uint64_t{type.maxLength};
    default: return kUnboundedWireSize;
  }
}

// frameValue for a form known only at run time; LongLength and Variant give
// Other.
inline Framed frameValueOf(ValueForm form, const uint8_t*& p, const uint8_t* end, uint32_t maxLength,
                           size_t& length, size_t& trailer) {
  switch (form) {
    case ValueForm::Fixed: return frameValue<ValueForm::Fixed>(p, end, maxLength, length, trailer);
    case ValueForm::ByteLength: return frameValue<ValueForm::ByteLength>(p, end, maxLength, length, trailer);
    case ValueForm::ShortLength: return frameValue<ValueForm::ShortLength>(p, end, maxLength, length, trailer);
    case ValueForm::PartialLength: return frameValue<ValueForm::PartialLength>(p, end, maxLength, length, trailer);
    default: return Framed::Other;
  }
}

// The values a reader of row bytes leaves to the stream decoders' rules (a
// text, ntext or image framing, a sql_variant, a code page of more than one
// byte per character), decoded by them into a holder from bytes in memory.
// decodeHeldValue reads a whole value at p, before `end`, and leaves p past
// it; decodeHeldContent decodes n content bytes. Both return false for a
// value that runs past `end` or is malformed: the stream decoder gives its
// failure text when it reads the row.
bool decodeHeldValue(const ColumnTypeInfo& type, const uint8_t*& p, const uint8_t* end, ColumnValue& out);
bool decodeHeldContent(const ColumnTypeInfo& type, const uint8_t* p, size_t n, ColumnValue& out);

}  // namespace sqlserver
