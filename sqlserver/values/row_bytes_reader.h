// A reader that takes a whole row straight from the bytes of the packet that
// holds it, for the rows it can; the others are decoded value by value into
// ColumnValue holders as before. Both must give a row the same meaning.
#pragma once

#include <cstddef>
#include <cstdint>

namespace sqlserver {

class RowBytesReader {
 public:
  virtual ~RowBytesReader() = default;

  // Returned by readRow for a row left to the holders.
  static constexpr size_t kNotTaken = SIZE_MAX;
  // Returned by readRow for a row that runs past `size` before anything in it
  // left it to the holders: with more of its bytes it may still be taken.
  // Like kNotTaken, nothing is consumed.
  static constexpr size_t kRunsPast = SIZE_MAX - 1;
  static constexpr bool taken(size_t used) { return used < kRunsPast; }

  // `bytes` starts at one row's first value (after an NBCROW's null bitmap)
  // and holds `size` bytes: what has arrived of the current packet, which may
  // end inside the row or run past it. `nullBitmap` is the NBCROW's bitmap
  // (isNullInBitmap), or null for a ROW. Returns how many bytes the row's
  // values take; the response reader then offers the rows that follow in the
  // same packet. Returns kRunsPast when the row runs past `size`, kNotTaken
  // when it holds a value that this reader leaves to the holders (a malformed
  // one among them): nothing is consumed then, and unless the caller offers
  // the row again with more bytes, the holders decode it, failure texts
  // included.
  virtual size_t readRow(const uint8_t* bytes, size_t size, const uint8_t* nullBitmap) = 0;
};

// An NBCROW's null bitmap: one bit per column, the first column in the low
// bit of the first byte; a set bit means the column is null and has no bytes.
inline bool isNullInBitmap(const uint8_t* bitmap, size_t column) {
  return (bitmap[column / 8] >> (column % 8) & 1) != 0;
}

}  // namespace sqlserver
