// tarnpkg's option tables: arguments read in order against one table per command (an option's
// value is never mistaken for an option), an unknown option named in the error, the hand-over
// from build to installer decided by the same reading, and --help made from the table.
#include <gtest/gtest.h>

#include <sstream>

#include "tools/tarnpkg/commands.h"
#include "tools/tarnpkg/option_table.h"
#include "tools/tarnpkg/tool_error.h"

namespace {

// A small table that records every take in order: "name=value" for options, "@arg" for
// operands.
struct Recorder {
  std::vector<std::string> log;
  CommandSyntax syntax;
  Recorder(bool operands = true) {
    auto record = [this](const std::string& name) {
      return [this, name](const std::string& v) { log.push_back(name + "=" + v); };
    };
    syntax = {"demo", "demo [options] FILE...", "Says what it took.",
              {{{"-o", "--output"}, "OUT", "where to write", record("output")},
               Heading("Appearance:"),
               {{"--title"}, "TEXT", "the title\nsecond line of its help", record("title")},
               {{"--on", "--off"}, "", "a pair of switches", record("switch")},
               {{"--a-rather-long-option-name"}, "VALUE", "help below the name", record("long")}},
              nullptr, "Exit status: 0 fine."};
    if (operands) syntax.operand = [this](const std::string& a) { log.push_back("@" + a); };
  }
};

std::string Joined(const std::vector<std::string>& log) {
  std::string text;
  for (const std::string& s : log) text += (text.empty() ? "" : " ") + s;
  return text;
}

TEST(OptionTable, ArgumentsAreReadInOrderAgainstTheTable) {
  struct Case {
    std::vector<std::string> args;
    const char* took;   // the takes, in order, when it parses
    const char* error;  // else the usage error's text
  } cases[] = {
      // A value is the next argument whatever it looks like: the order that once reached the
      // wrong builder.
      {{"--title", "--installer", "-o", "x"}, "title=--installer output=x", nullptr},
      {{"--title", "-h"}, "title=-h", nullptr},
      {{"--title=a=b", "--output="}, "title=a=b output=", nullptr},
      {{"f1", "-o", "x", "f2"}, "@f1 output=x @f2", nullptr},
      {{"-", ""}, "@- @", nullptr},
      {{"--", "--title", "-o"}, "@--title @-o", nullptr},
      {{"--on", "--off"}, "switch=--on switch=--off", nullptr},
      {{"--bogus", "x"}, nullptr, "demo: unknown option --bogus (try tarnpkg demo --help)"},
      {{"--bogus=1"}, nullptr, "demo: unknown option --bogus (try tarnpkg demo --help)"},
      {{"-x"}, nullptr, "demo: unknown option -x (try tarnpkg demo --help)"},
      {{"-o", "x", "--title"}, nullptr, "demo: --title needs a value (TEXT)"},
      {{"--on=1"}, nullptr, "demo: --on takes no value"},
      {{"-o=x"}, nullptr, "demo: unknown option -o=x (try tarnpkg demo --help)"},
  };
  for (const Case& c : cases) {
    Recorder r;
    SCOPED_TRACE(Joined(c.args));
    if (c.took) {
      EXPECT_TRUE(ParseCommandLine(r.syntax, c.args));
      EXPECT_EQ(Joined(r.log), c.took);
    } else {
      try {
        ParseCommandLine(r.syntax, c.args);
        ADD_FAILURE() << "parsed: " << Joined(r.log);
      } catch (const ToolError& e) {
        EXPECT_EQ(e.exitCode(), kExitUsage);
        EXPECT_EQ(std::string(e.what()), c.error);
      }
    }
  }

  Recorder noOperands(false);
  try {
    ParseCommandLine(noOperands.syntax, {"stray"});
    ADD_FAILURE();
  } catch (const ToolError& e) {
    EXPECT_EQ(std::string(e.what()), "demo takes no operand 'stray' (try tarnpkg demo --help)");
  }

  // --help stops the reading: nothing after it is taken, and it says so.
  Recorder help;
  testing::internal::CaptureStdout();
  EXPECT_FALSE(ParseCommandLine(help.syntax, {"-o", "x", "--help", "--title", "t", "--bogus"}));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), HelpText(help.syntax));
  EXPECT_EQ(Joined(help.log), "output=x");
}

// HasOption reads as the parser does: only an option counts, never a value or an operand.
TEST(OptionTable, HasOptionSkipsValuesOfEitherTable) {
  Recorder a;
  CommandSyntax b{"other", "", "", {{{"--restart"}, "", "", nullptr}, {{"--run"}, "CMD", "", nullptr}},
                  nullptr, ""};
  struct Case {
    std::vector<std::string> args;
    bool has;
  } cases[] = {
      {{"--title", "--installer"}, false},
      {{"--run", "--installer"}, false},  // a value in the other table
      {{"--restart", "--installer", "d"}, true},
      {{"--unknown", "--installer", "d"}, true},  // unknown options count as switches
      {{"--title=x", "--installer", "d"}, true},
      {{"--installer=d"}, true},
      {{"file", "--", "--installer"}, false},
      {{}, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(HasOption({&a.syntax, &b}, c.args, "--installer"), c.has) << Joined(c.args);
}

// Every row of the table appears in the help, its help text starting in one column.
TEST(OptionTable, HelpTextComesFromTheTable) {
  Recorder r;
  const std::string help = HelpText(r.syntax);
  EXPECT_EQ(help,
            "usage: tarnpkg demo [options] FILE...\n"
            "\n"
            "Says what it took.\n"
            "\n"
            "  -o, --output OUT    where to write\n"
            "\n"
            "Appearance:\n"
            "  --title TEXT        the title\n"
            "                      second line of its help\n"
            "  --on, --off         a pair of switches\n"
            "  --a-rather-long-option-name VALUE\n"
            "                      help below the name\n"
            "  -h, --help          this text\n"
            "\n"
            "Exit status: 0 fine.\n");
}

// The tool's own tables: each command's help names its usage and exit status, and the
// top-level help lists every command, the installer first.
TEST(OptionTable, EveryCommandHelpsFromItsTable) {
  testing::internal::CaptureStdout();
  EXPECT_EQ(RunTarnpkg({"--help"}), kExitOk);
  const std::string main = testing::internal::GetCapturedStdout();
  EXPECT_EQ(main, MainHelp());
  ASSERT_FALSE(kCommands.empty());
  EXPECT_STREQ(kCommands.front().name, "installer");
  for (const Command& c : kCommands) {
    EXPECT_NE(main.find("\n  " + std::string(c.name) + " "), std::string::npos) << c.name;
    testing::internal::CaptureStdout();
    EXPECT_EQ(RunTarnpkg({c.name, "--help"}), kExitOk) << c.name;
    const std::string help = testing::internal::GetCapturedStdout();
    EXPECT_EQ(help.rfind(std::string("usage: tarnpkg ") + c.name, 0), 0u) << help;
    EXPECT_NE(help.find("Exit status"), std::string::npos) << c.name;
    EXPECT_NE(help.find("  -h, --help "), std::string::npos) << c.name;
  }
  testing::internal::CaptureStdout();
  RunTarnpkg({"build", "--help"});
  const std::string build = testing::internal::GetCapturedStdout();
  EXPECT_NE(build.find("tarnpkg installer DIR -o OUT"), std::string::npos);
  EXPECT_NE(build.find("  --installer DIR "), std::string::npos);
}

}  // namespace
