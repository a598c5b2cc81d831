/*
 * Parses command lines and lays out help from a table of options, and turns numeric values into
 * checked integers. ParseCommandLine hands each value to its row's callback as soon as it is read,
 * so callbacks that ran before an error or --help keep their effect. HasOption walks the arguments
 * without calling anything; its handling of "--", inline values and following values has to stay
 * in step with the parser's, or the two would disagree on what is an option.
 */
#include "tools/tarnpkg/option_table.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "tools/tarnpkg/tool_error.h"
#include "tools/tarnpkg/windows_text.h"

namespace {

// The help column: option names and value on the left, their help from this column on.
constexpr size_t kHelpColumn = 22;

bool IsHelp(const std::string& arg) { return arg == "--help" || arg == "-h"; }

// An argument that is an option rather than an operand ("-" alone is a file name).
bool LooksLikeOption(const std::string& arg) { return arg.size() > 1 && arg[0] == '-'; }

// "--name=value" splits into name and value; "-o" style short options never carry '='.
std::string NamePart(const std::string& arg) {
  size_t eq = arg.find('=');
  return arg.rfind("--", 0) == 0 && eq != std::string::npos ? arg.substr(0, eq) : arg;
}

}  // namespace

std::string HelpText(const CommandSyntax& syntax) {
  std::string text = "usage: tarnpkg " + syntax.usage + "\n";
  if (!syntax.about.empty()) text += "\n" + syntax.about + "\n";
  // A heading row prints its own blank line, so one is added here only when the table does not
  // start with a heading.
  if (syntax.options.empty() || !syntax.options.front().names.empty()) text += "\n";
  for (const Option& o : syntax.options) {
    if (o.names.empty()) {
      text += "\n" + o.help + "\n";
      continue;
    }
    std::string left = "  ";
    for (size_t n = 0; n < o.names.size(); ++n) left += (n ? ", " : "") + o.names[n];
    if (!o.value.empty()) left += " " + o.value;
    std::string help = o.help;
    size_t lineStart = 0;
    bool first = true;
    for (;;) {
      size_t end = help.find('\n', lineStart);
      std::string line = help.substr(lineStart, end == std::string::npos ? end : end - lineStart);
      if (first) {
        // The left part needs two spaces after it to share the line, so it may be 20 characters
        // long at most. "  --offset N" has 12 and is padded with 10; one of 21 gets its own line
        // and the help starts below it.
        if (left.size() + 2 > kHelpColumn) text += left + "\n" + std::string(kHelpColumn, ' ');
        else text += left + std::string(kHelpColumn - left.size(), ' ');
        first = false;
      } else {
        text += std::string(kHelpColumn, ' ');
      }
      text += line + "\n";
      if (end == std::string::npos) break;
      lineStart = end + 1;
    }
  }
  // 12 is the length of "  -h, --help", so this help starts in the same column as the others.
  text += "  -h, --help" + std::string(kHelpColumn - 12, ' ') + "this text\n";
  if (!syntax.exitStatus.empty()) text += "\n" + syntax.exitStatus + "\n";
  return text;
}

// The result points into syntax.options and holds only while that vector is unchanged. If two rows
// share a name, the first wins.
const Option* FindOption(const CommandSyntax& syntax, const std::string& name) {
  for (const Option& o : syntax.options)
    for (const std::string& n : o.names)
      if (n == name) return &o;
  return nullptr;
}

bool ParseCommandLine(const CommandSyntax& syntax, const std::vector<std::string>& args) {
  const std::string tryHelp = " (try tarnpkg " + syntax.command + " --help)";
  bool optionsEnded = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // Once "--" has been met everything is an operand, a second "--" included.
    if (optionsEnded || !LooksLikeOption(arg)) {
      if (!syntax.operand)
        throw UsageError(syntax.command + " takes no operand '" + arg + "'" + tryHelp);
      syntax.operand(arg);
      continue;
    }
    if (arg == "--") {
      optionsEnded = true;
      continue;
    }
    // Tested before the table, so a row named -h or --help would not be reached. A "--help" that
    // is another option's value was already consumed and does not get here.
    if (IsHelp(arg)) {
      std::fputs(HelpText(syntax).c_str(), stdout);
      return false;
    }
    const std::string name = NamePart(arg);
    const Option* option = FindOption(syntax, name);
    if (!option) throw UsageError(syntax.command + ": unknown option " + name + tryHelp);
    // The name is shorter than the argument only when an '=' was cut off, so "--title=" counts as
    // giving an empty value rather than as lacking one.
    const bool inlineValue = name.size() < arg.size();
    if (option->value.empty()) {
      if (inlineValue) throw UsageError(syntax.command + ": " + name + " takes no value");
      option->take(name);
    } else if (inlineValue) {
      option->take(arg.substr(name.size() + 1));
    } else {
      if (i + 1 >= args.size())
        throw UsageError(syntax.command + ": " + name + " needs a value (" + option->value + ")");
      option->take(args[++i]);
    }
  }
  return true;
}

bool HasOption(const std::vector<const CommandSyntax*>& syntaxes,
               const std::vector<std::string>& args, const std::string& name) {
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--") return false;
    if (!LooksLikeOption(args[i])) continue;
    const std::string given = NamePart(args[i]);
    if (given == name) return true;
    if (given.size() < args[i].size()) continue;  // --option=value
    for (const CommandSyntax* syntax : syntaxes)
      if (const Option* o = FindOption(*syntax, given); o && !o->value.empty()) {
        // Steps over the option's value, so that in `--title --installer` the second word is not
        // taken for an option. Leaving the loop at once keeps a row found in two syntaxes from
        // skipping two arguments.
        ++i;
        break;
      }
  }
  return false;
}

int64_t ParseNumber(const std::string& text, int64_t min, int64_t max, const std::string& what) {
  const char* s = text.c_str();
  // The sign is taken off by hand because strtoull accepts a minus itself and wraps the result to
  // a huge unsigned number.
  bool negative = *s == '-';
  if (negative) ++s;
  // The base is chosen here rather than by strtoull, which would read a leading zero as octal:
  // "010" is ten.
  int base = (s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) ? 16 : 10;
  char* end = nullptr;
  errno = 0;
  // Empty text or a second sign, as in "--5", skips the conversion and leaves end null, which the
  // next test refuses.
  unsigned long long magnitude = *s && *s != '-' && *s != '+' ? std::strtoull(s, &end, base) : 0;
  // Characters left over, as in "12k", and overflow are refused too. The cap of 2^40 makes the
  // signed cast and the negation below exact.
  if (!end || *end || errno || magnitude > (1ull << 40))
    throw UsageError(what + " must be a number, not '" + text + "'");
  int64_t value = negative ? -static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude);
  if (value < min || value > max)
    throw UsageError(what + " must lie between " + std::to_string(min) + " and " +
                     std::to_string(max) + ", not " + text);
  return value;
}

int ParseCodePage(const std::string& text) {
  int codePage = static_cast<int>(ParseNumber(text, 0, 65535, "--codepage"));
  if (!IsAnsiCodePage(codePage))
    throw UsageError("--codepage " + text + " is not a Windows ANSI code page (874, 932, 936, 949, "
                     "950, 1250 to 1258)");
  return codePage;
}
