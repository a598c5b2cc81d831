"""The package file's byte map for Python, with the few readers and writers built on it.

Every Python file that reads or writes packages takes the format from here; the launcher's
own map is launcher/package/overlay_header.h, and tests/format checks that the two agree.
docs/package-format.md describes the format in prose.

    launcher image       its read-only data holds OVERLAY_MARKER and, behind it, the
                         overlay offset: the image's own size
    overlay header       HEADER_FIXED_SIZE bytes (HEADER gives each field's offset), then
                         the display text: font face\\0 product title\\0 status text\\0
    bitmap entry         entry 0: a DIB without file header
    script entry         entry 1
    engine entry         entry 2
    further entries      extracted by the engine only

Every entry is an entry record (FLAG_ENTRY_RECORDS set: RECORD gives the fields, then the
name, then the raw DEFLATE stream) or a raw entry (the stream, then its CRC-32). No entry
says how long it is: EntrySizes gives the stored sizes of the launcher's three.

An installer package's script entry is an installer script (Script, "TIS3"), and its file
entries follow the engine entry in the order of the script's file records; an uninstaller's
script entry is an uninstall list (UninstallList, "TIU1"). Their map on the engine's side is
engines/installer/script_format.h, checked against this one by tests/format as well.

Standard library only: the build's own steps import it.
"""
import struct
import zlib
from collections import namedtuple
from dataclasses import dataclass

# The launcher image keeps its built-in overlay offset (uint32) right behind this marker; the
# marker occurs once in an image. A reader takes the first one in a package.
OVERLAY_MARKER = b"TarnOvl\x7f"
OVERLAY_OFFSET = struct.Struct("<I")

# Overlay header: the offset of each field (little-endian, no padding).
HEADER = {
    "reserved": 0,       # 1 byte, 0
    "flags": 1,          # uint32 HeaderFlags, FLAG_* below
    "gradient": 5,       # six int16: start R, G, B, delta R, G, B
    "aux": 17,           # 8 bytes for the engine
    "sizes": 25,         # ENTRY_SIZE_COUNT uint32 EntrySizes, indexes SIZE_* below
    "charset": 89,       # FontCharSet
    "point_size": 90,    # FontPointSize
    "text_length": 91,   # DisplayTextLength N; the display text's N bytes follow
}
HEADER_FIXED_SIZE = 92   # the header without its display text
HEADER_STRUCT = struct.Struct("<BI6h8s16IBBB")  # the fields above, in order
GRADIENT_COUNT = 6
AUX_DATA_SIZE = 8
ENTRY_SIZE_COUNT = 16
DISPLAY_TEXT_MAX = 255   # N is one byte

# HeaderFlags bits.
FLAG_LAYOUT_MASK = 0x00000003       # background layout mode 0..3
FLAG_BACKGROUND_CAPTION = 0x00000008
FLAG_ENTRY_RECORDS = 0x00000100     # entries are entry records; clear: raw entries
FLAG_GRADIENT = 0x00001000          # clear: no gradient
FLAG_COUNT_WRITTEN = 0x00010000     # also count file output in FlaggedWrittenBytes
FLAG_SHOW_BACKGROUND = 0x40000000   # as the "/M4" option

# EntrySizes indexes.
SIZE_SCRIPT_UNCOMPRESSED = 0    # the launcher allocates this + 1 bytes for the script
SIZE_SCRIPT_STORED = 1
SIZE_ENGINE_STORED = 2
SIZE_FOURTH_STORED = 11         # engine's: stored size of the fourth entry
SIZE_FOURTH_UNCOMPRESSED = 12   # engine's: uncompressed size of the fourth entry
SIZE_PACKAGE_FILE = 13          # whole package file in bytes; 0 = not checked
SIZE_BITMAP_STORED = 14         # 0 = no bitmap
SIZE_BITMAP_UNCOMPRESSED = 15   # the launcher allocates this + 1 bytes for the bitmap

# The launcher's entries in file order, each with the EntrySizes index of its stored size.
LAUNCHER_ENTRIES = (("bitmap", SIZE_BITMAP_STORED), ("script", SIZE_SCRIPT_STORED),
                    ("engine", SIZE_ENGINE_STORED))

