// What a user types reaches the client through three doors: the query text,
// scanned for parameter placeholders; the connection settings, with the
// server\instance split and the port; and the password, from -password or
// the environment, blanked in the argument vector afterwards.
//
// Input: 1 byte choosing the part, then NUL-separated fields: the query; the
// server, port, user id, password and database settings (a missing field is
// an absent setting); or the arguments and, after a field "\x01ENV", the
// variable's value.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "cmd/options.h"
#include "cmd/password_source.h"
#include "sqlserver/session/placeholders.h"
#include "sqlserver/session/server_settings.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

std::vector<std::string_view> fields(std::string_view rest) {
  std::vector<std::string_view> out;
  while (!rest.empty()) {
    const size_t end = rest.find('\0');
    out.push_back(rest.substr(0, end));
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
  }
  return out;
}

void placeholders(std::string_view query) {
  const int64_t count = sqlserver::expectedArgumentCount(query);
  FUZZ_CHECK(count >= 0);
  // A line comment hides everything up to the end of its line.
  if (query.find('\n') == std::string_view::npos) {
    FUZZ_CHECK(sqlserver::expectedArgumentCount("-- " + std::string(query)) == 0);
  }
  // A placeholder appended after a line break adds one argument, or none if
  // the text ends inside a string, a name or a comment.
  const int64_t more = sqlserver::expectedArgumentCount(std::string(query) + "\n?");
  FUZZ_CHECK(more >= 0);
}

void settings(const std::vector<std::string_view>& f) {
  static const char* const kKeys[] = {"server", "port", "user id", "password", "database"};
  sqlserver::ConnectionSettings given;
  for (size_t i = 0; i < f.size() && i < std::size(kKeys); ++i) given[kKeys[i]] = std::string(f[i]);
  auto s = sqlserver::interpretSettings(given);
  if (!s) {
    FUZZ_CHECK(!s.error().empty());
    // Only the port fails, and its text never carries the password.
    FUZZ_CHECK(s.error().rfind("Invalid tcp port '", 0) == 0);
    return;
  }
  FUZZ_CHECK(!s->host.empty() && s->host.find('\\') == std::string::npos);
  FUZZ_CHECK(s->dialPort() != 0);
  if (s->port != 0) {
    // The port reads back from its own decimal text.
    auto again = sqlserver::parsePort(std::to_string(s->port));
    FUZZ_CHECK(again.ok() && *again == s->port);
  }
  // DOMAIN\user chooses Windows authentication at the first backslash.
  FUZZ_CHECK(s->windowsAuth || (s->user.find('\\') == std::string::npos && s->domain.empty()));
  FUZZ_CHECK(!s->windowsAuth || s->domain.find('\\') == std::string::npos);
}

void passwordSource(const std::vector<std::string_view>& f) {
  std::vector<std::string> owned;
  const char* variable = nullptr;
  std::string variableValue;
  for (size_t i = 0; i < f.size(); ++i) {
    if (f[i] == "\x01" "ENV") {
      variableValue = i + 1 < f.size() ? std::string(f[i + 1]) : std::string();
      variable = variableValue.c_str();
      break;
    }
    owned.emplace_back(f[i]);
  }
  if (owned.empty()) owned.emplace_back("tdsjson");
  // argv as the kernel lays it out: the strings back to back, NUL-ended.
  std::string block;
  for (const std::string& a : owned) block.append(a).push_back('\0');
  std::vector<char*> argv;
  for (size_t at = 0; at < block.size(); at += std::strlen(block.data() + at) + 1) argv.push_back(block.data() + at);
  std::vector<std::string_view> arguments(argv.begin() + 1, argv.end());

  cmd::ParsedCommandLine parsed = cmd::parseCommandLine(argv[0], arguments);
  const std::string chosenFromArguments = parsed.options ? parsed.options->password : std::string();
  const std::vector<std::string_view> values = parsed.passwordValues;
  // What the area must hold afterwards, worked out first: every -password
  // value cut out of its argument, an argument that was all value dropped,
  // the rest in order, and NULs up to the area's old size.
  std::string expected;
  std::vector<std::string> kept;
  for (char* arg : argv) {
    const std::string_view a(arg);
    const auto value = std::find_if(values.begin(), values.end(), [&](std::string_view v) {
      return v.data() >= a.data() && v.data() <= a.data() + a.size();
    });
    if (value == values.end()) {
      kept.emplace_back(a);
    } else if (value->data() != a.data() || value->size() != a.size()) {
      kept.emplace_back(a.substr(0, static_cast<size_t>(value->data() - a.data())));
    }
  }
  for (const std::string& a : kept) expected.append(a).push_back('\0');
  expected.resize(block.size(), '\0');
  const int argc = cmd::hidePasswordValues(static_cast<int>(argv.size()), argv.data(), values);
  FUZZ_CHECK(block == expected);
  FUZZ_CHECK(argc == static_cast<int>(kept.size()));
  for (int i = 0; i < argc; ++i) FUZZ_CHECK(argv[static_cast<size_t>(i)] == kept[static_cast<size_t>(i)]);
  cmd::choosePassword(parsed, variable);
  if (!parsed.options) return;
  if (values.empty()) {
    FUZZ_CHECK(parsed.options->password == (variable ? variableValue : std::string()));
  } else {
    FUZZ_CHECK(parsed.options->password == chosenFromArguments);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input input(data, size);
  const uint8_t part = input.byte() % 3;
  switch (part) {
    case 0: placeholders(input.rest()); break;
    case 1: settings(fields(input.rest())); break;
    default: passwordSource(fields(input.rest())); break;
  }
  return 0;
}
