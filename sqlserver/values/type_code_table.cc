/*
 * Describes TDS type codes in a list of rows and spreads that list, at compile time, into an array
 * indexed by the code byte. A lookup is then a single array access, with no search and no failure
 * path. A code without a row keeps the default entry, whose known flag is false. The small helpers
 * ahead of the list build the part of a row that says how the type is read inside a sql_variant.
 */
#include "sqlserver/values/type_code_table.h"

#include <array>

namespace sqlserver {
namespace {

namespace tc = typecode;
using F = ValueForm;
using C = Content;
using D = TypeDetails;

// The rows are filled by position, so a field added to or moved within TypeCodeInfo or VariantBase
// changes what their values mean. The name stands here because it is the last member of
// TypeCodeInfo: the rows leave it out there, and it stays null until the table is built.
struct Row {
  uint8_t code;
  const char* name;
  TypeCodeInfo info;
};

// The defaults leave allowed false. Nullable forms such as INTNTYPE use this too, since the
// fixed-length codes stand for those types inside a variant.
constexpr VariantBase kNotInVariant{};
// The base type is decoded under its own code, with both sizes left at 0. asItself(tc::kDecimalN,
// 2) gives two property bytes and decodeAs kDecimalN.
constexpr VariantBase asItself(uint8_t code, uint8_t propertyBytes = 0) { return {true, propertyBytes, code, 0, 0}; }
// The fixed-length code is decoded as its nullable counterpart, which has no size of its own in
// this table, so the size is given here. INT4TYPE becomes kIntN with 4 bytes. FLT4TYPE becomes
// kFltN, whose content is Float rather than Single, and that is what widens a real inside a
// variant.
constexpr VariantBase ownSize(uint8_t decodeAs, uint8_t size) { return {true, 0, decodeAs, size, 0}; }
// Keeps the fixed-length code for decoding and puts the size in the last field, where it is a
// requirement: MONEY4TYPE needs 4 bytes, MONEYTYPE 8.
constexpr VariantBase exactSize(uint8_t code, uint8_t size) { return {true, 0, code, 0, size}; }

// Only the fixed-length real is delivered as a single; the nullable form,
// and a real inside a variant, are widened.
constexpr Row kRows[] = {
    {tc::kNull, "NULLTYPE", {true, F::Fixed, C::Null, 0, D::None, kNotInVariant}},
    {tc::kImage, "IMAGETYPE", {true, F::LongLength, C::Bytes, 0, D::LongMaxTableName, kNotInVariant}},
    {tc::kText, "TEXTTYPE", {true, F::LongLength, C::CodePageText, 0, D::LongMaxCollationTableName, kNotInVariant}},
    {tc::kGuid, "GUIDTYPE", {true, F::ByteLength, C::Guid, 0, D::ByteMax, asItself(tc::kGuid)}},
    {tc::kVarBinary, "VARBINARYTYPE", {true, F::ByteLength, C::Bytes, 0, D::ByteMax, kNotInVariant}},
    {tc::kIntN, "INTNTYPE", {true, F::ByteLength, C::Integer, 0, D::ByteMax, kNotInVariant}},
    {tc::kVarChar, "VARCHARTYPE", {true, F::ByteLength, C::CodePageText, 0, D::ByteMaxWindows1252, kNotInVariant}},
    {tc::kDateN, "DATENTYPE", {true, F::ByteLength, C::Date, 3, D::None, asItself(tc::kDateN)}},
    {tc::kTimeN, "TIMENTYPE", {true, F::ByteLength, C::Time, 0, D::Scale, asItself(tc::kTimeN, 1)}},
    {tc::kDateTime2N, "DATETIME2NTYPE", {true, F::ByteLength, C::DateTime2, 3, D::Scale, asItself(tc::kDateTime2N, 1)}},
    {tc::kDateTimeOffsetN, "DATETIMEOFFSETNTYPE",
     {true, F::ByteLength, C::DateTimeOffset, 5, D::Scale, asItself(tc::kDateTimeOffsetN, 1)}},
    {tc::kBinary, "BINARYTYPE", {true, F::ByteLength, C::Bytes, 0, D::ByteMax, kNotInVariant}},
    {tc::kChar, "CHARTYPE", {true, F::ByteLength, C::CodePageText, 0, D::ByteMaxWindows1252, kNotInVariant}},
    {tc::kInt1, "INT1TYPE", {true, F::Fixed, C::Integer, 1, D::None, ownSize(tc::kIntN, 1)}},
    {tc::kBit, "BITTYPE", {true, F::Fixed, C::Boolean, 1, D::None, ownSize(tc::kBitN, 1)}},
    {tc::kInt2, "INT2TYPE", {true, F::Fixed, C::Integer, 2, D::None, ownSize(tc::kIntN, 2)}},
    {tc::kDecimal, "DECIMALTYPE", {true, F::ByteLength, C::Decimal, 0, D::ByteMaxPrecisionScale, kNotInVariant}},
    {tc::kInt4, "INT4TYPE", {true, F::Fixed, C::Integer, 4, D::None, ownSize(tc::kIntN, 4)}},
    {tc::kDateTim4, "DATETIM4TYPE", {true, F::Fixed, C::DateTime, 4, D::None, exactSize(tc::kDateTim4, 4)}},
    {tc::kFlt4, "FLT4TYPE", {true, F::Fixed, C::Single, 4, D::None, ownSize(tc::kFltN, 4)}},
    {tc::kMoney, "MONEYTYPE", {true, F::Fixed, C::Money, 8, D::None, exactSize(tc::kMoney, 8)}},
    {tc::kDateTime, "DATETIMETYPE", {true, F::Fixed, C::DateTime, 8, D::None, exactSize(tc::kDateTime, 8)}},
    {tc::kFlt8, "FLT8TYPE", {true, F::Fixed, C::Float, 8, D::None, ownSize(tc::kFltN, 8)}},
    {tc::kNumeric, "NUMERICTYPE", {true, F::ByteLength, C::Decimal, 0, D::ByteMaxPrecisionScale, kNotInVariant}},
    {tc::kVariant, "SSVARIANTTYPE", {true, F::Variant, C::Null, 0, D::LongMax, kNotInVariant}},
    {tc::kNText, "NTEXTTYPE", {true, F::LongLength, C::Utf16Text, 0, D::LongMaxCollationTableName, kNotInVariant}},
    {tc::kBitN, "BITNTYPE", {true, F::ByteLength, C::Boolean, 0, D::ByteMax, kNotInVariant}},
    {tc::kDecimalN, "DECIMALNTYPE", {true, F::ByteLength, C::Decimal, 0, D::ByteMaxPrecisionScale, asItself(tc::kDecimalN, 2)}},
    {tc::kNumericN, "NUMERICNTYPE", {true, F::ByteLength, C::Decimal, 0, D::ByteMaxPrecisionScale, asItself(tc::kNumericN, 2)}},
    {tc::kFltN, "FLTNTYPE", {true, F::ByteLength, C::Float, 0, D::ByteMax, kNotInVariant}},
    {tc::kMoneyN, "MONEYNTYPE", {true, F::ByteLength, C::Money, 0, D::ByteMax, kNotInVariant}},
    {tc::kDateTimN, "DATETIMNTYPE", {true, F::ByteLength, C::DateTime, 0, D::ByteMax, kNotInVariant}},
    {tc::kMoney4, "MONEY4TYPE", {true, F::Fixed, C::Money, 4, D::None, exactSize(tc::kMoney4, 4)}},
    {tc::kInt8, "INT8TYPE", {true, F::Fixed, C::Integer, 8, D::None, ownSize(tc::kIntN, 8)}},
    {tc::kBigVarBinary, "BIGVARBINTYPE", {true, F::ShortLength, C::Bytes, 0, D::ShortMax, asItself(tc::kBigVarBinary, 2)}},
    {tc::kBigVarChar, "BIGVARCHRTYPE", {true, F::ShortLength, C::CodePageText, 0, D::ShortMaxCollation, asItself(tc::kBigVarChar, 7)}},
    {tc::kBigBinary, "BIGBINARYTYPE", {true, F::ShortLength, C::Bytes, 0, D::ShortMax, asItself(tc::kBigBinary, 2)}},
    {tc::kBigChar, "BIGCHARTYPE", {true, F::ShortLength, C::CodePageText, 0, D::ShortMaxCollation, asItself(tc::kBigChar, 7)}},
    {tc::kNVarChar, "NVARCHARTYPE", {true, F::ShortLength, C::Utf16Text, 0, D::ShortMaxCollation, asItself(tc::kNVarChar, 7)}},
    {tc::kNChar, "NCHARTYPE", {true, F::ShortLength, C::Utf16Text, 0, D::ShortMaxCollation, asItself(tc::kNChar, 7)}},
    {tc::kUdt, "UDTTYPE", {true, F::PartialLength, C::Bytes, 0, D::Udt, kNotInVariant}},
    {tc::kXml, "XMLTYPE", {true, F::PartialLength, C::Utf16Text, 0, D::Xml, kNotInVariant}},
};

// Being constexpr, the table is complete before any code runs, so lookups do not depend on
// initialization order. Two rows with the same code would not be reported: the later one would
// replace the earlier.
constexpr std::array<TypeCodeInfo, 256> kByCode = [] {
  std::array<TypeCodeInfo, 256> table{};
  for (const Row& row : kRows) {
    // This copies the whole entry, its null name included, so the name has to be set after it; in
    // the other order it would be lost.
    table[row.code] = row.info;
    table[row.code].name = row.name;
  }
  return table;
}();

}  // namespace

// A byte cannot index past the 256 entries, so no range check is needed. The reference stays valid
// for the whole program. For a code without a row the name is null, so test known before using it
// in a text.
const TypeCodeInfo& typeCodeInfo(uint8_t code) { return kByCode[code]; }

}  // namespace sqlserver
