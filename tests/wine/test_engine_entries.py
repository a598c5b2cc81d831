"""The engine's further entries through the launcher's services: entry records and raw
entries into files and into memory with correct bytes and CRC-32, reads of several refills,
the engine's FileWrite in the write path, and DiskPrompt when the package cannot be read:
the probe closes PackageHandle and answers by reopening PackagePath, with PackageReadPos and
SeekBias kept so that the extractor's re-seek lands on the right byte."""
import os
import random
import shutil
import sys
import tempfile
import unittest
import zlib
from concurrent.futures import ThreadPoolExecutor

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

WINE = harness.Wine.session()

sys.path.insert(0, os.path.join(harness.SOURCE_DIR, "engines", "probe"))
import probe_package  # noqa: E402

PROBE = os.path.join(harness.WIN32_DIR, "engines", "probe.dll")


def build(directory, name, script_for, contents, options=()):
    """Builds the package from contents (its further entries) with the script that
    script_for(package) writes from the package's layout. The script refers only to distances
    that its own length does not change (stored sizes, bytes the extractor does not count),
    so the layout of a first build without a script serves."""
    paths = []
    for i, data in enumerate(contents):
        path = os.path.join(directory, "%s-%d.bin" % (name, i))
        with open(path, "wb") as f:
            f.write(data)
        paths.append(path)
    out = os.path.join(directory, name + ".exe")
    bitmap = os.path.join(directory, "b.bmp")
    layout = probe_package.build(out, harness.TARNPKG, harness.LAUNCHER, PROBE, "", bitmap, paths, options)
    return probe_package.build(out, harness.TARNPKG, harness.LAUNCHER, PROBE, script_for(layout), bitmap, paths,
                               options)


