"""Guards the Python map of the package format (tools/python/tarn_format.py): it holds the
same constants as the launcher's launcher/package/overlay_header.h and the installer engine's
engines/installer/script_format.h, its struct layouts put every field at the offset it names,
it reads what tarnpkg writes (packages, installer scripts), tarnpkg's verifier accepts the
packages it writes, and the engine's script reader inside tarnpkg reads the scripts it writes.

Environment (CTest sets it): TARN_FORMAT_MAPS, the program that prints both headers' format
constants (print_format_maps.cpp); TARN_TARNPKG, the host tool.
"""
import os
import struct
import subprocess
import sys
import tempfile
import unittest
import zlib

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "tools", "python"))
import tarn_format as tf  # noqa: E402

FORMAT_MAPS = os.environ.get("TARN_FORMAT_MAPS")
TARNPKG = os.environ.get("TARN_TARNPKG")

# Each format constant of overlay_header.h and script_format.h, and the Python map's value.
CPP_CONSTANTS = {
    "kOverlayMarkerBytes": tf.OVERLAY_MARKER.hex(),
    "kOverlayMarkerSize": len(tf.OVERLAY_MARKER),
    "kOverlayOffsetFieldSize": tf.OVERLAY_OFFSET.size,
    "kHeaderReserved": tf.HEADER["reserved"],
    "kHeaderFlags": tf.HEADER["flags"],
    "kHeaderGradient": tf.HEADER["gradient"],
    "kHeaderAuxData": tf.HEADER["aux"],
    "kHeaderEntrySizes": tf.HEADER["sizes"],
    "kHeaderFontCharSet": tf.HEADER["charset"],
    "kHeaderFontPointSize": tf.HEADER["point_size"],
    "kHeaderDisplayTextLength": tf.HEADER["text_length"],
    "kHeaderDisplayText": tf.HEADER_FIXED_SIZE,
    "kHeaderFixedSize": tf.HEADER_FIXED_SIZE,
    "kFlagLayoutMask": tf.FLAG_LAYOUT_MASK,
    "kFlagBackgroundCaption": tf.FLAG_BACKGROUND_CAPTION,
    "kFlagEntryRecords": tf.FLAG_ENTRY_RECORDS,
    "kFlagGradient": tf.FLAG_GRADIENT,
    "kFlagCountWritten": tf.FLAG_COUNT_WRITTEN,
    "kFlagShowBackground": tf.FLAG_SHOW_BACKGROUND,
    "kSizeScriptUncompressed": tf.SIZE_SCRIPT_UNCOMPRESSED,
    "kSizeScriptStored": tf.SIZE_SCRIPT_STORED,
    "kSizeEngineStored": tf.SIZE_ENGINE_STORED,
    "kSizeFourthStored": tf.SIZE_FOURTH_STORED,
    "kSizeFourthUncompressed": tf.SIZE_FOURTH_UNCOMPRESSED,
    "kSizePackageFile": tf.SIZE_PACKAGE_FILE,
    "kSizeBitmapStored": tf.SIZE_BITMAP_STORED,
    "kSizeBitmapUncompressed": tf.SIZE_BITMAP_UNCOMPRESSED,
    "kEntrySizeCount": tf.ENTRY_SIZE_COUNT,
    "kRecordSignature": tf.RECORD_SIGNATURE,
    "kRecordVersion": tf.RECORD_VERSION,
    "kRecordGeneralFlags": tf.RECORD_GENERAL_FLAGS,
    "kRecordMethodDeflate": tf.RECORD_METHOD_DEFLATE,
    "kRecordCrcOffset": tf.RECORD["crc"],
    "kRecordFieldsRead": tf.RECORD_HEADER_SIZE - tf.RECORD["crc"],
    "kRecordCompressedSizeOffset": tf.RECORD["compressed"],
    "kRecordUncompressedSizeOffset": tf.RECORD["uncompressed"],
    "kRecordNameLengthOffset": tf.RECORD["name_length"],
    "kRecordExtraLengthOffset": tf.RECORD["extra_length"],
    "kRecordHeaderSize": tf.RECORD_HEADER_SIZE,
    "kRawTrailerSize": tf.RAW_TRAILER.size,
    "kBitmapInfoHeaderSize": tf.BITMAP_INFO_HEADER_SIZE,
    "kScriptMagic": int.from_bytes(tf.SCRIPT_MAGIC, "little"),
    "kScriptFixedSize": tf.SCRIPT_FIXED_SIZE,
    "kScriptFileFixedSize": tf.SCRIPT_FILE.size,
    "kScriptRestart": tf.SCRIPT_RESTART,
    "kScriptUninstaller": tf.SCRIPT_UNINSTALLER,
    "kScriptAllowRoot": tf.SCRIPT_ALLOW_ROOT,
    "kScriptPerUser": tf.SCRIPT_PER_USER,
    "kScriptWizard": tf.SCRIPT_WIZARD,
    "kScriptLicense": tf.SCRIPT_LICENSE,
    "kScriptMessages": tf.SCRIPT_MESSAGES,
    "kScriptKnownFlags": tf.SCRIPT_KNOWN_FLAGS,
    "kMaxRelativePath": tf.MAX_RELATIVE_PATH,
    "kMaxLicense": tf.MAX_LICENSE,
    "kMaxMessageText": tf.MAX_MESSAGE_TEXT,
    "kUninstallMagic": int.from_bytes(tf.UNINSTALL_MAGIC, "little"),
    "kUninstallFixedSize": tf.UNINSTALL_FIXED_SIZE,
    "kUninstallFile": tf.UNINSTALL_FILE,
    "kUninstallDirectory": tf.UNINSTALL_DIRECTORY,
    "kUninstallShortcut": tf.UNINSTALL_SHORTCUT,
    "kUninstallKey": tf.UNINSTALL_KEY,
    "kUninstallAtRoot": tf.UNINSTALL_AT_ROOT,
    "kUninstallPerUser": tf.UNINSTALL_PER_USER,
    "kUninstallWizard": tf.UNINSTALL_WIZARD,
    "kUninstallMessages": tf.UNINSTALL_MESSAGES,
    "kUninstallKnownFlags": tf.UNINSTALL_KNOWN_FLAGS,
}


