// tarnpkg: builds, lists, verifies and extracts Tarn packages.
#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  if (argc < 2 || !strcmp(argv[1], "--help") || !strcmp(argv[1], "-h")) {
    std::puts("usage: tarnpkg COMMAND [options]\n\ncommands arrive with the next releases");
    return argc < 2 ? 2 : 0;
  }
  std::fprintf(stderr, "tarnpkg: unknown command '%s' (try --help)\n", argv[1]);
  return 2;
}