class FurtherEntries(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = d = tempfile.mkdtemp(prefix="tarn-entries-")
        cls.addClassCleanup(shutil.rmtree, d, True)
        probe_package.write_bitmap(os.path.join(d, "b.bmp"))
        rng = random.Random(7)
        big = bytes(rng.getrandbits(8) for _ in range(100000))  # several 32 KiB refills
        text = b"".join(b"line %d of the further entry\r\n" % i for i in range(400))
        cls.records_data = [big, text, text[:1000] + b"five", b"six" * 300]
        cls.raw_data = [big, text]

        def records_script(p):
            e3, e4, e5, e6 = p.entries[3:7]
            return "\n".join([
                "skip %d" % (e3.offset - p.read_pos_at_entry()),  # 1: real file offset
                "extract %d file big.out" % e3.stored,              # 2
                "skip %d" % e3.uncounted,                           # 3
                "extract %d mem %d" % (e4.stored, e4.uncompressed), # 4
                "skip %d" % e4.uncounted,                           # 5
                "closepackage",                                     # 6
                "diskprompt reopen",                                # 7
                "extract-continue %d file five.out" % e5.stored,   # 8
                # 9: instead of skip, a bias covers the record bytes of entry 5
                "seekbias %d" % -e5.uncounted,
                "diskprompt fail",                                  # 10
                "extract-continue %d mem %d" % (e6.stored, e6.uncompressed),  # 11: declined
                "diskprompt reopen",                                # 12
                "extract-continue %d mem %d" % (e6.stored, e6.uncompressed),  # 13
                ""])

        def raw_script(p):
            e3, e4 = p.entries[3:5]
            return "\n".join([
                "skip %d" % (e3.offset - p.read_pos_at_entry()),    # 1
                "closepackage",                                     # 2
                "diskprompt reopen",                                # 3
                "extract %d mem %d" % (e3.stored, e3.uncompressed), # 4: first read fails
                "skip %d" % e3.uncounted,                           # 5: the CRC trailer
                "filewrite short 100",                              # 6: a full disk
                "extract %d file four.out" % e4.stored,             # 7
                ""])

        cls.records = build(d, "records", records_script, cls.records_data)
        cls.raw = build(d, "raw", raw_script, cls.raw_data, ["--raw-entries"])

        def run(name, package):
            report = os.path.join(d, name + ".txt")
            return name, probe_package.run(WINE, package.path,
                                           ["/S", "report=" + WINE.winpath(report)], report)

        with ThreadPoolExecutor(2) as pool:
            jobs = [pool.submit(run, "records", cls.records), pool.submit(run, "raw", cls.raw)]
            cls.runs = dict(job.result() for job in jobs)

    def report(self, name):
        result, report = self.runs[name]
        self.assertEqual((result.returncode, result.boxes), (0, []), name)
        self.assertIsNotNone(report)
        return report

    def file(self, name):
        with open(os.path.join(self.dir, name), "rb") as f:
            return f.read()

    def test_entry_records_into_files_and_memory(self):
        r = self.report("records")
        e3, e4, e5, e6 = self.records.entries[3:7]
        big, text, five, six = self.records_data

        line = r.line(2, "extract")
        self.assertEqual((line["result"], line["ExtractStatus"], line["AbortFlag"]), (0, 0, 0))
        self.assertEqual(line["crcOut"], zlib.crc32(big))
        self.assertEqual(self.file("big.out"), big)
        self.assertEqual(line["PackageReadPos"], e3.offset + e3.compressed)
        self.assertEqual(line["filepos"], e4.offset)
        # One FileWrite call per 32 KiB window, through the engine's export.
        self.assertEqual(line["filewrites"], (len(big) + 32767) // 32768)
        self.assertGreaterEqual(line["updates"], 1)
        written = r["WrittenBytes"] + len(big)
        self.assertEqual(line["WrittenBytes"], written)

        line = r.line(4, "extract")
        self.assertEqual((line["ExtractStatus"], line["out"]), (0, len(text)))
        self.assertEqual((line["crcOut"], line["crc32"]), (e4.crc, zlib.crc32(text)))
        self.assertEqual(line["sum"], sum(text))
        self.assertEqual(line["WrittenBytes"], written)  # memory output is not counted

        self.assertEqual(r.line(6, "closepackage")["result"], 0)
        line = r.line(8, "extract-continue")
        self.assertEqual(line["ExtractStatus"], 0)
        self.assertEqual(line["crcOut"], zlib.crc32(five))
        self.assertEqual(self.file("five.out"), five)

        declined = r.line(11, "extract-continue")
        self.assertEqual((declined["result"], declined["ExtractStatus"], declined["out"],
                          declined["diskprompts"]), (0, 0, 0, 1))
        self.assertEqual(declined["PackageReadPos"], line["PackageReadPos"])

        line = r.line(13, "extract-continue")
        self.assertEqual((line["ExtractStatus"], line["out"]), (0, len(six)))
        self.assertEqual(line["crc32"], zlib.crc32(six))
        self.assertEqual(line["filepos"], e6.offset + e6.stored)

    def test_disk_prompt_reopens_the_package(self):
        r = self.report("records")
        prompts = list(zip(r.all("diskprompt.remaining"), r.all("diskprompt.request"),
                           r.all("diskprompt.answer")))
        # The first prompt after the package was closed is extract-continue's own (0, 0); the
        # probe reopened PackagePath and said yes.
        self.assertIn((0, 0, 0), prompts)
        self.assertIn((0, 0, 1), prompts)  # the declined one of line 11
        self.assertNotEqual(r.line(8, "extract-continue")["diskprompts"], 0)

        raw = self.report("raw")
        e3 = self.raw.entries[3]
        big = self.raw_data[0]
        # The first refill of entry 3 read the closed handle: the prompt names the stream
        # bytes still unread and the size of the failed read.
        self.assertEqual(raw.all("diskprompt.remaining")[0], e3.compressed)
        self.assertEqual(raw.all("diskprompt.request")[0], min(e3.compressed, 32768))
        self.assertEqual(raw.all("diskprompt.answer")[0], 0)
        line = raw.line(4, "extract")
        self.assertEqual((line["ExtractStatus"], line["out"]), (0, len(big)))
        self.assertEqual((line["crcOut"], line["crc32"]), (e3.crc, zlib.crc32(big)))
        self.assertEqual(line["PackageReadPos"], e3.offset + e3.compressed)
        self.assertEqual(line["filepos"], e3.offset + e3.stored)  # trailer read behind it

    def test_short_write_of_the_engines_file_write_stops_the_entry(self):
        raw = self.report("raw")
        line = raw.line(7, "extract")
        self.assertEqual((line["ExtractStatus"], line["AbortFlag"], line["filewrites"]), (1, 1, 1))
        self.assertEqual(self.file("four.out"), self.raw_data[1][:100])


if __name__ == "__main__":
    unittest.main()
