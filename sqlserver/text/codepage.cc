#include "sqlserver/text/codepage.h"

#include <cstring>

#include "sqlserver/text/codepage_table.h"
#include "sqlserver/text/utf8.h"
#include "sqlserver/base/little_endian.h"

namespace sqlserver {
namespace {

struct SortIdRange {
  uint8_t first;
  uint8_t last;
  const CodePage* page;
};

// SQL Server sort orders; a sort id names its code page outright.
constexpr SortIdRange kSortIds[] = {
    {30, 34, &kCodePage437},
    {40, 42, &kCodePage850},   {44, 44, &kCodePage850},   {49, 49, &kCodePage850},
    {55, 61, &kCodePage850},
    {50, 54, &kCodePage1252},  {71, 75, &kCodePage1252},  {183, 186, &kCodePage1252},
    {210, 217, &kCodePage1252},
    {80, 96, &kCodePage1250},
    {104, 108, &kCodePage1251},
    {112, 114, &kCodePage1253}, {121, 121, &kCodePage1253}, {124, 124, &kCodePage1253},
    {128, 130, &kCodePage1254},
    {136, 138, &kCodePage1255},
    {144, 146, &kCodePage1256},
    {152, 160, &kCodePage1257},
    {192, 193, &kCodePage932},  {200, 200, &kCodePage932},
    {194, 195, &kCodePage949},  {201, 201, &kCodePage949},
    {196, 197, &kCodePage950},  {202, 202, &kCodePage950},
    {198, 199, &kCodePage936},  {203, 203, &kCodePage936},
    {204, 206, &kCodePage874},
};

struct LcidEntry {
  uint32_t lcid;
  const CodePage* page;
};

// Windows collations (sort id 0) name their code page by locale. A page of
// nullptr marks the locales whose collations have no code page (Unicode-only
// locales such as Hindi): their bytes are passed through.
constexpr LcidEntry kLcids[] = {
    {0x0012, &kCodePage949}, {0x0412, &kCodePage949},
    {0x001E, &kCodePage874}, {0x041E, &kCodePage874},
    {0x0401, &kCodePage1256}, {0x0801, &kCodePage1256}, {0x0C01, &kCodePage1256},
    {0x1001, &kCodePage1256}, {0x1401, &kCodePage1256}, {0x1801, &kCodePage1256},
    {0x1C01, &kCodePage1256}, {0x2001, &kCodePage1256}, {0x2401, &kCodePage1256},
    {0x2801, &kCodePage1256}, {0x2C01, &kCodePage1256}, {0x3001, &kCodePage1256},
    {0x3401, &kCodePage1256}, {0x3801, &kCodePage1256}, {0x3C01, &kCodePage1256},
    {0x4001, &kCodePage1256}, {0x0420, &kCodePage1256}, {0x0429, &kCodePage1256},
    {0x0402, &kCodePage1251}, {0x0419, &kCodePage1251}, {0x0422, &kCodePage1251},
    {0x0423, &kCodePage1251}, {0x042F, &kCodePage1251}, {0x043F, &kCodePage1251},
    {0x0444, &kCodePage1251}, {0x081A, &kCodePage1251}, {0x082C, &kCodePage1251},
    {0x0C1A, &kCodePage1251},
    {0x0404, &kCodePage950}, {0x0C04, &kCodePage950}, {0x1404, &kCodePage950},
    {0x7C04, &kCodePage950}, {0x30404, &kCodePage950},
    {0x0405, &kCodePage1250}, {0x040E, &kCodePage1250}, {0x0415, &kCodePage1250},
    {0x0418, &kCodePage1250}, {0x041A, &kCodePage1250}, {0x041B, &kCodePage1250},
    {0x041C, &kCodePage1250}, {0x0424, &kCodePage1250}, {0x104E, &kCodePage1250},
    {0x1040E, &kCodePage1250},
    {0x0408, &kCodePage1253},
    {0x040D, &kCodePage1255},
    {0x0411, &kCodePage932}, {0x10411, &kCodePage932},
    {0x041F, &kCodePage1254}, {0x042C, &kCodePage1254}, {0x0443, &kCodePage1254},
    {0x0425, &kCodePage1257}, {0x0426, &kCodePage1257}, {0x0427, &kCodePage1257},
    {0x0827, &kCodePage1257},
    {0x042A, &kCodePage1258},
    {0x0804, &kCodePage936}, {0x1004, &kCodePage936}, {0x20804, &kCodePage936},
    {0x0439, nullptr}, {0x045A, nullptr}, {0x0465, nullptr},
};

inline bool allAscii8(const char* p) {
  uint64_t word;
  std::memcpy(&word, p, 8);
  return (word & 0x8080808080808080ull) == 0;
}

inline char* put(char* out, const Utf8Char& c) {
  // Writes all three bytes and advances by the length: one fixed-size store
  // instead of a branch per length.
  out[0] = char(c.bytes[0]);
  out[1] = char(c.bytes[1]);
  out[2] = char(c.bytes[2]);
  return out + c.length;
}

// Copies a run of ASCII bytes; returns where the first non-ASCII byte is.
inline const char* copyAscii(const char*& in, const char* end, char*& out) {
  while (end - in >= 8 && allAscii8(in)) {
    std::memcpy(out, in, 8);
    in += 8;
    out += 8;
  }
  while (in < end && static_cast<unsigned char>(*in) < 0x80) *out++ = *in++;
  return in;
}

char* convertSingleByte(const CodePage& page, const char* in, const char* end, char* out) {
  while (copyAscii(in, end, out) < end) {
    out = put(out, page.single[static_cast<unsigned char>(*in++)]);
  }
  return out;
}

char* convertDoubleByte(const CodePage& page, const char* in, const char* end, char* out) {
  while (copyAscii(in, end, out) < end) {
    unsigned char b = static_cast<unsigned char>(*in++);
    uint8_t row = page.pairRow[b];
    if (row == 0) {
      out = put(out, page.single[b]);
    } else if (in == end) {
      out = encodeUtf8(out, kReplacementChar);
    } else {
      // The opening byte takes the next byte whatever it is, so an undefined
      // pair costs one U+FFFD for both bytes.
      out = encodeUtf8(out, page.pairs[row - 1][static_cast<unsigned char>(*in++)]);
    }
  }
  return out;
}

}  // namespace

const CodePage* codePageForCollation(const uint8_t collation[5]) {
  uint8_t sortId = collation[4];
  for (const SortIdRange& range : kSortIds) {
    if (sortId >= range.first && sortId <= range.last) return range.page;
  }
  uint32_t lcid = collation[0] | (collation[1] << 8) | ((collation[2] & 0x0F) << 16);
  for (const LcidEntry& entry : kLcids) {
    if (entry.lcid == lcid) return entry.page;
  }
  return &kCodePage1252;
}

int codePageNumber(const CodePage* page) { return page ? page->number : 0; }

bool isSingleBytePage(const CodePage* page) { return page && page->pairRow == nullptr; }

void appendFromCodePage(const CodePage* page, std::string_view bytes, std::string& out) {
  if (page == nullptr) {
    out.append(bytes);
    return;
  }
  // Every byte yields at most three UTF-8 bytes (a pair at most three for
  // two), and put() never writes past the room of the bytes read so far.
  size_t start = out.size();
  out.resize(start + 3 * bytes.size());
  const char* in = bytes.data();
  const char* end = in + bytes.size();
  char* base = out.data() + start;
  char* last = page->pairRow ? convertDoubleByte(*page, in, end, base)
                             : convertSingleByte(*page, in, end, base);
  out.resize(start + (last - base));
}

}  // namespace sqlserver
