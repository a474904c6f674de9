/*
 * Turns the body of an ERROR token into a ServerError, and decides when a DONE counts as a failure
 * and which text is reported for it.
 */
#include "sqlserver/wire/server_error.h"

#include "sqlserver/values/byte_reader.h"
#include "sqlserver/text/utf16.h"

namespace sqlserver {
namespace {

// A text of `chars` UTF-16 code units.
bool readText(ByteReader& in, size_t chars, std::string& out) {
  std::string_view bytes;
  return in.take(chars * 2, bytes) && decodeUtf16(bytes, out).ok();
}

bool readTextU16(ByteReader& in, std::string& out) {
  uint16_t chars;
  return in.u16le(chars) && readText(in, chars, out);
}

bool readTextU8(ByteReader& in, std::string& out) {
  uint8_t chars;
  return in.u8(chars) && readText(in, chars, out);
}

}  // namespace

Result<ServerError> parseServerError(std::string_view body) {
  MemoryReader in(body);
  ServerError e;
  uint32_t number, line;
  // The reads follow the order of the fields in the token, and && stops at the first that fails,
  // so number and line are used only once both are set. Text that does not decode as UTF-16 fails
  // here just like a short body.
  bool ok = in.u32le(number) && in.u8(e.state) && in.u8(e.severity) && readTextU16(in, e.message) &&
            readTextU8(in, e.server) && readTextU8(in, e.procedure) && in.u32le(line);
  if (!ok) return fail("Invalid TDS stream: ERROR token is shorter than its fields");
  e.number = static_cast<int32_t>(number);
  e.line = static_cast<int32_t>(line);
  return e;
}

bool doneFailed(uint16_t status, const std::vector<ServerError>& errors) {
  return (status & kDoneError) != 0 || !errors.empty();
}

std::string doneFailureText(const std::vector<ServerError>& errors) {
  if (errors.empty()) return "mssql: Request failed but didn't provide reason";
  return "mssql: " + errors.back().message;
}

}  // namespace sqlserver
