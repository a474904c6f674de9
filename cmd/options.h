// The command-line options: one table drives both parsing and the usage text.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace cmd {

inline constexpr std::int64_t kDefaultPort = 1433;

// Fields start at the defaults of the option table.
struct CommandLineOptions {
  std::string host;
  std::int64_t port = kDefaultPort;
  std::string user;
  std::string password;
  std::string query;
  std::string db;
  // Not options: the encryption asked for in the environment
  // (cmd/encryption_source.h); empty for the default.
  std::string encrypt;
  std::string caFile;
};

enum class OptionKind { Text, Integer };

struct OptionDefinition {
  std::string_view name;
  OptionKind kind;
  std::string CommandLineOptions::*textField;     // text options only
  std::int64_t CommandLineOptions::*integerField;  // integer options only
  std::int64_t integerDefault;
  std::string_view usage;
};

// In declaration order; the usage text lists them sorted by name.
std::span<const OptionDefinition> optionTable();

// Every field at its table default.
CommandLineOptions defaultOptions();

// "Usage of <program path>:" and two lines per option.
std::string usageText(std::string_view programPath);

struct ParsedCommandLine {
  // Present when the run goes on; absent after an option error or a help
  // request, which end the process with status 2.
  std::optional<CommandLineOptions> options;
  // What goes to standard error when options is absent: the message line, if
  // any, then the usage text.
  std::string diagnostics;
  // Every value given to -password, as views into the arguments (the last one
  // counts), so that the program can blank them where the process list shows
  // them. Empty when -password was not given at all.
  std::vector<std::string_view> passwordValues;
};

// Reads the arguments (without the program path) from left to right. Parsing
// ends quietly at the first argument that is not an option, or after "--".
ParsedCommandLine parseCommandLine(std::string_view programPath,
                                   std::span<const std::string_view> arguments);

}  // namespace cmd
