// tarnpkg: builds, lists, verifies, extracts and signs Tarn packages, and inflates raw
// DEFLATE streams with the launcher's own decoder. The commands live in commands.cpp.
#include <string>
#include <vector>

#include "tools/tarnpkg/commands.h"

int main(int argc, char** argv) { return RunTarnpkg(std::vector<std::string>(argv + 1, argv + argc)); }
