/* marker.exe PATH [WORD...]: writes the words (or "marker"), separated by spaces, to PATH.
   The end-of-run tests leave it in the engine's command buffer to prove that the command
   really started. */
#include <stdio.h>

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  FILE* f = fopen(argv[1], "wb");
  if (!f) return 1;
  if (argc == 2) fputs("marker", f);
  for (int i = 2; i < argc; ++i) fprintf(f, "%s%s", i > 2 ? " " : "", argv[i]);
  return fclose(f) ? 1 : 0;
}