class MatchesTheLaunchersMap(unittest.TestCase):
    @unittest.skipUnless(FORMAT_MAPS, "TARN_FORMAT_MAPS not set")
    def test_every_constant_of_both_headers(self):
        out = subprocess.run([FORMAT_MAPS], check=True, capture_output=True, text=True).stdout
        printed = dict(line.split(" ", 1) for line in out.splitlines())
        # A constant printed there without a Python value (or the reverse) fails here too.
        self.assertEqual(sorted(printed), sorted(CPP_CONSTANTS))
        for name, value in CPP_CONSTANTS.items():
            with self.subTest(name):
                self.assertEqual(printed[name], str(value))

    def test_header_fields_land_at_their_offsets(self):
        header = tf.Header(flags=0x11223344, gradient=(1, -2, 300, -4, 5, -32768),
                           aux=bytes(range(1, 9)), sizes=tuple(range(100, 116)), charset=0xA1,
                           point_size=0xA2, text=b"face\0title\0", reserved=0xA0)
        packed = header.pack()
        o = tf.HEADER
        for what, at, layout, value in (
                ("reserved", o["reserved"], "<B", (0xA0,)),
                ("flags", o["flags"], "<I", (0x11223344,)),
                ("gradient", o["gradient"], "<6h", header.gradient),
                ("aux", o["aux"], "<8s", (header.aux,)),
                ("sizes", o["sizes"], "<16I", header.sizes),
                ("charset", o["charset"], "<B", (0xA1,)),
                ("point_size", o["point_size"], "<B", (0xA2,)),
                ("text_length", o["text_length"], "<B", (11,)),
                ("text", tf.HEADER_FIXED_SIZE, "<11s", (b"face\0title\0",))):
            with self.subTest(what):
                self.assertEqual(struct.unpack_from(layout, packed, at), value)
        self.assertEqual(len(packed), header.size)
        self.assertEqual(tf.Header.unpack(b"pad" + packed, 3), header)
        with self.assertRaises(ValueError):
            tf.Header(text=bytes(tf.DISPLAY_TEXT_MAX + 1)).pack()

    def test_record_fields_are_contiguous_and_packed_at_their_offsets(self):
        values = [0x04034B50, 0x1112, 0x2122, 0x3132, 0x4142, 0x5152, 0x61626364, 0x71727374,
                  0x81828384, 0x9192, 0xA1A2]
        packed = tf.RECORD_STRUCT.pack(*values)
        end = 0
        for (name, offset, width), value in zip(tf.RECORD_FIELDS, values):
            with self.subTest(name):
                self.assertEqual(offset, end)
                self.assertEqual(int.from_bytes(packed[offset:offset + width], "little"), value)
            end = offset + width
        self.assertEqual(end, tf.RECORD_HEADER_SIZE)
        self.assertEqual(tf.read_record(packed, 0), tf.Record(*values))

    def test_script_and_list_fields_land_at_their_offsets(self):
        script = tf.Script(product="P", default_target="%ProgramFiles%\\P", command="c",
                           app_id="id", version="1.0", publisher="pub", display_icon="d\\f\u00e9",
                           flags=0x11223344,
                           dirs=["d"], files=[tf.ScriptFile(0x21222324, 0x31323334, 0x41424344,
                                                            "d\\f\u00e9")],
                           shortcuts=[tf.Shortcut("App", "d\\f\u00e9")],
                           messages=["", "x"])  # the flags have SCRIPT_MESSAGES (0x40)
        listed = tf.UninstallList("P", "id", "C:\\P", [(tf.UNINSTALL_FILE, "C:\\P\\f")], 0x51525354)
        for what, packed, offsets, values, size in (
                ("script", script.pack(), tf.SCRIPT, (tf.SCRIPT_MAGIC, 0x11223344, 1, 1, 1),
                 tf.SCRIPT_FIXED_SIZE),
                ("list", listed.pack(), tf.UNINSTALL, (tf.UNINSTALL_MAGIC, 0x51525354, 1),
                 tf.UNINSTALL_FIXED_SIZE)):
            # Every fixed field is 4 bytes wide: the magic, then uint32s.
            for (name, at), value in zip(offsets.items(), values):
                with self.subTest(what=what, field=name):
                    self.assertEqual(packed[at:at + 4], value if name == "magic"
                                     else struct.pack("<I", value))
            self.assertEqual(max(offsets.values()) + 4, size, what)
        strings = script.pack()[tf.SCRIPT_FIXED_SIZE:]
        self.assertEqual(strings, b"P\0%ProgramFiles%\\P\0c\0id\0" b"1.0\0pub\0"
                         + "d\\f\u00e9\0".encode() + b"d\0"
                         + struct.pack("<III", 0x21222324, 0x31323334, 0x41424344)
                         + "d\\f\u00e9\0App\0d\\f\u00e9\0".encode() + b"\0x\0")
        self.assertEqual(listed.pack()[tf.UNINSTALL_FIXED_SIZE:],
                         b"P\0id\0C:\\P\0\x01C:\\P\\f\0")
        self.assertEqual(tf.Script.unpack(script.pack()), script)
        self.assertEqual(tf.UninstallList.unpack(listed.pack()), listed)

    def test_script_and_list_readers_refuse_what_the_engine_refuses(self):
        # Not UTF-8: goes through both ways, for tests that hand such a list to the engine.
        odd = tf.UninstallList("P", "id", "C:\\P", [(9, b"C:\\\xc3(")])
        self.assertEqual(tf.UninstallList.unpack(odd.pack()).pack(), odd.pack())
        script = tf.Script(files=[tf.ScriptFile(1, 2, 3, "f")]).pack()
        listed = odd.pack()
        count = tf.UNINSTALL["count"]
        for name, reader, data in (
                ("script, other magic", tf.Script, b"TIS1" + script[4:]),
                ("script, an uninstall list", tf.Script, listed),
                ("script, cut in its fixed part", tf.Script, script[:tf.SCRIPT_FIXED_SIZE - 1]),
                ("script, cut in a file record", tf.Script, script[:-3]),
                ("script, bytes behind", tf.Script, script + b"\0"),
                ("list, an installer script", tf.UninstallList, script),
                ("list, count past the end", tf.UninstallList,
                 listed[:count] + b"\2" + listed[count + 1:]),
                ("list, bytes behind", tf.UninstallList, listed + b"\1")):
            with self.subTest(name), self.assertRaises(ValueError):
                reader.unpack(data)

    def test_overlay_offset_behind_the_marker(self):
        image = b"MZ" + bytes(30) + tf.OVERLAY_MARKER + struct.pack("<I", 1234) + bytes(8)
        self.assertEqual(tf.overlay_offset(image), 1234)
        self.assertEqual(tf.overlay_offset(image + image), 1234)  # a reader takes the first
        self.assertEqual(tf.overlay_offset_at(image, once=True), 32 + len(tf.OVERLAY_MARKER))
        for bad, once in ((image + image, True), (b"MZ" + bytes(40), False),
                          (b"MZ" + tf.OVERLAY_MARKER + b"\1\2", False)):
            with self.subTest(len=len(bad), once=once), self.assertRaises(ValueError):
                tf.overlay_offset_at(bad, once)


