// tarnpkg's commands and the table that dispatches to them. Each command takes the arguments
// after its name and returns the exit status; a failure is a ToolError (tool_error.h).
#pragma once

#include <string>
#include <vector>

int RunBuild(const std::vector<std::string>& args);
int RunInstaller(const std::vector<std::string>& args);  // also build --installer DIR
int RunList(const std::vector<std::string>& args);
int RunVerify(const std::vector<std::string>& args);
int RunExtract(const std::vector<std::string>& args);
int RunInflate(const std::vector<std::string>& args);
int RunSign(const std::vector<std::string>& args);

struct Command {
  const char* name;
  const char* summary;  // its rows in `tarnpkg --help`, lines separated by '\n'
  int (*run)(const std::vector<std::string>& args);
};
extern const std::vector<Command> kCommands;

// The text of `tarnpkg --help`, from kCommands.
std::string MainHelp();
// The release this tarnpkg belongs to: "tarnpkg 0.3.0".
std::string VersionText();

// The whole tool: args are argv without the program name. Prints a failure as one line,
// "tarnpkg: <message>", on standard error and returns its exit status.
int RunTarnpkg(const std::vector<std::string>& args);
