// Parsing of the command line: accepted command lines and the options they
// give, refused ones and the exact text they leave on standard error.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "cmd/options.h"

namespace cmd {
namespace {

// Compared byte for byte, both alone and as the tail of every refusal, so a change to an option's
// help text must be made here too. Options stand in alphabetical order, and each description line
// starts with four blanks and a tab.
const std::string kUsage =
    "Usage of ./tdsjson:\n"
    "  -db string\n"
    "    \tdatabase name\n"
    "  -host string\n"
    "    \tthe database host\n"
    "  -password string\n"
    "    \tthe database password\n"
    "  -port int\n"
    "    \tthe database port (default 1433)\n"
    "  -query string\n"
    "    \tquery with a only row\n"
    "  -user string\n"
    "    \tthe database user\n";

// Uses the program name that kUsage shows, so diagnostics can be compared whole. The vector is a
// copy that dies on return, but its views point at string literals in the tests and stay valid.
ParsedCommandLine parse(std::vector<std::string_view> arguments) {
  return parseCommandLine("./tdsjson", arguments);
}

TEST(CommandLine, UsageListsOptionsByNameWithThePortDefault) {
  EXPECT_EQ(usageText("./tdsjson"), kUsage);
}

TEST(CommandLine, UsageHeaderShowsTheProgramPathUnchanged) {
  // 26 is the length of the expected first line: 9 for "Usage of ", 15 for the path with its
  // blank, then the colon and the newline.
  EXPECT_EQ(usageText("../bin/tds json").substr(0, 26), "Usage of ../bin/tds json:\n");
  EXPECT_EQ(usageText("").substr(0, 10), "Usage of :");
}

TEST(CommandLine, NoArgumentsKeepEveryDefault) {
  ParsedCommandLine parsed = parse({});
  ASSERT_TRUE(parsed.options);
  EXPECT_EQ(parsed.options->host, "");
  EXPECT_EQ(parsed.options->port, 1433);
  EXPECT_EQ(parsed.options->user, "");
  EXPECT_EQ(parsed.options->password, "");
  EXPECT_EQ(parsed.options->query, "");
  EXPECT_EQ(parsed.options->db, "");
  EXPECT_EQ(parsed.diagnostics, "");
}

TEST(CommandLine, EveryOptionByOneOrTwoDashesAndBothValueForms) {
  ParsedCommandLine parsed =
      parse({"-host", "db1", "--user=sa", "-password=p;w=x {}", "--query", "SELECT 1 AS a",
             "-db", "sales", "-port", "1500"});
  ASSERT_TRUE(parsed.options);
  EXPECT_EQ(parsed.options->host, "db1");
  EXPECT_EQ(parsed.options->user, "sa");
  // Only the first = separates name from value, so the second one stays in the password, as do the
  // semicolon, the blank and the braces.
  EXPECT_EQ(parsed.options->password, "p;w=x {}");
  EXPECT_EQ(parsed.options->query, "SELECT 1 AS a");
  EXPECT_EQ(parsed.options->db, "sales");
  EXPECT_EQ(parsed.options->port, 1500);
}

// Only these three options are compared; a case that also sets the user, password or query would
// not have them checked.
struct AcceptedCase {
  std::vector<std::string_view> arguments;
  std::string host;
  std::string db;
  std::int64_t port;
};

TEST(CommandLine, AcceptedCommandLines) {
  // A repeated option keeps its last value: -db a -db b gives b. In -host -port 5 the host becomes
  // "-port", then 5 is the first argument that is not an option and ends parsing, so the port
  // stays 1433.
  const std::vector<AcceptedCase> cases = {
      {{"-host="}, "", "", 1433},
      {{"-db", "a=b"}, "", "a=b", 1433},
      {{"-db=a=b"}, "", "a=b", 1433},
      {{"-db", "a", "-db", "b"}, "", "b", 1433},
      {{"-host", "  padded\t"}, "  padded\t", "", 1433},
      {{"-host", "\xff\xfe raw bytes"}, "\xff\xfe raw bytes", "", 1433},
      // The value after an option is taken whatever it looks like.
      {{"-host", "-port", "5"}, "-port", "", 1433},
      {{"-host", "--"}, "--", "", 1433},
      // Parsing ends quietly at the first argument that is not an option.
      {{"-host", "a", "extra", "-port", "5"}, "a", "", 1433},
      {{"-host", "a", "--", "-port", "5"}, "a", "", 1433},
      {{"-host", "a", "-", "-port", "5"}, "a", "", 1433},
      {{"-host", "a", "", "-port", "5"}, "a", "", 1433},
      {{"extra", "-x"}, "", "", 1433},
      // Nothing after "--" is read, not even a malformed option.
      {{"--", "---bad"}, "", "", 1433},
      // The option parser leaves the port's validity to the client.
      {{"-port", "70000"}, "", "", 70000},
      {{"-port", "-1"}, "", "", -1},
  };
  for (const AcceptedCase& c : cases) {
    ParsedCommandLine parsed = parse(c.arguments);
    // Brackets make empty and blank-padded arguments visible in a failure message: -host= shows as
    // [-host=], an empty argument as [].
    std::string shown;
    for (std::string_view a : c.arguments) shown += "[" + std::string(a) + "]";
    ASSERT_TRUE(parsed.options) << shown << "\n" << parsed.diagnostics;
    EXPECT_EQ(parsed.options->host, c.host) << shown;
    EXPECT_EQ(parsed.options->db, c.db) << shown;
    EXPECT_EQ(parsed.options->port, c.port) << shown;
  }
}

struct RefusedCase {
  std::vector<std::string_view> arguments;
  std::string messageLine;  // empty for a help request
};

// Names are case-sensitive, and messages show them with one dash and without the value, so --x=1
// is reported as -x. A help request ends parsing at once: in -host a -h -x the unknown -x is never
// reached. Bad values are quoted with escapes: the stray byte 0xff becomes \xff, while a valid
// accented letter or emoji is printed as it is. 9223372036854775808 is one above the largest
// 64-bit signed value, hence a range error rather than a parse error.
TEST(CommandLine, RefusedCommandLinesWriteOneMessageLineThenTheUsage) {
  const std::vector<RefusedCase> cases = {
      {{"-h"}, ""},
      {{"-help"}, ""},
      {{"--h"}, ""},
      {{"--help"}, ""},
      {{"-help=yes"}, ""},
      {{"--h=1"}, ""},
      {{"-host", "a", "-h", "-x"}, ""},
      {{"-x"}, "flag provided but not defined: -x\n"},
      {{"--x=1"}, "flag provided but not defined: -x\n"},
      {{"-Host", "a"}, "flag provided but not defined: -Host\n"},
      {{"-HELP"}, "flag provided but not defined: -HELP\n"},
      {{"-port=1", "-hostname=a"}, "flag provided but not defined: -hostname\n"},
      {{"---host"}, "bad flag syntax: ---host\n"},
      {{"-=x"}, "bad flag syntax: -=x\n"},
      {{"--=x"}, "bad flag syntax: --=x\n"},
      {{"-query"}, "flag needs an argument: -query\n"},
      {{"-host", "a", "--port"}, "flag needs an argument: -port\n"},
      {{"-port", "abc"}, "invalid value \"abc\" for flag -port: parse error\n"},
      {{"-port="}, "invalid value \"\" for flag -port: parse error\n"},
      {{"--port", "9223372036854775808"},
       "invalid value \"9223372036854775808\" for flag -port: value out of range\n"},
      {{"-port", "08"}, "invalid value \"08\" for flag -port: parse error\n"},
      {{"-port", "1433 "}, "invalid value \"1433 \" for flag -port: parse error\n"},
      {{"-port", "say \"hi\"\\\n"},
       "invalid value \"say \\\"hi\\\"\\\\\\n\" for flag -port: parse error\n"},
      {{"-port", "\xff\x01\x7f\xc2\xa0\xe2\x82"},
       "invalid value \"\\xff\\x01\\u007f\\u00a0\\xe2\\x82\" for flag -port: parse error\n"},
      {{"-port", "\xc3\xa9\xf0\x9f\x98\x80"},
       "invalid value \"\xc3\xa9\xf0\x9f\x98\x80\" for flag -port: parse error\n"},
  };
  for (const RefusedCase& c : cases) {
    ParsedCommandLine parsed = parse(c.arguments);
    std::string shown;
    for (std::string_view a : c.arguments) shown += "[" + std::string(a) + "]";
    EXPECT_FALSE(parsed.options) << shown;
    // Comparing the whole text also catches a second message or a repeated usage. For a help
    // request the message is empty and the usage stands alone.
    EXPECT_EQ(parsed.diagnostics, c.messageLine + kUsage) << shown;
  }
}

TEST(CommandLine, TheFirstMalformedArgumentEndsParsingEvenAfterGoodOnes) {
  // The bad port stops parsing, so -zzz gets no message of its own, and the good -host before it
  // does not yield partial options.
  ParsedCommandLine parsed = parse({"-host", "a", "-port", "x", "-zzz"});
  EXPECT_FALSE(parsed.options);
  EXPECT_EQ(parsed.diagnostics, "invalid value \"x\" for flag -port: parse error\n" + kUsage);
}

}  // namespace
}  // namespace cmd
