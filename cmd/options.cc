#include "cmd/options.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cmd/integer_syntax.h"
#include "sqlserver/base/result.h"
#include "sqlserver/text/quote.h"

namespace cmd {
namespace {

constexpr std::array<OptionDefinition, 6> kOptions{{
    {"host", OptionKind::Text, &CommandLineOptions::host, nullptr, 0, "the database host"},
    {"port", OptionKind::Integer, nullptr, &CommandLineOptions::port, kDefaultPort, "the database port"},
    {"user", OptionKind::Text, &CommandLineOptions::user, nullptr, 0, "the database user"},
    {"password", OptionKind::Text, &CommandLineOptions::password, nullptr, 0, "the database password"},
    {"query", OptionKind::Text, &CommandLineOptions::query, nullptr, 0, "query with a only row"},
    {"db", OptionKind::Text, &CommandLineOptions::db, nullptr, 0, "database name"},
}};

const OptionDefinition* findOption(std::string_view name) {
  for (const OptionDefinition& option : kOptions) {
    if (option.name == name) return &option;
  }
  return nullptr;
}

ParsedCommandLine refuse(std::string_view programPath, std::string message) {
  if (!message.empty()) message += '\n';
  return {std::nullopt, message + usageText(programPath), {}};
}

// Stores one value, or fails with the reason it was not accepted.
sqlserver::Status storeValue(const OptionDefinition& option, std::string_view value, CommandLineOptions& options) {
  if (option.kind == OptionKind::Text) {
    options.*option.textField = std::string(value);
    return sqlserver::Status::success();
  }
  ParsedInteger parsed = parseInteger(value);
  if (parsed.error != IntegerSyntaxError::None) return sqlserver::fail(std::string(describe(parsed.error)));
  options.*option.integerField = parsed.value;
  return sqlserver::Status::success();
}

// Reads the flag at arguments[next] (a dash or two, then a name) and its
// value, given after "=" or as the next argument, and stores the value; next
// is left past both. Returns the message to refuse the command line with
// (empty for a help request), or nothing when the value was stored.
std::optional<std::string> takeFlag(std::span<const std::string_view> arguments, std::size_t& next,
                                    CommandLineOptions& options, std::vector<std::string_view>& passwordValues) {
  const std::string_view argument = arguments[next++];
  std::string_view name = argument.substr(argument[1] == '-' ? 2 : 1);
  if (name[0] == '-' || name[0] == '=') return "bad flag syntax: " + std::string(argument);

  std::optional<std::string_view> value;
  // The search starts after the first byte: a leading "=" was refused above.
  if (std::size_t equals = name.find('=', 1); equals != std::string_view::npos) {
    value = name.substr(equals + 1);
    name = name.substr(0, equals);
  }

  const OptionDefinition* option = findOption(name);
  if (option == nullptr) {
    if (name == "help" || name == "h") return std::string();
    return "flag provided but not defined: -" + std::string(name);
  }
  if (!value) {
    if (next == arguments.size()) return "flag needs an argument: -" + std::string(name);
    value = arguments[next++];
  }
  if (sqlserver::Status stored = storeValue(*option, *value, options); !stored) {
    return "invalid value " + sqlserver::quoteText(*value) + " for flag -" + std::string(name) + ": " +
           stored.error();
  }
  if (option->textField == &CommandLineOptions::password) passwordValues.push_back(*value);
  return std::nullopt;
}

}  // namespace

std::span<const OptionDefinition> optionTable() { return kOptions; }

CommandLineOptions defaultOptions() {
  CommandLineOptions options;
  for (const OptionDefinition& option : kOptions) {
    if (option.kind == OptionKind::Text) {
      (options.*option.textField).clear();
    } else {
      options.*option.integerField = option.integerDefault;
    }
  }
  return options;
}

std::string usageText(std::string_view programPath) {
  std::vector<const OptionDefinition*> sorted;
  for (const OptionDefinition& option : kOptions) sorted.push_back(&option);
  std::sort(sorted.begin(), sorted.end(),
            [](const OptionDefinition* a, const OptionDefinition* b) { return a->name < b->name; });

  std::string text = "Usage of ";
  text += programPath;
  text += ":\n";
  for (const OptionDefinition* option : sorted) {
    text += "  -";
    text += option->name;
    text += option->kind == OptionKind::Text ? " string" : " int";
    text += "\n    \t";
    text += option->usage;
    // Only a default other than the kind's zero value is worth showing; text
    // options all default to the empty text.
    if (option->kind == OptionKind::Integer && option->integerDefault != 0) {
      text += " (default " + std::to_string(option->integerDefault) + ")";
    }
    text += '\n';
  }
  return text;
}

ParsedCommandLine parseCommandLine(std::string_view programPath,
                                   std::span<const std::string_view> arguments) {
  CommandLineOptions options = defaultOptions();
  std::vector<std::string_view> passwordValues;
  std::size_t next = 0;
  while (next < arguments.size()) {
    const std::string_view argument = arguments[next];
    if (argument.size() < 2 || argument[0] != '-') break;
    if (argument == "--") {
      ++next;
      break;
    }
    if (std::optional<std::string> refused = takeFlag(arguments, next, options, passwordValues)) {
      return refuse(programPath, std::move(*refused));
    }
  }
  return {std::move(options), {}, std::move(passwordValues)};
}

}  // namespace cmd