# Entry record: (field, offset, width) in the ZIP local-entry layout, then the name (no
# terminator, may be empty), then the raw DEFLATE stream. Stored size = 30 + n + c.
RECORD_FIELDS = (
    ("signature", 0, 4),       # RECORD_SIGNATURE
    ("version", 4, 2),         # version needed: 20
    ("flags", 6, 2),           # general flags: 0x8000
    ("method", 8, 2),          # 8 = deflate
    ("time", 10, 2),           # DOS time
    ("date", 12, 2),           # DOS date
    ("crc", 14, 4),            # CRC-32 of the uncompressed data
    ("compressed", 18, 4),     # compressed size c (the launcher does not use it)
    ("uncompressed", 22, 4),   # uncompressed size (the launcher does not use it)
    ("name_length", 26, 2),    # n
    ("extra_length", 28, 2),   # always 0: an extra field would be read as the stream
)
RECORD = {name: offset for name, offset, _ in RECORD_FIELDS}
RECORD_HEADER_SIZE = 30
RECORD_STRUCT = struct.Struct("<IHHHHHIIIHH")
Record = namedtuple("Record", [name for name, _, _ in RECORD_FIELDS])
RECORD_SIGNATURE = 0x04034B50   # 50 4B 03 04
RECORD_VERSION = 20
RECORD_GENERAL_FLAGS = 0x8000
RECORD_METHOD_DEFLATE = 8

# Raw entry: the raw DEFLATE stream, then the CRC-32 of the data. Stored size = c + 4.
RAW_TRAILER = struct.Struct("<I")

# A package stays below 2 GiB: the launcher seeks with signed 32-bit offsets.
PACKAGE_SIZE_MAX = 0x7FFFFFFF

# The bitmap entry begins with a BITMAPINFOHEADER.
BITMAP_INFO_HEADER_SIZE = 40


def overlay_offset_at(data, once=False):
    """File offset of the built-in overlay offset: the 4 bytes behind the first marker. once:
    the marker must occur exactly once (as in a launcher image). Raises ValueError."""
    at = data.find(OVERLAY_MARKER)
    if at < 0 or (once and data.find(OVERLAY_MARKER, at + 1) >= 0):
        raise ValueError("overlay offset marker must occur %s" % ("exactly once" if once else
                                                                   "at least once"))
    at += len(OVERLAY_MARKER)
    if at + OVERLAY_OFFSET.size > len(data):
        raise ValueError("overlay offset marker at the end of the data")
    return at


def overlay_offset(data):
    """The built-in overlay offset of a launcher image or a package."""
    return OVERLAY_OFFSET.unpack_from(data, overlay_offset_at(data))[0]


@dataclass
class Header:
    """The overlay header; unpack() reads one, pack() writes one."""
    flags: int = 0
    gradient: tuple = (0,) * GRADIENT_COUNT
    aux: bytes = bytes(AUX_DATA_SIZE)
    sizes: tuple = (0,) * ENTRY_SIZE_COUNT
    charset: int = 0
    point_size: int = 0
    text: bytes = b""
    reserved: int = 0

    @classmethod
    def unpack(cls, data, at=0):
        """The header at offset `at` of data; a display text cut short by the end of data is
        kept as far as it goes. Raises struct.error when the fixed part is cut short."""
        fields = HEADER_STRUCT.unpack_from(data, at)
        length = fields[-1]
        text_at = at + HEADER_FIXED_SIZE
        return cls(flags=fields[1], gradient=fields[2:8], aux=fields[8], sizes=fields[9:25],
                   charset=fields[25], point_size=fields[26],
                   text=bytes(data[text_at:text_at + length]), reserved=fields[0])

    def pack(self):
        if len(self.text) > DISPLAY_TEXT_MAX:
            raise ValueError("display text longer than %d bytes" % DISPLAY_TEXT_MAX)
        return HEADER_STRUCT.pack(self.reserved, self.flags, *self.gradient, self.aux,
                                  *self.sizes, self.charset, self.point_size,
                                  len(self.text)) + self.text

    @property
    def size(self):
        """Bytes of the header with its display text: the first entry follows."""
        return HEADER_FIXED_SIZE + len(self.text)

    @property
    def records(self):
        """True when the entries are entry records, False for raw entries."""
        return bool(self.flags & FLAG_ENTRY_RECORDS)


Entry = namedtuple("Entry", "role offset stored")


