// Runs the tarnpkg built beside the tests (TARNPKG_PATH) as a process of its own, the way an
// author runs it: its exit code, and what it wrote to stderr.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/package_fixture.h"

namespace fixture {

struct TarnpkgRun {
  int code;         // exit status, -1 when it did not exit
  std::string err;  // its stderr; stdout is dropped
};

// In `cwd` when given, else in this process's own.
inline TarnpkgRun RunTarnpkgProcess(const std::vector<std::string>& args, const std::string& cwd = "") {
  TempDir scratch;
  const std::string errPath = scratch / "stderr";
  std::vector<char*> argv = {const_cast<char*>(TARNPKG_PATH)};
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT, 0644);
  if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  pid_t pid;
  int status = -1;
  if (posix_spawn(&pid, TARNPKG_PATH, &actions, nullptr, argv.data(), environ) == 0)
    waitpid(pid, &status, 0);
  posix_spawn_file_actions_destroy(&actions);
  std::vector<uint8_t> err = ReadFile(errPath);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, std::string(err.begin(), err.end())};
}

}  // namespace fixture
