// Which code points a quoted text shows as they are.
#pragma once

#include <cstddef>

namespace sqlserver {

struct CodePointRange {
  char32_t first;
  char32_t last;
};

// Sorted, disjoint, inclusive ranges; generated into printable_table.cc.
extern const CodePointRange kPrintableRanges[];
extern const std::size_t kPrintableRangeCount;

// Unicode letters, marks, numbers, punctuation and symbols, and the ASCII blank.
bool isPrintable(char32_t codePoint);

}  // namespace sqlserver