def launcher_entries(header, overlay):
    """The bitmap, script and engine entries of a package whose overlay starts at `overlay`, in
    file order, as (role, file offset, stored size); further entries start where the engine
    ends."""
    entries, at = [], overlay + header.size
    for role, index in LAUNCHER_ENTRIES:
        entries.append(Entry(role, at, header.sizes[index]))
        at += header.sizes[index]
    return entries


def read_record(data, at):
    """The fields of the entry record at offset `at` (a Record)."""
    return Record(*RECORD_STRUCT.unpack_from(data, at))


def entry_stream(data, offset, stored, records):
    """The raw DEFLATE stream of the entry of `stored` bytes at `offset`."""
    if records:
        start = offset + RECORD_HEADER_SIZE + read_record(data, offset).name_length
        return bytes(data[start:offset + stored])
    return bytes(data[offset:offset + stored - RAW_TRAILER.size])


def deflate(data, level=9):
    """A raw DEFLATE stream of data (RFC 1951, no zlib wrapper)."""
    packer = zlib.compressobj(level, zlib.DEFLATED, -15)
    return packer.compress(data) + packer.flush()


def entry_record(data, name=b"", level=9):
    """data as an entry record: fields, name, DEFLATE stream (DOS time and date 0)."""
    stream = deflate(data, level)
    return RECORD_STRUCT.pack(RECORD_SIGNATURE, RECORD_VERSION, RECORD_GENERAL_FLAGS,
                              RECORD_METHOD_DEFLATE, 0, 0, zlib.crc32(data), len(stream),
                              len(data), len(name), 0) + name + stream


def raw_entry(data, level=9, crc=None):
    """data as a raw entry: DEFLATE stream, then the CRC-32 (crc, when given, instead of the
    data's own)."""
    return deflate(data, level) + RAW_TRAILER.pack(zlib.crc32(data) if crc is None else crc)


def launcher_entry_data(data, role):
    """The uncompressed contents of the package's "bitmap", "script" or "engine" entry."""
    overlay = overlay_offset(data)
    header = Header.unpack(data, overlay)
    entry = next(e for e in launcher_entries(header, overlay) if e.role == role)
    return zlib.decompress(entry_stream(data, entry.offset, entry.stored, header.records), -15)


def with_script(data, script, level=9):
    """A copy of the package `data` whose script entry holds the bytes `script` (compressed at
    zlib `level`), in the package's entry layout, with the header's script sizes, and its
    package size where it has one, set to match."""
    overlay = overlay_offset(data)
    header = Header.unpack(data, overlay)
    entry = launcher_entries(header, overlay)[1]
    stored = entry_record(script, level=level) if header.records else raw_entry(script, level)
    out = bytearray(data[:entry.offset]) + stored + data[entry.offset + entry.stored:]
    sizes = list(header.sizes)
    sizes[SIZE_SCRIPT_UNCOMPRESSED], sizes[SIZE_SCRIPT_STORED] = len(script), len(stored)
    if sizes[SIZE_PACKAGE_FILE]:
        sizes[SIZE_PACKAGE_FILE] = len(out)
    header.sizes = tuple(sizes)
    out[overlay:overlay + header.size] = header.pack()
    return bytes(out)


# ---------------------------------------------------------------------------------------------
# The installer engine's script entry and uninstall list. Numbers little-endian; every string
# is UTF-8 with a NUL behind it. A reader here decodes strings with "surrogateescape", and a
# writer takes str (encoded so) or bytes as they are: a list or script that is not valid UTF-8
# goes through unchanged, as the tests that feed one to the engine need.

# Installer script: the fixed fields at these offsets, then the SCRIPT_TEXTS in order, then
# the directory records (relative path), the file records (SCRIPT_FILE: stored size, size,
# CRC-32, then the relative path) and the shortcut records (name, relative path of its file),
# then with SCRIPT_LICENSE the licence text, with SCRIPT_MESSAGES one text per text of the
# pages (engines/installer/text_table.inc; "" keeps the English). The script ends exactly
# behind the last of these.
SCRIPT_MAGIC = b"TIS3"
SCRIPT = {"magic": 0, "flags": 4, "dir_count": 8, "file_count": 12, "shortcut_count": 16}
SCRIPT_FIXED = struct.Struct("<4sIIII")   # the fields above, in order
SCRIPT_FIXED_SIZE = 20
SCRIPT_TEXTS = ("product", "default_target", "command", "app_id", "version", "publisher",
                "display_icon")
