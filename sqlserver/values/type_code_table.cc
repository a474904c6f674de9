#include "sqlserver/values/type_code_table.h"

#include <array>

namespace sqlserver {
namespace {

namespace tc = typecode;
using F = ValueForm;
using C = Content;
using D = TypeDetails;

struct Row {
  uint8_t code;
  TypeCodeInfo info;
};

constexpr VariantBase kNotInVariant{};
constexpr VariantBase asItself(uint8_t code, uint8_t propertyBytes = 0) { return {true, propertyBytes, code, 0, 0}; }
constexpr VariantBase ownSize(uint8_t decodeAs, uint8_t size) { return {true, 0, decodeAs, size, 0}; }
constexpr VariantBase exactSize(uint8_t code, uint8_t size) { return {true, 0, code, 0, size}; }

// Only the fixed-length real is delivered as a single; the nullable form,
// and a real inside a variant, are widened.
constexpr Row kRows[] = {
    {tc::kNull, {true, F::Fixed, C::Null, 0, D::None, kNotInVariant}},
    {tc::kImage, {true, F::LongLength, C::Bytes, 0, D::LongMaxTableName, kNotInVariant}},
    {tc::kText, {true, F::LongLength, C::CodePageText, 0, D::LongMaxCollationTableName, kNotInVariant}},
    {tc::kGuid, {true, F::ByteLength, C::Guid, 0, D::ByteMax, asItself(tc::kGuid)}},
    {tc::kVarBinary, {true, F::ByteLength, C::Bytes, 0, D::ByteMax, kNotInVariant}},
    {tc::kIntN, {true, F::ByteLength, C::Integer, 0, D::ByteMax, kNotInVariant}},
    {tc::kVarChar, {true, F::ByteLength, C::CodePageText, 0, D::ByteMaxWindows1252, kNotInVariant}},
    {tc::kDateN, {true, F::ByteLength, C::Date, 3, D::None, asItself(tc::kDateN)}},
    {tc::kTimeN, {true, F::ByteLength, C::Time, 0, D::Scale, asItself(tc::kTimeN, 1)}},
    {tc::kDateTime2N, {true, F::ByteLength, C::DateTime2, 3, D::Scale, asItself(tc::kDateTime2N, 1)}},
    {tc::kDateTimeOffsetN,
     {true, F::ByteLength, C::DateTimeOffset, 5, D::Scale, asItself(tc::kDateTimeOffsetN, 1)}},
    {tc::kBinary, {true, F::ByteLength, C::Bytes, 0, D::ByteMax, kNotInVariant}},
    {tc::kChar, {true, F::ByteLength, C::CodePageText, 0, D::ByteMaxWindows1252, kNotInVariant}},
    {tc::kInt1, {true, F::Fixed, C::Integer, 1, D::None, ownSize(tc::kIntN, 1)}},
    {tc::kBit, {true, F::Fixed, C::Boolean, 1, D::None, ownSize(tc::kBitN, 1)}},
    {tc::kInt2, {true, F::Fixed, C::Integer, 2, D::None, ownSize(tc::kIntN, 2)}},
    {tc::kDecimal, {true, F::ByteLength, C::Decimal, 0, D::ByteMaxPrecisionScale, kNotInVariant}},
    {tc::kInt4, {true, F::Fixed, C::Integer, 4, D::None, ownSize(tc::kIntN, 4)}},
    {tc::kDateTim4, {true, F::Fixed, C::DateTime, 4, D::None, exactSize(tc::kDateTim4, 4)}},
    {tc::kFlt4, {true, F::Fixed, C::Single, 4, D::None, ownSize(tc::kFltN, 4)}},
    {tc::kMoney, {true, F::Fixed, C::Money, 8, D::None, exactSize(tc::kMoney, 8)}},
    {tc::kDateTime, {true, F::Fixed, C::DateTime, 8, D::None, exactSize(tc::kDateTime, 8)}},
    {tc::kFlt8, {true, F::Fixed, C::Float, 8, D::None, ownSize(tc::kFltN, 8)}},
    {tc::kNumeric, {true, F::ByteLength, C::Decimal, 0, D::ByteMaxPrecisionScale, kNotInVariant}},
    {tc::kVariant, {true, F::Variant, C::Null, 0, D::LongMax, kNotInVariant}},
    {tc::kNText, {true, F::LongLength, C::Utf16Text, 0, D::LongMaxCollationTableName, kNotInVariant}},
    {tc::kBitN, {true, F::ByteLength, C::Boolean, 0, D::ByteMax, kNotInVariant}},
    {tc::kDecimalN, {true, F::ByteLength, C::Decimal, 0, D::ByteMaxPrecisionScale, asItself(tc::kDecimalN, 2)}},
    {tc::kNumericN, {true, F::ByteLength, C::Decimal, 0, D::ByteMaxPrecisionScale, asItself(tc::kNumericN, 2)}},
    {tc::kFltN, {true, F::ByteLength, C::Float, 0, D::ByteMax, kNotInVariant}},
    {tc::kMoneyN, {true, F::ByteLength, C::Money, 0, D::ByteMax, kNotInVariant}},
    {tc::kDateTimN, {true, F::ByteLength, C::DateTime, 0, D::ByteMax, kNotInVariant}},
    {tc::kMoney4, {true, F::Fixed, C::Money, 4, D::None, exactSize(tc::kMoney4, 4)}},
    {tc::kInt8, {true, F::Fixed, C::Integer, 8, D::None, ownSize(tc::kIntN, 8)}},
    {tc::kBigVarBinary, {true, F::ShortLength, C::Bytes, 0, D::ShortMax, asItself(tc::kBigVarBinary, 2)}},
    {tc::kBigVarChar, {true, F::ShortLength, C::CodePageText, 0, D::ShortMaxCollation, asItself(tc::kBigVarChar, 7)}},
    {tc::kBigBinary, {true, F::ShortLength, C::Bytes, 0, D::ShortMax, asItself(tc::kBigBinary, 2)}},
    {tc::kBigChar, {true, F::ShortLength, C::CodePageText, 0, D::ShortMaxCollation, asItself(tc::kBigChar, 7)}},
    {tc::kNVarChar, {true, F::ShortLength, C::Utf16Text, 0, D::ShortMaxCollation, asItself(tc::kNVarChar, 7)}},
    {tc::kNChar, {true, F::ShortLength, C::Utf16Text, 0, D::ShortMaxCollation, asItself(tc::kNChar, 7)}},
    {tc::kUdt, {true, F::PartialLength, C::Bytes, 0, D::Udt, kNotInVariant}},
    {tc::kXml, {true, F::PartialLength, C::Utf16Text, 0, D::Xml, kNotInVariant}},
};

constexpr std::array<TypeCodeInfo, 256> kByCode = [] {
  std::array<TypeCodeInfo, 256> table{};
  for (const Row& row : kRows) table[row.code] = row.info;
  return table;
}();

}  // namespace

const TypeCodeInfo& typeCodeInfo(uint8_t code) { return kByCode[code]; }

}  // namespace sqlserver
