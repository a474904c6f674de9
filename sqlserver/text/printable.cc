#include "sqlserver/text/printable.h"

#include <algorithm>

namespace sqlserver {

bool isPrintable(char32_t codePoint) {
  const CodePointRange* end = kPrintableRanges + kPrintableRangeCount;
  // The first range that ends at or after the code point is the only candidate.
  const CodePointRange* range = std::lower_bound(
      kPrintableRanges, end, codePoint,
      [](const CodePointRange& r, char32_t cp) { return r.last < cp; });
  return range != end && range->first <= codePoint;
}

}  // namespace sqlserver