SCRIPT_FILE = struct.Struct("<III")       # stored size, size, CRC-32 ahead of the path
SCRIPT_RESTART = 0x00000001               # restart Windows after a successful installation
SCRIPT_UNINSTALLER = 0x00000002           # write uninstall.exe, the key, the shortcuts
SCRIPT_ALLOW_ROOT = 0x00000004            # the target may be a drive's root or a system folder
SCRIPT_PER_USER = 0x00000008              # for the user alone: HKCU, the user's Start menu
SCRIPT_WIZARD = 0x00000010                # a visible run shows the pages (tarnpkg --ui wizard)
SCRIPT_LICENSE = 0x00000020               # the licence text follows the shortcuts (--license)
SCRIPT_MESSAGES = 0x00000040              # the pages' texts follow (--messages)
SCRIPT_KNOWN_FLAGS = (SCRIPT_RESTART | SCRIPT_UNINSTALLER | SCRIPT_ALLOW_ROOT | SCRIPT_PER_USER
                      | SCRIPT_WIZARD | SCRIPT_LICENSE | SCRIPT_MESSAGES)
MAX_MESSAGE_TEXT = 511                    # UTF-16 units of one of the pages' texts at the most
MAX_LICENSE = 65535                       # bytes of the licence (UTF-8, CRLF) at the most
MAX_RELATIVE_PATH = 32489                 # UTF-16 units of a relative path at the most

# Uninstall list: the fixed fields at these offsets, then the UNINSTALL_TEXTS in order, then
# `count` records: kind (one byte, UNINSTALL_* below), absolute path. The list ends exactly
# behind the last record.
UNINSTALL_MAGIC = b"TIU1"
UNINSTALL = {"magic": 0, "flags": 4, "count": 8}
UNINSTALL_FIXED = struct.Struct("<4sII")  # the fields above, in order
UNINSTALL_FIXED_SIZE = 12
UNINSTALL_TEXTS = ("product", "app_id", "location")
UNINSTALL_FILE = 1        # a file the installation wrote
UNINSTALL_DIRECTORY = 2   # a directory it created: removed once empty
UNINSTALL_SHORTCUT = 3    # a shortcut (.lnk) it created
UNINSTALL_KEY = 4         # its registration key, "HKLM\..." or "HKCU\..."
UNINSTALL_AT_ROOT = 0x00000004  # list flag: the location may be a drive's root
UNINSTALL_PER_USER = 0x00000008  # list flag: a per-user installation (HKCU, the user's menu)
UNINSTALL_WIZARD = 0x00000010  # list flag: installed with pages, a visible uninstall shows its own
UNINSTALL_MESSAGES = 0x00000040  # list flag: the package's texts follow the records
UNINSTALL_KNOWN_FLAGS = (UNINSTALL_AT_ROOT | UNINSTALL_PER_USER | UNINSTALL_WIZARD
                         | UNINSTALL_MESSAGES)
_KIND = struct.Struct("<B")

ScriptFile = namedtuple("ScriptFile", "stored size crc path")
Shortcut = namedtuple("Shortcut", "name path")


def _text(value):
    """A string as written: str encoded as UTF-8 ("surrogateescape"), bytes as they are."""
    if not isinstance(value, bytes):
        value = value.encode("utf-8", "surrogateescape")
    return value + b"\0"


class _Strings:
    """Reads NUL-terminated strings, and the fixed fields between them, off a script or list."""

    def __init__(self, data, fixed, magic, what):
        """Checks the magic; fixed: the Struct of the fixed fields, magic first."""
        self.data, self.at, self.what = bytes(data), fixed.size, what
        if len(self.data) < fixed.size or self.data[:len(magic)] != magic:
            raise ValueError("not an %s: it begins %r" % (what, self.data[:len(magic)]))
        self.fixed = fixed.unpack_from(self.data)[1:]

    def text(self):
        end = self.data.find(b"\0", self.at)
        if end < 0:
            raise ValueError("%s: a string runs past the end" % self.what)
        value, self.at = self.data[self.at:end].decode("utf-8", "surrogateescape"), end + 1
        return value

    def fields(self, layout):
        if self.at + layout.size > len(self.data):
            raise ValueError("%s: a record runs past the end" % self.what)
        values = layout.unpack_from(self.data, self.at)
        self.at += layout.size
        return values

    def end(self):
        if self.at != len(self.data):
            raise ValueError("%s: %d bytes behind the last record" % (self.what,
                                                                    len(self.data) - self.at))


