// Command-line parsing for tarnpkg: every command describes its options once, in a table, and
// both the parser and the --help text come from that table, so the two cannot drift apart.
//
// Arguments are read left to right. An argument that starts with '-' (other than "-" alone)
// is an option; "--" ends the options. An option with a value takes the next argument
// whatever it looks like (`--title --installer` gives the title "--installer"), or the text
// after '=' in `--option=value`. -h and --help print the help text.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

struct Option {
  std::vector<std::string> names;  // e.g. {"-o", "--output"}; empty: a heading in the help
  std::string value;               // the value's name in the help; empty for a switch
  std::string help;                // lines separated by '\n'; for a heading, its text
  // Called in command-line order with the value; a switch gets the name it was given by
  // (one row may hold a pair such as --caption and --no-caption).
  std::function<void(const std::string& value)> take;
};

// The `take` of an option whose value is kept as given.
inline std::function<void(const std::string&)> TakeText(std::optional<std::string>* field) {
  return [field](const std::string& v) { *field = v; };
}

// A heading row: a line of its own between groups of options in the help text.
inline Option Heading(const std::string& text) { return Option{{}, "", text, nullptr}; }

struct CommandSyntax {
  std::string command;   // "build": the help starts "usage: tarnpkg build"
  std::string usage;     // what follows "usage: tarnpkg "; further lines indented by the caller
  std::string about;     // paragraphs between the usage and the options
  std::vector<Option> options;
  // Takes each argument that is not an option, in order; null: the command takes none.
  std::function<void(const std::string& operand)> operand;
  std::string exitStatus;  // the closing paragraph: what each exit status means
};

// The --help text: usage, about, one row per option (names and value in a left column,
// help beside it), exit status.
std::string HelpText(const CommandSyntax& syntax);

// Parses args against the table, calling each option's and operand's `take` in order.
// Returns false when -h/--help was met (the help text is then on standard output and nothing
// after it was taken). Throws UsageError naming the offending option for an unknown option,
// a missing value, a value given to a switch, or an operand where none is taken.
bool ParseCommandLine(const CommandSyntax& syntax, const std::vector<std::string>& args);

// The option of the table that `name` names (as given, without "=value"), or null.
const Option* FindOption(const CommandSyntax& syntax, const std::string& name);

// Whether args hold `name` as an option, reading them as `syntaxes` do: an option's value,
// an operand and anything after "--" do not count. Options none of them knows count as
// switches. Lets a command hand over to another whose options it does not know.
bool HasOption(const std::vector<const CommandSyntax*>& syntaxes,
               const std::vector<std::string>& args, const std::string& name);

// Values: decimal or 0x-hexadecimal between min and max; throws UsageError naming `what`.
int64_t ParseNumber(const std::string& text, int64_t min, int64_t max, const std::string& what);
// A Windows ANSI code page (--codepage); throws UsageError naming those accepted.
int ParseCodePage(const std::string& text);
