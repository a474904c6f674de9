// Rows decoded straight from the bytes of the packet that holds them, for a
// consumer chosen at compile time. Everything about the bytes happens here:
// each value's framing (values/value_bytes.h), an NBCROW's null bitmap, and
// each type's content rule (values/content_decode.h); the consumer is handed
// decoded content only (an integer, a double, digits and scale, a date and
// clock, UTF-16 units or bytes with their code page). The row program
// (render/) is the consumer that writes each row's JSON text.
//
// A consumer W is the one row being written, a small value made anew for
// each row read (so that it can live in registers while the values are
// written):
//
//   using Column = ...;    // what it keeps per column (RowDecoder::column)
//   using Position = ...;  // where its output stands; null: nothing written
//   static bool takesContent(const ColumnTypeInfo& type);
//                          // false: the column's values are decoded into a
//                          // ColumnValue first and handed over as that (held)
//   Position startValue(Position at, const Column& column);  // before a value
//   void endValue(size_t column, Position at);               // after it
//   Position null(Position at);
//   Consumer content(Position at, const Column& column);
//       // a content_decode.h consumer whose Out is Position; for a null
//       // Position, declined() tells a value without a form in W from a
//       // malformed one
//   Position held(const ColumnValue& value, Position at);  // null: no form or
//                                                          // no room for it
//   bool roomLeft(Position at, size_t bytesLeft, size_t valuesLeft);
//       // after a held value, whose text may be longer than its bytes
//
// A row is taken only when it lies whole in the bytes given and W writes
// every value; any other row is left to the ColumnValue path, which gives
// the same meaning and the failure texts (RowBytesReader).
//
// A row can also be read in two passes (locates(), setWriteOrder): the
// values are located in wire order first, framing only, and then written
// in another order (a JSON object's member order) from where they lie, by
// W's startValue, null and locatedContent, which are then static; startValue
// then also takes a template flag that writeLocatedRow passes on from its
// caller. locatedContent is a content consumer that never returns a null
// Position: it notes a value it does not write in W's own way (for the whole
// row, which W's caller tests once) and returns where it was given, so that
// the pass writes on without a test per value.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "sqlserver/values/column_type.h"
#include "sqlserver/values/column_value.h"
#include "sqlserver/values/content_decode.h"
#include "sqlserver/values/row_bytes_reader.h"
#include "sqlserver/values/value_bytes.h"

