#include "sqlserver/text/utf16.h"

#include "sqlserver/text/utf8.h"
#include "sqlserver/base/little_endian.h"

#include <bit>
#include <cstdint>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace sqlserver {
namespace {

constexpr uint32_t kReplacement = 0xFFFD;

inline uint32_t unitAt(const unsigned char* p) { return p[0] | (uint32_t(p[1]) << 8); }

// Narrows 8 code units at once while they are all ASCII, the common case for
// names, messages and most nvarchar data.
inline bool copyAscii8(const unsigned char*& in, char*& out) {
  if constexpr (std::endian::native != std::endian::little) return false;
  uint64_t low, high;
  std::memcpy(&low, in, 8);
  std::memcpy(&high, in + 8, 8);
  if (((low | high) & 0xFF80FF80FF80FF80ull) != 0) return false;
#ifdef __SSE2__
  __m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(units, units));
#else
  for (int i = 0; i < 8; ++i) out[i] = char(in[2 * i]);
#endif
  in += 16;
  out += 8;
  return true;
}

// The same for 4 code units, for the end of a text.
inline bool copyAscii4(const unsigned char*& in, char*& out) {
  if constexpr (std::endian::native != std::endian::little) return false;
  uint64_t units;
  std::memcpy(&units, in, 8);
  if ((units & 0xFF80FF80FF80FF80ull) != 0) return false;
  out[0] = char(in[0]);
  out[1] = char(in[2]);
  out[2] = char(in[4]);
  out[3] = char(in[6]);
  in += 8;
  out += 4;
  return true;
}

// Decodes one character starting at in; a high surrogate takes the unit after
// it only when that unit is a low surrogate.
inline char* decodeOne(const unsigned char*& in, const unsigned char* end, char* out) {
  uint32_t unit = unitAt(in);
  in += 2;
  if (unit < 0xD800 || unit > 0xDFFF) return encodeUtf8(out, unit);
  if (unit <= 0xDBFF && end - in >= 2) {
    uint32_t next = unitAt(in);
    if (next >= 0xDC00 && next <= 0xDFFF) {
      in += 2;
      return encodeUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (next - 0xDC00));
    }
  }
  return encodeUtf8(out, kReplacement);
}

inline char* putUnit(char* out, uint32_t unit) {
  out[0] = char(unit & 0xFF);
  out[1] = char(unit >> 8);
  return out + 2;
}

}  // namespace

Status decodeUtf16(std::string_view bytes, std::string& out) {
  if (bytes.size() % 2 != 0) {
    return invalidStream("Invalid UCS2 encoding: Illegal UCS2 string length: " +
                std::to_string(bytes.size()));
  }
  // A code unit yields at most three UTF-8 bytes; a surrogate pair four for two.
  size_t start = out.size();
  out.resize(start + bytes.size() / 2 * 3);
  const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
  const auto* end = in + bytes.size();
  char* base = out.data() + start;
  char* last = base;
  while (in < end) {
    if (end - in >= 16 && copyAscii8(in, last)) continue;
    if (end - in >= 8 && copyAscii4(in, last)) continue;
    last = decodeOne(in, end, last);
  }
  out.resize(start + (last - base));
  return Status::success();
}

void encodeUtf16le(std::string_view utf8, std::string& out) {
  // Each input byte yields at most two output bytes: a four-byte sequence
  // becomes a surrogate pair, anything shorter one unit.
  size_t start = out.size();
  out.resize(start + utf8.size() * 2);
  const auto* in = reinterpret_cast<const unsigned char*>(utf8.data());
  const auto* end = in + utf8.size();
  char* base = out.data() + start;
  char* last = base;
  while (in < end) {
    char32_t c = kReplacement;
    size_t length = decodeUtf8(in, static_cast<size_t>(end - in), c);
    in += length == 0 ? 1 : length;
    if (length == 0) c = kReplacement;
    if (c >= 0x10000) {
      c -= 0x10000;
      last = putUnit(last, 0xD800 + (c >> 10));
      last = putUnit(last, 0xDC00 + (c & 0x3FF));
    } else {
      last = putUnit(last, c);
    }
  }
  out.resize(start + (last - base));
}

}  // namespace sqlserver
