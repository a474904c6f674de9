// Which code points the option parser shows as they are when it quotes a value.
#pragma once

#include <cstddef>

namespace cmd {

struct CodePointRange {
  char32_t first;
  char32_t last;
};

// Sorted, disjoint, inclusive ranges; generated into printable_table.cc.
extern const CodePointRange kPrintableRanges[];
extern const std::size_t kPrintableRangeCount;

// Unicode letters, marks, numbers, punctuation and symbols, and the ASCII blank.
bool isPrintable(char32_t codePoint);

}  // namespace cmd
