// The password off the process list: taking its values out of the argument
// area, and the environment variable when the option is absent.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "cmd/options.h"
#include "cmd/password_source.h"

namespace cmd {
namespace {

// A writable argument vector, laid out as the kernel lays out a process's
// (strings back to back, each ended by a NUL), as /proc/PID/cmdline shows it.
struct ArgumentVector {
  explicit ArgumentVector(std::vector<std::string> args) {
    for (const std::string& a : args) area.append(a).push_back('\0');
    for (size_t at = 0; at < area.size(); at += std::string_view(area.data() + at).size() + 1)
      argv.push_back(area.data() + at);
    argv.push_back(nullptr);  // argv[argc], as main gets it
  }
  int argc() const { return static_cast<int>(argv.size()) - 1; }
  ParsedCommandLine parse() {
    arguments.assign(argv.begin() + 1, argv.end() - 1);
    return parseCommandLine(argv[0], arguments);
  }
  // The arguments left, as argv now gives them.
  std::vector<std::string> hide(const ParsedCommandLine& parsed) {
    const int left = hidePasswordValues(argc(), argv.data(), parsed.passwordValues);
    return std::vector<std::string>(argv.begin(), argv.begin() + left);
  }
  std::string area;
  std::vector<char*> argv;
  std::vector<std::string_view> arguments;
};

// The process list shows the area with each NUL as a blank: a run of NULs
// where the password stood would still tell its length.
TEST(PasswordSource, EveryPasswordValueLeavesTheAreaAndTheRestMovesUp) {
  struct Case {
    std::vector<std::string> args;
    std::string cmdline;  // the area afterwards, NULs shown as '|'
    std::vector<std::string> left;
  };
  const Case cases[] = {
      {{"tdsjson", "-password", "s3cret", "-user", "sa"},
       "tdsjson|-password|-user|sa||||||||",
       {"tdsjson", "-password", "-user", "sa"}},
      {{"tdsjson", "--password=s3cret", "-query", "s3cret"},
       "tdsjson|--password=|-query|s3cret|||||||",
       {"tdsjson", "--password=", "-query", "s3cret"}},
      {{"tdsjson", "-password=a=b", "-password", "last"},
       "tdsjson|-password=|-password|||||||||",
       {"tdsjson", "-password=", "-password"}},
      {{"tdsjson", "-password", "", "-db", "x"}, "tdsjson|-password|-db|x||", {"tdsjson", "-password", "-db", "x"}},
      {{"tdsjson", "-password="}, "tdsjson|-password=|", {"tdsjson", "-password="}},
      // After the end of the options a -password is not an option at all.
      {{"tdsjson", "-host", "h", "--", "-password", "x"},
       "tdsjson|-host|h|--|-password|x|",
       {"tdsjson", "-host", "h", "--", "-password", "x"}},
  };
  for (const Case& c : cases) {
    ArgumentVector v(c.args);
    ParsedCommandLine parsed = v.parse();
    ASSERT_TRUE(parsed.options);
    const std::string password = parsed.options->password;
    const std::vector<std::string> left = v.hide(parsed);
    std::string shown = v.area;
    std::replace(shown.begin(), shown.end(), '\0', '|');
    EXPECT_EQ(shown, c.cmdline) << c.args[1];
    EXPECT_EQ(left, c.left) << c.args[1];
    EXPECT_EQ(v.argv[left.size()], nullptr) << c.args[1];
    EXPECT_EQ(parsed.options->password, password) << "the options keep their own copy";
  }
}

TEST(PasswordSource, ArgumentsNotBackToBackAreBlankedInPlace) {
  std::string program = "tdsjson", option = "-password", value = "s3cret", next = "-user", user = "sa";
  std::vector<char*> argv = {program.data(), option.data(), value.data(), next.data(), user.data()};
  const std::vector<std::string_view> arguments(argv.begin() + 1, argv.end());
  const ParsedCommandLine parsed = parseCommandLine(argv[0], arguments);
  EXPECT_EQ(hidePasswordValues(static_cast<int>(argv.size()), argv.data(), parsed.passwordValues), 5);
  EXPECT_EQ(value, std::string(6, '\0'));
  EXPECT_EQ(next, "-user");
}

TEST(PasswordSource, ViewsOutsideTheArgumentVectorAreLeftAlone) {
  ArgumentVector v({"tdsjson", "-user", "sa"});
  std::string elsewhere = "secret";
  const std::string_view values[] = {elsewhere};
  EXPECT_EQ(hidePasswordValues(v.argc(), v.argv.data(), values), 3);
  EXPECT_EQ(elsewhere, "secret");
  EXPECT_EQ(v.area, std::string("tdsjson\0-user\0sa\0", 17));
}

TEST(PasswordSource, TheVariableCountsOnlyWithoutTheOption) {
  struct Case {
    std::vector<std::string> args;
    const char* variable;
    std::string password;
  };
  const Case cases[] = {
      {{"tdsjson", "-user", "sa"}, "from-env", "from-env"},
      {{"tdsjson", "-user", "sa"}, nullptr, ""},
      {{"tdsjson", "-user", "sa"}, "", ""},
      {{"tdsjson", "-password", "given"}, "from-env", "given"},
      // An option given empty is still given: the variable does not replace it.
      {{"tdsjson", "-password="}, "from-env", ""},
  };
  for (const Case& c : cases) {
    ArgumentVector v(c.args);
    ParsedCommandLine parsed = v.parse();
    choosePassword(parsed, c.variable);
    ASSERT_TRUE(parsed.options);
    EXPECT_EQ(parsed.options->password, c.password) << c.args[1] << " " << (c.variable ? c.variable : "(unset)");
  }
}

TEST(PasswordSource, ARefusedCommandLineStaysRefused) {
  ArgumentVector v({"tdsjson", "-nope"});
  ParsedCommandLine parsed = v.parse();
  choosePassword(parsed, "from-env");
  EXPECT_FALSE(parsed.options);
}

}  // namespace
}  // namespace cmd
