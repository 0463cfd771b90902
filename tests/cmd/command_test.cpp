// Tests of the command tree: parsing, help and usage texts, the parser's reports and suggestions.
#include "cmd/command.h"

#include <sstream>

#include <gtest/gtest.h>

#include "base/text.h"

namespace cmd {
namespace {

std::vector<std::string> last_args;
bool ran = false;

base::Status Record(const Command&, const std::vector<std::string>& args) {
  ran = true;
  last_args = args;
  return {};
}
base::Status Fails(const Command&, const std::vector<std::string>&) {
  return base::Fail(base::ErrorKind::Other, "Invalid Path");
}

// The tree of the real program, with run operations that record their arguments.
struct Tree {
  Tree() {
    root.out = &out;
    root.err = &err;
    root.Add(Command{.use = "get", .short_text = "Get the password for an entry", .run = Record});
    root.Add(Command{.use = "rofi", .short_text = "Rofi Menufication of tarnwick", .run = Fails});
    root.version = "1.0";
    root.Add(Command{.use = "test", .short_text = "Run Tests", .run = Record});
  }
  base::Status Run(const std::vector<std::string>& args) {
    ran = false;
    last_args.clear();
    return Execute(root, args);
  }
  Command root{.use = "tarnwick", .short_text = "CLI for Managing KeePass Files"};
  std::ostringstream out, err;
};

const char kRootUsage[] =
    "Usage:\n"
    "  tarnwick [command]\n"
    "\n"
    "Available Commands:\n"
    "  completion  Generate the autocompletion script for the specified shell\n"
    "  get         Get the password for an entry\n"
    "  help        Help about any command\n"
    "  rofi        Rofi Menufication of tarnwick\n"
    "  test        Run Tests\n"
    "\n"
    "Flags:\n"
    "  -h, --help      help for tarnwick\n"
    "  -v, --version   version for tarnwick\n"
    "\n"
    "Use \"tarnwick [command] --help\" for more information about a command.\n";

const std::string kRootHelp = std::string("CLI for Managing KeePass Files\n\n") + kRootUsage;

const char kGetUsage[] =
    "Usage:\n"
    "  tarnwick get [flags]\n"
    "\n"
    "Flags:\n"
    "  -h, --help   help for get\n";

const std::string kGetHelp = std::string("Get the password for an entry\n\n") + kGetUsage;

TEST(CommandTest, HelpAndVersionGoToStandardOutput) {
  struct Case {
    std::vector<std::string> args;
    std::string out;
  };
  const Case cases[] = {
      {{}, kRootHelp},
      {{"--help"}, kRootHelp},
      {{"-h"}, kRootHelp},
      {{"help"}, kRootHelp},
      {{"--help=true", "-v"}, kRootHelp},  // help wins over version
      {{"get", "--help"}, kGetHelp},
      {{"-h", "get"}, kGetHelp},
      {{"get", "x", "-h", "y"}, kGetHelp},
      {{"help", "get"}, kGetHelp},
      {{"-v"}, "tarnwick version 1.0\n"},
      {{"--version"}, "tarnwick version 1.0\n"},
      {{"-hv=false"}, kRootHelp},
      {{"--help=false", "get", "a"}, ""},
  };
  for (const Case& c : cases) {
    Tree t;
    EXPECT_TRUE(t.Run(c.args)) << testing::PrintToString(c.args);
    EXPECT_EQ(t.out.str(), c.out) << testing::PrintToString(c.args);
    EXPECT_EQ(t.err.str(), "") << testing::PrintToString(c.args);
  }
}

TEST(CommandTest, TheOtherCommandsHelp) {
  Tree t;
  ASSERT_TRUE(t.Run({"help", "help"}));
  EXPECT_EQ(t.out.str(),
            "Shows the help of any command: type tarnwick help and the command's words.\n\n"
            "Usage:\n  tarnwick help [command] [flags]\n\nFlags:\n  -h, --help   help for help\n");
  Tree c;
  ASSERT_TRUE(c.Run({"completion"}));
  EXPECT_EQ(c.out.str(),
            "Generate the autocompletion script for tarnwick for the specified shell.\n"
            "Each shell's sub-command shows how to load its script.\n\n"
            "Usage:\n  tarnwick completion [command]\n\n"
            "Available Commands:\n"
            "  bash        Generate the autocompletion script for bash\n"
            "  fish        Generate the autocompletion script for fish\n"
            "  powershell  Generate the autocompletion script for powershell\n"
            "  zsh         Generate the autocompletion script for zsh\n\n"
            "Flags:\n  -h, --help   help for completion\n\n"
            "Use \"tarnwick completion [command] --help\" for more information about a command.\n");
  Tree b;
  ASSERT_TRUE(b.Run({"completion", "bash"}));
  EXPECT_TRUE(b.out.str().starts_with("# bash completion for tarnwick\n")) << b.out.str();
}

TEST(CommandTest, PositionalArgumentsReachTheRunOperation) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> positional;
  };
  const Case cases[] = {
      {{"get", "Personal/Email", "gm"}, {"Personal/Email", "gm"}},
      {{"get", "test"}, {"test"}},  // a command word after the command is an argument
      {{"get", "-"}, {"-"}},
      {{"get", "--", "-h", "--version", "--"}, {"-h", "--version", "--"}},
      {{"get", "a", "--", "-x"}, {"a", "-x"}},
      {{"test", "anything"}, {"anything"}},
  };
  for (const Case& c : cases) {
    Tree t;
    EXPECT_TRUE(t.Run(c.args)) << testing::PrintToString(c.args);
    EXPECT_TRUE(ran);
    EXPECT_EQ(last_args, c.positional) << testing::PrintToString(c.args);
    EXPECT_EQ(t.out.str() + t.err.str(), "");
  }
}

