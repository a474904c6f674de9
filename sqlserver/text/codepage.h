// Single- and double-byte Windows code pages to UTF-8.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace sqlserver {

struct CodePage;  // a generated table

// The code page a 5-byte collation selects: sort id first, then LCID.
// nullptr means the bytes become the text unchanged.
const CodePage* codePageForCollation(const uint8_t collation[5]);

// The Windows code page number of a table (1252, 932, ...), for diagnostics and tests.
int codePageNumber(const CodePage* page);

// True for a table in which every byte is a character of its own (no pairs).
bool isSingleBytePage(const CodePage* page);

// Appends the UTF-8 form of bytes in the given code page to out. Never fails:
// undefined bytes and pairs become U+FFFD. nullptr appends the bytes unchanged.
void appendFromCodePage(const CodePage* page, std::string_view bytes, std::string& out);

}  // namespace sqlserver
