// How tarnpkg fails: one exception type that carries the exit code and the one-line message
// main prints as "tarnpkg: <message>".
#pragma once

#include <stdexcept>
#include <string>

// Exit codes scripts can rely on.
enum {
  kExitOk = 0,
  kExitFault = 1,  // the package is faulty, or an input is unusable
  kExitUsage = 2,  // the command line is wrong
};

class ToolError : public std::runtime_error {
 public:
  ToolError(int exitCode, const std::string& message)
      : std::runtime_error(message), exitCode_(exitCode) {}
  int exitCode() const { return exitCode_; }

 private:
  int exitCode_;
};

inline ToolError UsageError(const std::string& message) { return ToolError(kExitUsage, message); }
inline ToolError InputError(const std::string& message) { return ToolError(kExitFault, message); }
