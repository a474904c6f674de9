/*
 * Turns the raw key/value settings into a ServerSettings, trimming each value on the way. A
 * backslash splits the server into host and instance, and one in the user id selects Windows
 * authentication. The first port or encrypt value that does not parse ends the work with its
 * failure.
 */
#include "sqlserver/session/server_settings.h"

#include <openssl/crypto.h>

#include "sqlserver/base/ascii.h"
#include "sqlserver/text/decimal.h"
#include "sqlserver/text/utf8.h"

namespace sqlserver {
namespace {

// Drops white space in the Unicode sense from both ends; bytes that are not
// well-formed UTF-8 are kept.
std::string_view trim(std::string_view s) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(s.data());
  // first == s.size() means that no character to keep has been seen yet; last is the end,
  // exclusive, of the latest one.
  size_t first = s.size(), last = 0;
  for (size_t i = 0; i < s.size();) {
    char32_t c = 0;
    size_t n = decodeUtf8(bytes + i, s.size() - i, c);
    bool space = n != 0 && isWhiteSpace(c);
    // An undecodable byte counts as one kept character, which also keeps the loop moving.
    if (n == 0) n = 1;
    if (!space) {
      if (first == s.size()) first = i;
      last = i + n;
    }
    i += n;
  }
  return first == s.size() ? std::string_view() : s.substr(first, last - first);
}

std::string setting(const ConnectionSettings& settings, const char* key) {
  const auto it = settings.find(key);
  return it == settings.end() ? std::string() : std::string(trim(it->second));
}

}  // namespace

// OPENSSL_cleanse is not optimised away as a plain memset before destruction could be. Each copy
// of the settings wipes its own password.
ServerSettings::~ServerSettings() { OPENSSL_cleanse(password.data(), password.size()); }

Result<uint16_t> parsePort(std::string_view text) {
  auto port = parseUint16(text);
  if (!port) return fail("Invalid tcp port '" + std::string(text) + "': " + port.error());
  return port;
}

Result<ServerSettings> interpretSettings(const ConnectionSettings& settings) {
  ServerSettings out;
  const std::string server = setting(settings, "server");
  const size_t backslash = server.find('\\');
  out.host = server.substr(0, backslash);
  if (backslash != std::string::npos) out.instance = server.substr(backslash + 1);
  // Runs after the split, so ".\SQL1" becomes localhost with instance SQL1.
  if (out.host.empty() || out.host == "." || equalsIgnoringAsciiCase(out.host, "(local)")) out.host = "localhost";

  const std::string port = setting(settings, "port");
  // A port key that is present but blank still goes to parsePort; only a missing key leaves port
  // at 0.
  if (!port.empty() || settings.count("port")) {
    auto parsed = parsePort(port);
    if (!parsed) return parsed.failure();
    out.port = *parsed;
  }

  const std::string user = setting(settings, "user id");
  const size_t userBackslash = user.find('\\');
  // The backslash alone decides: "CORP\ann" gives domain CORP and user ann, while "ann" is a plain
  // login name.
  out.windowsAuth = userBackslash != std::string::npos;
  if (out.windowsAuth) {
    out.domain = user.substr(0, userBackslash);
    out.user = user.substr(userBackslash + 1);
  } else {
    out.user = user;
  }
  // Trimmed in place: a temporary copy would leave the password's bytes behind.
  if (const auto password = settings.find("password"); password != settings.end()) {
    out.password.assign(trim(password->second));
  }
  out.database = setting(settings, "database");
  auto encrypt = parseEncryptMode(setting(settings, "encrypt"));
  if (!encrypt) return encrypt.failure();
  out.encrypt = *encrypt;
  out.trustFile = setting(settings, "ca file");
  return out;
}

}  // namespace sqlserver
