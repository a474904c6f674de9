#include "sqlserver/codepage.h"

namespace sqlserver {

// Stand-ins until the generated tables land.
const CodePage* codePageForCollation(const uint8_t*) { return nullptr; }
int codePageNumber(const CodePage*) { return 0; }
void appendFromCodePage(const CodePage*, std::string_view bytes, std::string& out) { out.append(bytes); }

}  // namespace sqlserver