def launcher_image():
    """Enough of a launcher image for tarnpkg: a marker whose offset is 0 (not yet built in)."""
    return b"MZ" + bytes(62) + tf.OVERLAY_MARKER + bytes(4) + bytes(54)


def bitmap_file():
    """A 1-bit 8 x 2 .bmp: file header, BITMAPINFOHEADER, two colours, two rows."""
    info = struct.pack("<IiiHHIIiiII", 40, 8, 2, 1, 1, 0, 8, 0, 0, 2, 0)
    dib = info + b"\0\0\0\0\xff\xff\xff\0" + b"\xa5\0\0\0\x5a\0\0\0"
    return b"BM" + struct.pack("<IHHI", 14 + len(dib), 0, 0, 14 + 48) + dib


@unittest.skipUnless(TARNPKG, "TARN_TARNPKG not set")
class AgreesWithTarnpkg(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory(prefix="tarn-format-")
        self.addCleanup(self.dir.cleanup)

    def path(self, name, data=None):
        path = os.path.join(self.dir.name, name)
        if data is not None:
            with open(path, "wb") as f:
                f.write(data)
        return path

    def test_reads_packages_tarnpkg_writes(self):
        files = {"bitmap": bitmap_file(), "script": b"script line\n" * 20,
                 "engine": b"MZ engine " * 300, "fourth": b"fourth entry " * 50}
        inputs = {role: self.path(role + ".in", data) for role, data in files.items()}
        contents = dict(files, bitmap=files["bitmap"][14:])  # the entry: no file header
        image = launcher_image()
        for layout in ("--entry-records", "--raw-entries"):
            with self.subTest(layout):
                out = self.path("built.exe")
                subprocess.run([TARNPKG, "build", "-o", out, "--launcher",
                                self.path("launcher.exe", image), layout,
                                "--bitmap", inputs["bitmap"], "--script", inputs["script"],
                                "--engine", inputs["engine"], "--aux", "0102030405060708",
                                "--gradient", "1,2,3,-4,-5,-6", "--title", "Map",
                                "--charset", "2", "--point-size", "11", inputs["fourth"]],
                               check=True, stdout=subprocess.DEVNULL)
                data = open(out, "rb").read()
                overlay = tf.overlay_offset(data)
                self.assertEqual(overlay, len(image))
                header = tf.Header.unpack(data, overlay)
                self.assertEqual(header.records, layout == "--entry-records")
                self.assertEqual((header.gradient, header.aux, header.charset, header.point_size),
                                 ((1, 2, 3, -4, -5, -6), bytes(range(1, 9)), 2, 11))
                self.assertEqual(header.text.split(b"\0")[1], b"Map")
                self.assertEqual(header.sizes[tf.SIZE_PACKAGE_FILE], len(data))
                entries = tf.launcher_entries(header, overlay)
                fourth = entries[-1].offset + entries[-1].stored
                entries.append(tf.Entry("fourth", fourth, header.sizes[tf.SIZE_FOURTH_STORED]))
                self.assertEqual(fourth + entries[-1].stored, len(data))
                for entry in entries:
                    stream = tf.entry_stream(data, entry.offset, entry.stored, header.records)
                    if header.records:
                        crc = tf.read_record(data, entry.offset).crc
                    else:
                        crc = tf.RAW_TRAILER.unpack_from(data, entry.offset + len(stream))[0]
                    self.assertEqual(zlib.decompress(stream, -15), contents[entry.role],
                                     entry.role)
                    self.assertEqual(crc, zlib.crc32(contents[entry.role]), entry.role)

    def test_tarnpkg_verifies_packages_written_here(self):
        bitmap, script, engine = bitmap_file()[14:], b"report\n" * 10, b"MZ" * 700
        for records in (True, False):
            for fault in (None, "crc"):
                with self.subTest(records=records, fault=fault):
                    if records:
                        stored = [tf.entry_record(bitmap), tf.entry_record(script),
                                  tf.entry_record(engine, b"ENGINE.DLL")]
                        crc_at = tf.RECORD["crc"]
                    else:
                        stored = [tf.raw_entry(bitmap), tf.raw_entry(script),
                                  tf.raw_entry(engine)]
                        crc_at = len(stored[2]) - tf.RAW_TRAILER.size
                    if fault:  # one bit of the engine's stored CRC-32
                        stored[2] = bytearray(stored[2])
                        stored[2][crc_at] ^= 1
                    sizes = [0] * tf.ENTRY_SIZE_COUNT
                    sizes[tf.SIZE_BITMAP_STORED], sizes[tf.SIZE_BITMAP_UNCOMPRESSED] = \
                        len(stored[0]), len(bitmap)
                    sizes[tf.SIZE_SCRIPT_STORED], sizes[tf.SIZE_SCRIPT_UNCOMPRESSED] = \
                        len(stored[1]), len(script)
                    sizes[tf.SIZE_ENGINE_STORED] = len(stored[2])
                    header = tf.Header(flags=tf.FLAG_ENTRY_RECORDS if records else 0,
                                       sizes=tuple(sizes), point_size=8,
                                       text=b"MS Sans Serif\0Here\0Status\0")
                    image = bytearray(launcher_image())
                    tf.OVERLAY_OFFSET.pack_into(image, tf.overlay_offset_at(image), len(image))
                    package = self.path("here.exe",
                                        bytes(image) + header.pack() + b"".join(stored))
                    verify = subprocess.run([TARNPKG, "verify", package], capture_output=True,
                                            text=True)
                    self.assertEqual(verify.returncode, 1 if fault else 0, verify.stderr)
                    if fault:
                        self.assertIn("CRC", verify.stderr)

    def installer(self):
        """An installer package that tarnpkg builds from a small tree with every kind of
        script record; returns (its bytes, the tree as {Windows path: contents}, command)."""
        tree = {"bin/app.exe": b"MZ app " * 400, "caf\u00e9.txt": b"accent\r\n",
                "data/zero.bin": b"", "data/more.txt": b"more " * 3000}
        root = os.path.join(self.dir.name, "tree")
        for path, data in tree.items():
            os.makedirs(os.path.dirname(os.path.join(root, path)), exist_ok=True)
            self.path(os.path.join("tree", path), data)
        os.makedirs(os.path.join(root, "empty", "inside"))
        out = self.path("setup.exe")
        command = '"$INSTDIR\\bin\\app.exe" /first'
        subprocess.run([TARNPKG, "build", "--installer", root, "-o", out,
                        "--launcher", self.path("launcher.exe", launcher_image()),
                        "--engine", self.path("engine.dll", b"MZ engine " * 500),
                        "--title", "Map Test", "--run", command, "--restart",
                        "--app-id", "MapTestId", "--version", "2.1", "--publisher", "Pub",
                        "--shortcut", "The App=bin/app.exe", "--ui", "wizard",
                        "--license", self.path("licence.txt", "\ufeffTerms\nof use\n".encode())],
                       check=True, stdout=subprocess.DEVNULL)
        windows = {path.replace("/", "\\"): content for path, content in tree.items()}
        with open(out, "rb") as f:
            return f.read(), windows, command

    def test_reads_installer_scripts_tarnpkg_writes(self):
        data, tree, command = self.installer()
        script = tf.Script.unpack(tf.launcher_entry_data(data, "script"))
        self.assertEqual(
            (script.product, script.default_target, script.command, script.app_id,
             script.version, script.publisher, script.flags),
            ("Map Test", "%ProgramFiles%\\Map Test", command, "MapTestId", "2.1", "Pub",
             tf.SCRIPT_RESTART | tf.SCRIPT_UNINSTALLER | tf.SCRIPT_WIZARD | tf.SCRIPT_LICENSE))
        self.assertEqual(script.license, "Terms\r\nof use\r\n")
        self.assertEqual(script.dirs, ["bin", "data", "empty", "empty\\inside"])
        self.assertEqual(script.shortcuts, [tf.Shortcut("The App", "bin\\app.exe")])
        self.assertEqual([(f.path, f.size, f.crc) for f in script.files],
                         [(path, len(tree[path]), zlib.crc32(tree[path])) for path in sorted(tree)])
        # The file entries lie back to back from the engine entry's end to the end of the file.
        placed = tf.installer_file_entries(data)
        self.assertEqual(placed[-1].offset + placed[-1].stored, len(data))
        for entry in placed:
            stream = tf.entry_stream(data, entry.offset, entry.stored, False)
            self.assertEqual(zlib.decompress(stream, -15), tree[entry.path], entry.path)

    def test_engines_script_reader_reads_scripts_written_here(self):
        """tarnpkg extract names an installer's files with the installer engine's own script
        reader. A script written here, with every file and directory renamed, gives the tree
        under the new names; a script the engine refuses leaves them unnamed."""
        data = self.installer()[0]
        script = tf.Script.unpack(tf.launcher_entry_data(data, "script"))
        renamed = tf.Script(**dict(vars(script), dirs=["N\u00fc " + d for d in script.dirs],
                                   files=[f._replace(path="N\u00fc " + f.path)
                                          for f in script.files]))
        wanted = {path.replace("\\", "/") for path in
                  renamed.dirs + [f.path for f in renamed.files]}
        for name, written, named in (
                ("renamed", renamed.pack(), True),
                ("bytes behind the last record", renamed.pack() + b"\0", False)):
            with self.subTest(name):
                out = self.path(name + ".exe", tf.with_script(data, written))
                folder = os.path.join(self.dir.name, name)
                subprocess.run([TARNPKG, "extract", out, "-C", folder],
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                found = {os.path.relpath(os.path.join(base, n), folder)
                         for base, dirs, files in os.walk(folder) for n in dirs + files}
                if named:
                    self.assertLessEqual(wanted, found)
                else:
                    self.assertFalse(wanted & found, found)

if __name__ == "__main__":
    unittest.main()
