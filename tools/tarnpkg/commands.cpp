/*
 * Looks up the first argument in a table of commands and hands the remaining arguments to the
 * function found there. The same table supplies the rows of the help text, so a new command needs
 * one entry here and no other change in this code. Commands report failure by throwing, and
 * RunTarnpkg is the one place here that turns a ToolError or an exhausted memory into a line on
 * standard error and an exit status.
 */
#include "tools/tarnpkg/commands.h"

#include <cstdio>
#include <new>

#include "tools/tarnpkg/tool_error.h"

#ifndef TARN_VERSION
// Must be a string literal when the build sets it, since VersionText appends it to a string.
#define TARN_VERSION "unreleased"
#endif

// The order here is the order of the help rows. The lookup takes the first match, so a name must
// not occur twice.
const std::vector<Command> kCommands = {
    {"installer", "an installer package for a folder: tarnpkg installer DIR -o OUT\n"
                  "(the same as tarnpkg build --installer DIR -o OUT)", RunInstaller},
    {"build", "a package from a launcher image, a script, an engine and entries,\n"
              "with every overlay header field under control", RunBuild},
    {"list", "print the overlay header and the entries", RunList},
    {"verify", "inflate every entry with the launcher's own code and check it", RunVerify},
    {"extract", "write every entry as a file", RunExtract},
    {"inflate", "decode a raw DEFLATE stream with the launcher's own decoder", RunInflate},
    {"sign", "sign a package with Authenticode (through osslsigncode)", RunSign},
};

std::string MainHelp() {
  std::string text = "usage: tarnpkg COMMAND [options]   (tarnpkg COMMAND --help for each)\n\n";
  for (const Command& c : kCommands) {
    std::string name = c.name;
    // Pads the name to 11 columns: "list" gets 7 spaces. With the 2 in front the summary starts at
    // column 13, which is why a continued line below is indented by 13. A name of 10 or more
    // characters gets a single space.
    std::string row = "  " + name + std::string(name.size() < 10 ? 11 - name.size() : 1, ' ');
    for (const char* s = c.summary; *s; ++s) {
      row += *s;
      if (*s == '\n') row += std::string(13, ' ');
    }
    text += row + "\n";
  }
  text +=
      "\n"
      "  --version  the release this tarnpkg belongs to\n"
      "\n"
      "Exit status: 0 success; 1 the package is faulty or an input is unusable; 2 usage error.\n"
      "Errors are one line on stderr, starting with \"tarnpkg: \".\n";
  return text;
}

std::string VersionText() { return std::string("tarnpkg ") + TARN_VERSION; }

int RunTarnpkg(const std::vector<std::string>& args) {
  const std::string command = args.empty() ? "" : args[0];
  // With no arguments the range is empty; stepping past begin would be out of bounds.
  const std::vector<std::string> rest(args.begin() + (args.empty() ? 0 : 1), args.end());
  try {
    for (const Command& c : kCommands)
      if (command == c.name) return c.run(rest);
    if (command == "--help" || command == "-h") {
      std::fputs(MainHelp().c_str(), stdout);
      return kExitOk;
    }
    if (command == "--version") {
      std::printf("%s\n", VersionText().c_str());
      return kExitOk;
    }
    // A missing command is a usage error, so the help goes to standard error with status 2,
    // whereas --help prints it to standard output with status 0.
    if (command.empty()) std::fputs(MainHelp().c_str(), stderr);
    else std::fprintf(stderr, "tarnpkg: unknown command '%s' (try tarnpkg --help)\n", command.c_str());
    return kExitUsage;
  } catch (const ToolError& e) {
    // What the command has already printed is pushed out first, so that it stands before the error
    // line when both streams go to one place.
    std::fflush(stdout);
    std::fprintf(stderr, "tarnpkg: %s\n", e.what());
    return e.exitCode();
  } catch (const std::bad_alloc&) {
    std::fflush(stdout);
    std::fprintf(stderr, "tarnpkg: out of memory\n");
    return kExitFault;
  }
}
