// tarnpkg inflate: runs a raw DEFLATE stream (RFC 1951, no wrapper) through the launcher's
// own extractor and decoder, for checking streams from other tools and for debugging.
#include <cinttypes>
#include <cstdio>
#include <unistd.h>

#include "tools/tarnpkg/commands.h"
#include "tools/tarnpkg/option_table.h"
#include "tools/tarnpkg/file_io.h"
#include "tools/tarnpkg/launcher_extract.h"
#include "tools/tarnpkg/output_file.h"
#include "tools/tarnpkg/package_reader.h"
#include "tools/tarnpkg/tool_error.h"

namespace {

const char kUsage[] = "inflate IN OUT";
const char kAbout[] =
    "Decodes the raw DEFLATE stream in IN (no zlib or gzip wrapper) with the launcher's own\n"
    "extractor and decoder, writes what it decoded to OUT (- for standard output; after a\n"
    "failure, everything decoded up to it), and prints the decoder's result, the number of\n"
    "bytes and their CRC-32 on standard error.";
const char kExitStatus[] =
    "Exit status: 0 the stream decoded, 1 it did not (or a file could not be read or\n"
    "written), 2 usage error.";

}  // namespace

int RunInflate(const std::vector<std::string>& args) {
  std::vector<std::string> paths;
  CommandSyntax syntax{"inflate", kUsage, kAbout, {},
                       [&paths](const std::string& path) { paths.push_back(path); }, kExitStatus};
  if (!ParseCommandLine(syntax, args)) return kExitOk;
  if (paths.size() != 2) throw UsageError("inflate takes IN and OUT (try tarnpkg inflate --help)");

  HFILE in = _lopen(paths[0].c_str(), OF_READ);
  if (in == HFILE_ERROR) throw InputError(SystemFailure("open", paths[0]));
  struct Closer {
    HFILE h;
    ~Closer() { _lclose(h); }
  } closeIn{in};
  int64_t size = FileSize(in);
  if (size < 0 || size > 0x7FFFFFFF - 4)
    throw InputError(paths[0] + ": the launcher reads streams below 2 GiB only");
  if (size == 0) throw InputError(paths[0] + " is empty: there is no stream to decode");
  _llseek(in, 0, FILE_BEGIN);
  OutputFile out(paths[1]);

  // A raw entry of the stream's length plus a CRC trailer that the file lacks: the extractor
  // then judges the CRC as failed, which says nothing about the stream and is ignored.
  LauncherExtractor extractor(0);
  ExtractOutcome o = extractor.Extract(in, static_cast<uint32_t>(size + 4), UINT64_MAX, &out);
  if (o.result != 0 && !o.outputFailed) extractor.FlushRemainder(&o);
  if (o.outputFailed) throw InputError(out.failure());
  out.Finish();
  const bool decoded = o.result == 0;
  std::fprintf(stderr, "tarnpkg: decoder result %d (%s), %" PRIu64 " bytes, CRC-32 %08" PRIx32 "\n",
               o.result, decoded ? "stream decoded" : "stream failed", o.written, o.computedCrc);
  return decoded ? kExitOk : kExitFault;
}
