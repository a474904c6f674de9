#include "sqlserver/utf16.h"

namespace sqlserver {

// Stand-ins until the conversions land.
Status decodeUtf16(std::string_view, std::string&) { return fail("not built yet"); }
void encodeUtf16le(std::string_view, std::string&) {}

}  // namespace sqlserver