namespace sqlserver {

namespace row_decoding {

// How a column's values are read: framed here and handed to the consumer as
// content; framed here and decoded into a holder first (a consumer's choice);
// or read whole by the holders' decoder (text, ntext and image framing,
// sql_variant).
enum class Way : uint8_t { Content, Holder, WholeValue };

// The framing and the content in one code, so that a value of the common
// kinds costs one dispatch: the length prefix read, checked and the content
// decoded as that kind. Any other goes the general way, by form and then
// content.
enum class Code : uint8_t {
  General,
  FixedInteger,
  ByteInteger, ByteBoolean, ByteFloat, ByteDecimal, ByteDateTime2, ByteGuid,
  ShortBytes, ShortCodePageText, ShortUtf16Text,
  PartialBytes, PartialCodePageText, PartialUtf16Text,
};

// Why a value stops the reading of its row.
enum class Stop : uint8_t {
  None,
  RunsPast,   // the row runs past the bytes given
  Elsewhere,  // the holders decode it: malformed, or framing read there
  Declined,   // the consumer has no form for it; the holders write the row
};

inline Code byteLengthCode(Content content) {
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

inline Code lengthCode(Content content, Code bytes, Code codePageText, Code utf16Text) {
  switch (content) {
    case Content::Bytes: return bytes;
    case Content::CodePageText: return codePageText;
    case Content::Utf16Text: return utf16Text;
    default: return Code::General;
  }
}

inline Code codeFor(ValueForm form, Content content, Way way) {
  if (way != Way::Content) return Code::General;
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

}  // namespace row_decoding

template <class W>
class RowDecoder {
 public:
  using Column = typename W::Column;
  using Position = typename W::Position;
  using Way = row_decoding::Way;
  using Code = row_decoding::Code;
  using Stop = row_decoding::Stop;

  struct Step {
    Way way;
    Code code;
    ValueForm form;
    Content content;
    uint32_t maxLength;  // the column's, kept here for the check every value makes
    const ColumnTypeInfo* type;
    Column column;
  };
  // Where a row's reading stands: the next value's bytes, their end, and
  // where the consumer's output of the row so far ends.
  struct Cursor {
    const uint8_t* p;
    const uint8_t* end;
    Position out;
  };

  explicit RowDecoder(const std::vector<ColumnTypeInfo>& types) : types_(types) {
    steps_.reserve(types_.size());
    for (const ColumnTypeInfo& type : types_) {
      const Way way = wayFor(type);
      steps_.push_back(Step{way, row_decoding::codeFor(type.form, type.content, way), type.form, type.content,
                            type.maxLength, &type, Column{}});
      locates_ = locates_ && way == Way::Content && type.form != ValueForm::LongLength &&
                 type.form != ValueForm::Variant;
      const size_t column = locateSteps_.size();
      locateSteps_.push_back(LocateStep{type.form, static_cast<uint8_t>(1U << (column % 8)),
                                        static_cast<uint32_t>(column / 8), type.maxLength, nullptr,
                                        locatedNullLength(type.form),
                                        locating::lengthPrefixOf(type.form, type.maxLength)});
      const uint64_t bound = wireSizeBound(type);
      rowSizeBound_ = bound == kUnboundedWireSize || rowSizeBound_ == kUnboundedWireSize
                          ? kUnboundedWireSize
                          : rowSizeBound_ + bound;
    }
    // The two passes run their loops at least once.
    locates_ = locates_ && !types_.empty();
  }
  RowDecoder(const RowDecoder&) = delete;
  RowDecoder& operator=(const RowDecoder&) = delete;

  size_t columnCount() const { return steps_.size(); }
  const ColumnTypeInfo& type(size_t column) const { return types_[column]; }
  // Whether the column's content goes to the consumer as content (not held).
  bool handsContent(size_t column) const { return steps_[column].way == Way::Content; }
  // The consumer's own data for a column, handed back with each value.
  Column& column(size_t column) { return steps_[column].column; }

  // Where one value of a row lies, found by locateRow: its `length` content
  // bytes at p; a null has its form's locatedNullLength (value_bytes.h).
  struct Located {
    const uint8_t* p;
    size_t length;
  };

  // Whether every column's values can be located (locateRow) and written from
  // where they lie (writeLocatedRow): every one framed here and handed over
  // as content, in a result of at least one column.
  bool locates() const { return locates_; }

  // The order in which writeLocatedRow writes a row's values: `columns`
  // holds every column once. Each column's consumer data (column()) is
  // taken as it is now. locateRow then leaves each value in its column's
  // step of this order, so that the writing reads one array in one sweep.
  void setWriteOrder(const std::vector<uint32_t>& columns) {
    writeSteps_.clear();
    writeSteps_.reserve(columns.size());  // the locate steps point into it
    for (const uint32_t column : columns) {
      const Step& step = steps_[column];
      writeSteps_.push_back(
          WriteStep{valueWriter(step.form, step.content, step.type->maxLength), Located{}, step.type, step.column});
      locateSteps_[column].value = &writeSteps_.back().value;
    }
  }

  // The first of a row's two passes, for a decoder that locates() and has
  // its write order: finds where each value of the row at `bytes` lies, in
  // wire order, into its column's step of the write order, writing nothing.
  // Returns what RowBytesReader::readRow does, but for a malformed value
  // only its framing tells (the content is checked by writeLocatedRow).
  template <bool kNullBits>
  [[gnu::always_inline]] size_t locateRow(const uint8_t* bytes, size_t size, const uint8_t* nullBitmap) {
    // A row of bounded columns that fits in what is left whatever its values
    // cannot run past it: each value is then checked only against its
    // column's maximum. One byte more, so that a length prefix can be
    // loaded as two bytes (locating::lengthPrefixed).
    if (size > rowSizeBound_) return locateRowOf<kNullBits, true>(bytes, size, nullBitmap);
    return locateRowOf<kNullBits, false>(bytes, size, nullBitmap);
  }

  // The second pass: the values that locateRow found, in the write order,
  // each handed with its member's start (W::startValue) to its column's
  // writer, which decodes the content for W::locatedContent or writes
  // W::null, from `at` on. Returns where the output ends; a value not
  // written (malformed, or without a form in W) is W's to note, and its
  // caller's to drop the row for (the holders write it).
  // kShortStarts: passed on to W::startValue (the consumer's promise about
  // every column's start, which its caller checked).
  template <bool kShortStarts = false>
  [[gnu::always_inline]] Position writeLocatedRow(Position at) const {
    // The end is compared where it lies rather than kept in a register
    // across the calls, which would cost one more saved per row. A decoder
    // that locates has a column, so the loop is not tested before its first.
    const WriteStep* step = writeSteps_.data();
    do {
      at = W::template startValue<kShortStarts>(at, step->column);
      at = step->write(*step, step->value.p, step->value.length, at);
    } while (++step != std::to_address(writeSteps_.end()));
    return at;
  }

  // Reads the row at `bytes` as RowBytesReader::readRow does, `w` writing it
  // from `start` (where each value's output ends, w learns from endValue).
  // kNullBits: the row has a null bitmap (an NBCROW), `nullBitmap`; a ROW
  // tests no bits. Inlined into the caller, which holds w.
  template <bool kNullBits>
  [[gnu::always_inline]] size_t readRow(const uint8_t* bytes, size_t size, const uint8_t* nullBitmap, W& w,
                                        Position start) {
    Cursor at{bytes, bytes + size, start};
    const Step* const steps = steps_.data();
    const size_t count = steps_.size();
    for (size_t i = 0; i < count; ++i) {
      const Step& step = steps[i];
      at.out = w.startValue(at.out, step.column);
      Stop stop = Stop::None;
      if (kNullBits && isNullInBitmap(nullBitmap, i)) {
        at.out = w.null(at.out);
      } else {
        stop = readValue(step, at, w, count - i);
      }
      // A value the consumer declines leaves the row to the holders too.
      if (stop != Stop::None) [[unlikely]]
        return stop == Stop::RunsPast ? RowBytesReader::kRunsPast : RowBytesReader::kNotTaken;
      w.endValue(i, at.out);
    }
    return static_cast<size_t>(at.p - bytes);
  }

 private:
  static Way wayFor(const ColumnTypeInfo& type) {
    if (type.form == ValueForm::LongLength || type.form == ValueForm::Variant) return Way::WholeValue;
    return W::takesContent(type) ? Way::Content : Way::Holder;
  }

  // One step of the locate pass: a column's framing, and where its value
  // goes: the column's step of the write order.
  struct LocateStep {
    ValueForm form;
    // The column's bit in an NBCROW's null bitmap: its byte and its mask,
    // so that the test is one load and one test per value.
    uint8_t nullMask;
    uint32_t nullByte;
    uint32_t maxLength;
    Located* value;
    size_t nullLength;  // a null's length in a located value (locatedNullLength)
    locating::LengthPrefix prefix;  // the byte-length and short-length forms' prefix
  };
  // One step of the write pass: its column's writer, chosen by content once
  // per result, so that each value costs one call in place of a dispatch
  // inlined into the row's loop (whose every case kept registers of its own).
  struct WriteStep;
  using WriteValue = Position (*)(const WriteStep& step, const uint8_t* p, size_t n, Position at);
  struct WriteStep {
    WriteValue write;
    Located value;  // the row's, found by locateRow
    const ColumnTypeInfo* type;
    Column column;
  };

  // One value of a column of content kContent whose nulls are located with
  // the length kNullLength: null, or its n content bytes at p decoded and
  // handed to the consumer.
  template <Content kContent, size_t kNullLength>
  static Position writeValueOf(const WriteStep& step, const uint8_t* p, size_t n, Position at) {
    if (n == kNullLength) return W::null(at);
    auto to = W::locatedContent(at, step.column);
    return decodeContentAs(kContent, *step.type, p, n, to);
  }
  // writeValueOf for a column whose values nearly all have its own size
  // (kWidth, its maximum): that length is tested first, and the content
  // rule, given it as a constant, leaves out its tests of other lengths.
  template <Content kContent, size_t kNullLength, size_t kWidth>
  static Position writeSizedValueOf(const WriteStep& step, const uint8_t* p, size_t n, Position at) {
    if (n == kWidth) [[likely]] {
      auto to = W::locatedContent(at, step.column);
      return decodeContentAs(kContent, *step.type, p, kWidth, to);
    }
    return writeValueOf<kContent, kNullLength>(step, p, n, at);
  }
  template <Content kContent, size_t kNullLength, size_t... kWidths>
  static WriteValue sizedWriterOf(uint32_t width) {
    WriteValue writer = nullptr;
    ((writer = width == kWidths ? &writeSizedValueOf<kContent, kNullLength, kWidths> : writer), ...);
    return writer;
  }
  // The sized writer for the fixed-size contents of the common types, or
  // null for a content or size without one.
  template <size_t kNullLength>
  static WriteValue sizedWriter(Content content, uint32_t width) {
    switch (content) {
      case Content::Integer: return sizedWriterOf<Content::Integer, kNullLength, 1, 2, 4, 8>(width);
      case Content::Float: return sizedWriterOf<Content::Float, kNullLength, 4, 8>(width);
      case Content::Decimal: return sizedWriterOf<Content::Decimal, kNullLength, 5, 9>(width);
      case Content::DateTime2: return sizedWriterOf<Content::DateTime2, kNullLength, 6, 7, 8>(width);
      default: return nullptr;
    }
  }
  template <size_t kNullLength, size_t... kContents>
  static constexpr std::array<WriteValue, kContentCount> valueWriters(std::index_sequence<kContents...>) {
    return {&writeValueOf<static_cast<Content>(kContents), kNullLength>...};
  }
  template <size_t kNullLength>
  static WriteValue valueWriterOf(Content content, uint32_t width) {
    static constexpr auto kWriters = valueWriters<kNullLength>(std::make_index_sequence<kContentCount>());
    const WriteValue sized = sizedWriter<kNullLength>(content, width);
    return sized != nullptr ? sized : kWriters[static_cast<size_t>(content)];
  }
  static WriteValue valueWriter(ValueForm form, Content content, uint32_t width) {
    if (form == ValueForm::ByteLength) return valueWriterOf<locatedNullLength(ValueForm::ByteLength)>(content, width);
    if (form == ValueForm::ShortLength) return valueWriterOf<locatedNullLength(ValueForm::ShortLength)>(content, width);
    return valueWriterOf<kLocatedNull>(content, width);
  }

  template <bool kNullBits, bool kInBounds>
  [[gnu::always_inline]] size_t locateRowOf(const uint8_t* bytes, size_t size, const uint8_t* nullBitmap) {
    const uint8_t* p = bytes;
    const uint8_t* const end = bytes + size;
    // A decoder that locates has a column: the loop is not tested before
    // its first.
    const LocateStep* step = locateSteps_.data();
    const LocateStep* const last = std::to_address(locateSteps_.end());
    do {
      Located& value = *step->value;
      if (kNullBits && (nullBitmap[step->nullByte] & step->nullMask) != 0) {
        value = Located{nullptr, step->nullLength};
        continue;
      }
      const Framed framed = locateValue<kInBounds>(*step, p, end, value);
      if (framed != Framed::Value && framed != Framed::Null) [[unlikely]]
        return framed == Framed::RunsPast ? RowBytesReader::kRunsPast : RowBytesReader::kNotTaken;
    } while (++step != last);
    return static_cast<size_t>(p - bytes);
  }

  // One value's framing: where its content lies (a null with its form's
  // locatedNullLength), and p moved past it. Most values are of a
  // length-prefixed form, within their column's maximum: read without a
  // test of the form; the others by their form.
  template <bool kInBounds>
  [[gnu::always_inline]] static Framed locateValue(const LocateStep& step, const uint8_t*& p, const uint8_t* end,
                                                   Located& value) {
    size_t length = 0;
    if (locating::lengthPrefixed<kInBounds>(p, end, step.prefix, length)) [[likely]] {
      value = Located{p, length};
      p += length;
      return Framed::Value;
    }
    return locateByForm<kInBounds>(step, p, end, value);
  }

  // locateValue by the column's form.
  template <bool kInBounds>
  [[gnu::always_inline]] static Framed locateByForm(const LocateStep& step, const uint8_t*& p, const uint8_t* end,
                                                    Located& value) {
    size_t length = 0;
    size_t trailer = 0;
    // A fixed-width value (a column declared NOT NULL) is the most common of
    // those that get here; the length-prefixed ones that do are nulls of the
    // short-length form, values longer than their maximum and values at the
    // end of the bytes given.
    if (step.form == ValueForm::Fixed) {
      Framed framed = frameValue<ValueForm::Fixed, kInBounds>(p, end, step.maxLength, length, trailer);
      // A NULLTYPE column (no bytes) is written as null by its content.
      if (framed == Framed::Null) framed = Framed::Value;
      value = Located{p, length};
      if (framed == Framed::Value) p += length;
      return framed;
    }
    // A null of the byte-length form is a length of 0, located like any value.
    if (step.form == ValueForm::ByteLength) {
      const Framed framed = locating::byteLength<kInBounds>(p, end, step.maxLength, length);
      value = Located{p, length};
      p += length;
      return framed;
    }
    if (step.form == ValueForm::ShortLength) {
      const Framed framed = locating::shortLength<kInBounds>(p, end, step.maxLength, length);
      value = Located{p, length};
      if (framed == Framed::Value) p += length;
      return framed;
    }
    Framed framed = Framed::Other;
    if (step.form == ValueForm::PartialLength) {
      framed = frameValue<ValueForm::PartialLength>(p, end, step.maxLength, length, trailer);
      if (framed == Framed::Null) length = kLocatedNull;
    }
    value = Located{p, length};
    if (framed == Framed::Value) p += length + trailer;
    return framed;
  }

  // What a framing other than a value means for the row: a null is written,
  // the rest stop the row.
  [[gnu::always_inline]] static Stop notValue(Framed framed, Cursor& at, W& w) {
    switch (framed) {
      case Framed::Null: at.out = w.null(at.out); return Stop::None;
      case Framed::RunsPast: return Stop::RunsPast;
      default: return Stop::Elsewhere;
    }
  }

  // One value's content handed to the consumer; its end, or null with
  // `stop` saying why not.
  template <Content kContent>
  [[gnu::always_inline]] static Position handContent(const Step& step, const uint8_t* p, size_t n, Position out,
                                                     W& w, Stop& stop) {
    auto to = w.content(out, step.column);
    Position end = decodeContentAs(kContent, *step.type, p, n, to);
    if (!end) [[unlikely]]
      stop = to.declined() ? Stop::Declined : Stop::Elsewhere;
    return end;
  }

  template <Content kContent>
  static Position handContentOf(const Step& step, const uint8_t* p, size_t n, Position out, W& w, Stop& stop) {
    return handContent<kContent>(step, p, n, out, w, stop);
  }

  // handContent for a content known only at run time: one function per content.
  using ContentHandler = Position (*)(const Step& step, const uint8_t* p, size_t n, Position out, W& w,
                                      Stop& stop);
  template <size_t... kContents>
  static constexpr std::array<ContentHandler, kContentCount> contentHandlers(std::index_sequence<kContents...>) {
    return {&handContentOf<static_cast<Content>(kContents)>...};
  }
  static constexpr std::array<ContentHandler, kContentCount> kContentHandlers =
      contentHandlers(std::make_index_sequence<kContentCount>());

  // One value of a column whose framing and content the step's code fixes:
  // the length prefix read and checked, then the content handed over.
  template <ValueForm kForm, Content kContent>
  [[gnu::always_inline]] static Stop readAs(const Step& step, Cursor& at, W& w) {
    size_t length = 0;
    size_t trailer = 0;
    const Framed framed = frameValue<kForm>(at.p, at.end, step.maxLength, length, trailer);
    if (framed != Framed::Value) [[unlikely]]
      return notValue(framed, at, w);
    Stop stop = Stop::None;
    Position end = handContent<kContent>(step, at.p, length, at.out, w, stop);
    if (!end) [[unlikely]]
      return stop;
    at.out = end;
    at.p += length + trailer;
    return Stop::None;
  }

  // One value, by its step's code; `valuesLeft` counts it and the values
  // after it in the row.
  [[gnu::always_inline]] Stop readValue(const Step& step, Cursor& at, W& w, size_t valuesLeft) {
    switch (step.code) {
      case Code::FixedInteger: return readAs<ValueForm::Fixed, Content::Integer>(step, at, w);
      case Code::ByteInteger: return readAs<ValueForm::ByteLength, Content::Integer>(step, at, w);
      case Code::ByteBoolean: return readAs<ValueForm::ByteLength, Content::Boolean>(step, at, w);
      case Code::ByteFloat: return readAs<ValueForm::ByteLength, Content::Float>(step, at, w);
      case Code::ByteDecimal: return readAs<ValueForm::ByteLength, Content::Decimal>(step, at, w);
      case Code::ByteDateTime2: return readAs<ValueForm::ByteLength, Content::DateTime2>(step, at, w);
      case Code::ByteGuid: return readAs<ValueForm::ByteLength, Content::Guid>(step, at, w);
      case Code::ShortBytes: return readAs<ValueForm::ShortLength, Content::Bytes>(step, at, w);
      case Code::ShortCodePageText: return readAs<ValueForm::ShortLength, Content::CodePageText>(step, at, w);
      case Code::ShortUtf16Text: return readAs<ValueForm::ShortLength, Content::Utf16Text>(step, at, w);
      case Code::PartialBytes: return readAs<ValueForm::PartialLength, Content::Bytes>(step, at, w);
      case Code::PartialCodePageText: return readAs<ValueForm::PartialLength, Content::CodePageText>(step, at, w);
      case Code::PartialUtf16Text: return readAs<ValueForm::PartialLength, Content::Utf16Text>(step, at, w);
      case Code::General: break;
    }
    return readGeneral(step, at, w, valuesLeft);
  }

  // A value of any other framing or content: by form, then by content.
  Stop readGeneral(const Step& step, Cursor& at, W& w, size_t valuesLeft) {
    if (step.way == Way::WholeValue) return readWholeValue(step, at, w, valuesLeft);
    size_t length = 0;
    size_t trailer = 0;
    const Framed framed = frameValueOf(step.form, at.p, at.end, step.maxLength, length, trailer);
    if (framed != Framed::Value) return notValue(framed, at, w);
    Stop stop = Stop::Elsewhere;
    Position end{};
    if (step.way == Way::Content) {
      end = kContentHandlers[static_cast<size_t>(step.content)](step, at.p, length, at.out, w, stop);
    } else if (decodeHeldContent(*step.type, at.p, length, holder_)) {
      end = w.held(holder_, at.out);
    }
    if (!end) return stop;
    at.out = end;
    at.p += length + trailer;
    if (step.way == Way::Holder && !w.roomLeft(at.out, static_cast<size_t>(at.end - at.p), valuesLeft))
      return Stop::Elsewhere;
    return Stop::None;
  }

  // A value that only the holders' decoder reads (text, ntext and image
  // framing, sql_variant), over the bytes given.
  Stop readWholeValue(const Step& step, Cursor& at, const W& w, size_t valuesLeft) {
    const uint8_t* p = at.p;
    if (!decodeHeldValue(*step.type, p, at.end, holder_)) return Stop::Elsewhere;
    Position end = w.held(holder_, at.out);
    if (!end) return Stop::Elsewhere;
    at.out = end;
    at.p = p;
    return w.roomLeft(at.out, static_cast<size_t>(at.end - at.p), valuesLeft) ? Stop::None : Stop::Elsewhere;
  }

  std::vector<ColumnTypeInfo> types_;
  std::vector<Step> steps_;
  std::vector<LocateStep> locateSteps_;  // by column
  std::vector<WriteStep> writeSteps_;    // in the write order
  bool locates_ = true;
  // The most bytes a row can take (the sum of wireSizeBound), or
  // kUnboundedWireSize.
  uint64_t rowSizeBound_ = 0;
  ColumnValue holder_;
};

}  // namespace sqlserver
