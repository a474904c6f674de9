#include "sqlserver/session/login7.h"

#include <unistd.h>

#include <climits>
#include <cstring>

#include "sqlserver/base/little_endian.h"
#include "sqlserver/text/utf16.h"

namespace sqlserver {
namespace {

constexpr size_t kFixedLength = 94;
constexpr uint8_t kOptionFlags2Odbc = 0x02;
constexpr uint8_t kOptionFlags2IntegratedSecurity = 0x80;

// MS-TDS password obfuscation: swap the two halves of each byte, then XOR 0xA5.
void obfuscate(std::string& utf16) {
  for (char& c : utf16) {
    const auto b = static_cast<uint8_t>(c);
    c = static_cast<char>(static_cast<uint8_t>((b << 4) | (b >> 4)) ^ 0xA5);
  }
}

// Appends one variable field and writes its offset and length into the fixed part.
class VariableData {
 public:
  explicit VariableData(std::string& record) : record_(record) {}

  void text(size_t slot, std::string_view utf8, bool hide = false) {
    std::string utf16;
    encodeUtf16le(utf8, utf16);
    if (hide) obfuscate(utf16);
    place(slot, utf16, utf16.size() / 2);
  }
  void bytes(size_t slot, std::string_view data) { place(slot, data, data.size()); }
  bool fits() const { return fits_; }

 private:
  void place(size_t slot, std::string_view data, size_t count) {
    const size_t offset = record_.size();
    if (offset > 0xFFFF || count > 0xFFFF) fits_ = false;
    storeLittleEndian(record_, slot, static_cast<uint32_t>(offset), 2);
    storeLittleEndian(record_, slot + 2, static_cast<uint32_t>(count), 2);
    record_.append(data);
  }

  std::string& record_;
  bool fits_ = true;
};

}  // namespace

Result<std::string> buildLogin7(const Login7Request& r) {
  std::string record(kFixedLength, '\0');
  storeLittleEndian(record, 4, kTdsVersion74, 4);
  storeLittleEndian(record, 8, r.packetSize, 4);
  // ClientProgVer, ClientPID, ConnectionID, OptionFlags1 stay zero.
  record[25] = static_cast<char>(kOptionFlags2Odbc | (r.integratedSecurity ? kOptionFlags2IntegratedSecurity : 0));
  // TypeFlags, OptionFlags3, ClientTimeZone, ClientLCID stay zero.

  VariableData data(record);
  data.text(36, r.hostName);
  data.text(40, r.userName);
  data.text(44, r.password, /*hide=*/true);
  data.text(48, r.appName);
  data.text(52, r.serverName);
  // 56..59: ibExtension and cbExtension stay zero: no feature extensions.
  data.text(60, "");   // CltIntName
  data.text(64, "");   // Language
  data.text(68, r.database);
  // 72..77: ClientID, six zero bytes.
  data.bytes(78, r.sspi);
  data.text(82, "");  // AtchDBFile
  data.text(86, "");  // ChangePassword
  // 90..93: cbSSPILong stays zero.
  if (!data.fits() || record.size() > UINT32_MAX) return fail("LOGIN7 record too long");
  storeLittleEndian(record, 0, static_cast<uint32_t>(record.size()), 4);
  return record;
}

std::string workstationName() {
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0) return {};
  return std::string(name, strnlen(name, sizeof name));
}

}  // namespace sqlserver