@dataclass
class Script:
    """An installer script; unpack() reads one, pack() writes one."""
    product: str = ""
    default_target: str = ""
    command: str = ""
    app_id: str = "app"
    version: str = ""
    publisher: str = ""
    display_icon: str = ""  # relative path, or "" (uninstall.exe)
    flags: int = 0
    dirs: list = ()        # relative paths, parents first
    files: list = ()       # ScriptFile
    shortcuts: list = ()   # Shortcut
    license: str = None    # the licence page's text; written when flags has SCRIPT_LICENSE
    messages: list = ()    # the pages' texts, in the engine's order; with SCRIPT_MESSAGES

    @classmethod
    def unpack(cls, data):
        """Raises ValueError for another magic, a string or record cut short, or bytes behind
        the last record."""
        read = _Strings(data, SCRIPT_FIXED, SCRIPT_MAGIC, "installer script")
        flags, dirs, files, shortcuts = read.fixed
        texts = {name: read.text() for name in SCRIPT_TEXTS}
        script = cls(flags=flags, **texts,
                     dirs=[read.text() for _ in range(dirs)],
                     files=[ScriptFile(*read.fields(SCRIPT_FILE), read.text())
                            for _ in range(files)],
                     shortcuts=[Shortcut(read.text(), read.text()) for _ in range(shortcuts)])
        if flags & SCRIPT_LICENSE:
            script.license = read.text()
        if flags & SCRIPT_MESSAGES:  # as many as the engine has: up to the end
            script.messages = []
            while read.at < len(read.data):
                script.messages.append(read.text())
        read.end()
        return script

    def pack(self):
        out = SCRIPT_FIXED.pack(SCRIPT_MAGIC, self.flags, len(self.dirs), len(self.files),
                                len(self.shortcuts))
        out += b"".join(_text(getattr(self, name)) for name in SCRIPT_TEXTS)
        out += b"".join(_text(path) for path in self.dirs)
        out += b"".join(SCRIPT_FILE.pack(f.stored, f.size, f.crc) + _text(f.path)
                        for f in self.files)
        out += b"".join(_text(s.name) + _text(s.path) for s in self.shortcuts)
        out += _text(self.license) if self.flags & SCRIPT_LICENSE else b""
        return out + b"".join(_text(t) for t in self.messages if self.flags & SCRIPT_MESSAGES)


Placed = namedtuple("Placed", "path offset stored")


def installer_file_entries(data):
    """Where each file entry of an installer package lies: (relative path, file offset,
    stored size) in the order of the script's file records, from the engine entry's end on."""
    overlay = overlay_offset(data)
    header = Header.unpack(data, overlay)
    engine = launcher_entries(header, overlay)[-1]
    at, placed = engine.offset + engine.stored, []
    for f in Script.unpack(launcher_entry_data(data, "script")).files:
        placed.append(Placed(f.path, at, f.stored))
        at += f.stored
    return placed


@dataclass
class UninstallList:
    """An uninstall list; unpack() reads one, pack() writes one. records: [(kind, path)]."""
    product: str = ""
    app_id: str = ""
    location: str = ""
    records: list = ()
    flags: int = 0
    messages: list = ()    # the package's texts; with UNINSTALL_MESSAGES

    @classmethod
    def unpack(cls, data):
        """Raises ValueError for another magic, a string or record cut short, or bytes behind
        the last record."""
        read = _Strings(data, UNINSTALL_FIXED, UNINSTALL_MAGIC, "uninstall list")
        flags, count = read.fixed
        texts = {name: read.text() for name in UNINSTALL_TEXTS}
        records = [(read.fields(_KIND)[0], read.text()) for _ in range(count)]
        messages = []
        while flags & UNINSTALL_MESSAGES and read.at < len(read.data):  # up to the end
            messages.append(read.text())
        read.end()
        return cls(flags=flags, records=records, messages=messages or (), **texts)

    def pack(self):
        out = UNINSTALL_FIXED.pack(UNINSTALL_MAGIC, self.flags, len(self.records))
        out += b"".join(_text(getattr(self, name)) for name in UNINSTALL_TEXTS)
        out += b"".join(_KIND.pack(kind) + _text(path) for kind, path in self.records)
        return out + b"".join(_text(t) for t in self.messages if self.flags & UNINSTALL_MESSAGES)

