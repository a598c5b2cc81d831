// tarnpkg: builds, lists, verifies, extracts and signs Tarn packages, and inflates raw
// DEFLATE streams with the launcher's own decoder.
#include <algorithm>
#include <cstdio>
#include <new>
#include <string>
#include <vector>

#include "tools/tarnpkg/cli.h"
#include "tools/tarnpkg/tool_error.h"

namespace {

const char kHelp[] =
    "usage: tarnpkg COMMAND [options]   (tarnpkg COMMAND --help for each)\n"
    "\n"
    "  build    write a package: launcher image, overlay header, entries\n"
    "           (build --installer DIR: an installer for a folder)\n"
    "  list     print the overlay header and the entries\n"
    "  verify   inflate every entry with the launcher's own code and check it\n"
    "  extract  write every entry as a file\n"
    "  inflate  decode a raw DEFLATE stream with the launcher's own decoder\n"
    "  sign     sign a package with Authenticode (through osslsigncode)\n"
    "\n"
    "Exit status: 0 success; 1 the package is faulty or an input is unusable; 2 usage error.\n"
    "Errors are one line on stderr, starting with \"tarnpkg: \".\n";

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + (argc > 1 ? 2 : argc), argv + argc);
  std::string command = argc > 1 ? argv[1] : "";
  try {
    if (command == "build")
      return std::count(args.begin(), args.end(), "--installer") ? RunBuildInstaller(args)
                                                                 : RunBuild(args);
    if (command == "list") return RunList(args);
    if (command == "verify") return RunVerify(args);
    if (command == "extract") return RunExtract(args);
    if (command == "inflate") return RunInflate(args);
    if (command == "sign") return RunSign(args);
    if (IsHelp(command)) {
      std::fputs(kHelp, stdout);
      return kExitOk;
    }
    if (command.empty()) std::fputs(kHelp, stderr);
    else std::fprintf(stderr, "tarnpkg: unknown command '%s' (try tarnpkg --help)\n", command.c_str());
    return kExitUsage;
  } catch (const ToolError& e) {
    std::fflush(stdout);
    std::fprintf(stderr, "tarnpkg: %s\n", e.what());
    return e.exitCode();
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "tarnpkg: out of memory\n");
    return kExitFault;
  }
}