TEST(CommandTest, UnknownCommandsAreReportedWithSuggestions) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
    std::string path;
  };
  const Case cases[] = {
      {{"frob"}, "unknown command \"frob\" for \"tarnwick\"", "tarnwick"},
      {{"gte"}, "unknown command \"gte\" for \"tarnwick\"\n\nDid you mean this?\n\tget\n", "tarnwick"},
      {{"GET"}, "unknown command \"GET\" for \"tarnwick\"\n\nDid you mean this?\n\tget\n\ttest\n", "tarnwick"},
      {{"te"}, "unknown command \"te\" for \"tarnwick\"\n\nDid you mean this?\n\tget\n\ttest\n", "tarnwick"},
      {{"comp"}, "unknown command \"comp\" for \"tarnwick\"\n\nDid you mean this?\n\tcompletion\n", "tarnwick"},
      {{"frob", "--help"}, "unknown command \"frob\" for \"tarnwick\"", "tarnwick"},
      {{"--", "-x"}, "unknown command \"-x\" for \"tarnwick\"", "tarnwick"},
      {{"a\"b\n"}, "unknown command \"a\\\"b\\n\" for \"tarnwick\"", "tarnwick"},
      {{"completion", "bsh"},
       "unknown command \"bsh\" for \"tarnwick completion\"\n\nDid you mean this?\n\tbash\n\tfish\n\tzsh\n",
       "tarnwick completion"},
  };
  for (const Case& c : cases) {
    Tree t;
    auto st = t.Run(c.args);
    ASSERT_FALSE(st) << testing::PrintToString(c.args);
    EXPECT_EQ(st.error().message(), c.message);
    EXPECT_EQ(t.err.str(), "Error: " + c.message + "\nRun '" + c.path + " --help' for usage.\n");
    EXPECT_EQ(t.out.str(), "");
    EXPECT_FALSE(ran);
  }
}

TEST(CommandTest, FlagErrorsAndFailuresShowTheUsage) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
    std::string usage;
  };
  const Case cases[] = {
      {{"--frob"}, "unknown flag: --frob", kRootUsage},
      {{"get", "--version"}, "unknown flag: --version", kGetUsage},
      {{"get", "-v"}, "unknown shorthand flag: 'v' in -v", kGetUsage},
      {{"get", "-hx"}, "unknown shorthand flag: 'x' in -hx", kGetUsage},
      {{"get", "-\xc3\xa9"}, "unknown shorthand flag: '\xc3\xa9' in -\xc3\xa9", kGetUsage},
      {{"get", "---x"}, "bad flag syntax: ---x", kGetUsage},
      {{"get", "--=x"}, "bad flag syntax: --=x", kGetUsage},
      {{"get", "--help=maybe"}, "invalid argument \"maybe\" for \"-h, --help\" flag: must be true or false", kGetUsage},
      {{"get", "-h=2"}, "invalid argument \"2\" for \"-h, --help\" flag: must be true or false", kGetUsage},
      {{"rofi"}, "Invalid Path", std::string("Usage:\n  tarnwick rofi [flags]\n\nFlags:\n  -h, --help   help for rofi\n")},
      {{"help", "frob"}, "unknown help topic \"frob\"",
       "Usage:\n  tarnwick help [command] [flags]\n\nFlags:\n  -h, --help   help for help\n"},
      {{"completion", "bash", "extra"}, "unknown command \"extra\" for \"tarnwick completion bash\"",
       "Usage:\n  tarnwick completion bash [flags]\n\nFlags:\n  -h, --help   help for bash\n"},
  };
  for (const Case& c : cases) {
    Tree t;
    auto st = t.Run(c.args);
    ASSERT_FALSE(st) << testing::PrintToString(c.args);
    EXPECT_EQ(st.error().message(), c.message);
    EXPECT_EQ(t.err.str(), "Error: " + c.message + "\n" + c.usage + "\n");
    EXPECT_EQ(t.out.str(), "");
  }
}

TEST(QuoteTest, EscapesLikeAProgrammersLiteral) {
  const std::pair<std::string, std::string> cases[] = {
      {"frob", "\"frob\""},
      {"", "\"\""},
      {"a\"b\\", "\"a\\\"b\\\\\""},
      {"\n\t\r\a\b\f\v", "\"\\n\\t\\r\\a\\b\\f\\v\""},
      {"\x01\x7f", "\"\\x01\\x7f\""},
      {"\xff", "\"\\xff\""},
      {"caf\xc3\xa9 \xf0\x9f\x98\x80", "\"caf\xc3\xa9 \xf0\x9f\x98\x80\""},  // letters and symbols stay
      {"\xc2\xa0", "\"\\u00a0\""},                                       // no-break space
      {"\xee\x80\x80", "\"\\ue000\""},                                   // private use
      {"\xf4\x8f\xbf\xbf", "\"\\U0010ffff\""},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(base::Quote(in), want) << in;
}

TEST(SuggestionsTest, CloseOrPrefixNamesInNameOrder) {
  Tree t;
  ASSERT_TRUE(t.Run({"test"}));  // adds help and completion
  const std::pair<std::string, std::vector<std::string>> cases[] = {
      {"gte", {"get"}},       {"ROFII", {"rofi"}},           {"t", {"get", "test"}},
      {"xyzzy", {}},          {"h", {"help"}},               {"", {"completion", "get", "help", "rofi", "test"}},
      {"g\xc3\xa9t", {"get"}}, {"COMPLETIONS", {"completion"}},
  };
  for (const auto& [typed, want] : cases) EXPECT_EQ(Suggestions(t.root, typed), want) << typed;
}

}  // namespace
}  // namespace cmd
