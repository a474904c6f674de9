#include "sqlserver/utf16.h"

namespace sqlserver {

Status decodeUtf16(std::string_view, std::string&) { return fail("not built yet"); }

}  // namespace sqlserver
