"""Installing over files that already hold the package's content: a later version over an
earlier one, or a first installation over the user's own copy. A file whose size and CRC-32
equal its entry's is left in place untouched (the same file, its times kept); every other file
is replaced through its backup as before. A file left in place is not the run's: when the run
fails it stays, with its content, while the replaced files come back; when the run succeeds the
uninstall list names it like every other file, and the uninstaller removes it. Files are told
apart by (inode, mtime): Wine keeps a file that is left alone as it is, and a file written anew
is another inode with the time of the run."""
import os
import sys
import unittest
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
import installer_package as ip  # noqa: E402
import tarn_format as tf  # noqa: E402
import uninstall_package as up  # noqa: E402

TITLE = "Tarn Again"
OLD = 1_000_000_000  # 2001-09-09: the time the earlier files are given after installing


def random_bytes(size, seed):
    import random
    return random.Random(seed).randbytes(size)


def forged(data, crc):
    """data and four more bytes whose CRC-32 is `crc` (the register is run backwards through
    the table, whose entries differ in their top byte)."""
    table = []
    for i in range(256):
        c = i
        for _ in range(8):
            c = (c >> 1) ^ (0xEDB88320 if c & 1 else 0)
        table.append(c)
    by_top = {t >> 24: i for i, t in enumerate(table)}
    register, indexes = crc ^ 0xFFFFFFFF, []
    for _ in range(4):
        index = by_top[register >> 24]
        indexes.insert(0, index)
        register = ((register ^ table[index]) << 8) & 0xFFFFFFFF
    register, tail = zlib.crc32(data) ^ 0xFFFFFFFF, bytearray()
    for index in indexes:
        tail.append((register ^ index) & 0xFF)
        register = (register >> 8) ^ table[index]
    result = data + bytes(tail)
    assert zlib.crc32(result) == crc
    return result


SHORT = b"the earlier text\r\n"
# name: (the earlier installation's content, the later one's); None: not in that version
VERSIONS = {
    "a same.txt": (b"unchanged\r\n", b"unchanged\r\n"),
    "b same big.bin": (random_bytes(200_000, 1),) * 2,  # more than one read of 64 KiB
    "c same empty.txt": (b"", b""),
    "d same size.txt": (b"version 1\r\n", b"version 2\r\n"),
    "e longer.txt": (b"short\r\n", b"much longer now\r\n"),
    "f emptied.txt": (b"had content\r\n", b""),
    "g filled.txt": (b"", b"now has content\r\n"),
    # The same CRC-32 as the earlier file, four bytes longer or shorter: only the size tells.
    "h same crc longer.bin": (SHORT, forged(SHORT, zlib.crc32(SHORT))),
    "i same crc shorter.bin": (forged(SHORT, zlib.crc32(SHORT)), SHORT),
    "sub/j same.txt": (b"in a folder\r\n", b"in a folder\r\n"),
    "sub/k only earlier.txt": (b"v1 only\r\n", None),
    "z last.txt": (b"last, version 1\r\n", b"last, version 2\r\n"),
}
V1 = {name: pair[0] for name, pair in VERSIONS.items() if pair[0] is not None}
V2 = {name: pair[1] for name, pair in VERSIONS.items() if pair[1] is not None}
UNCHANGED = {name for name in V2 if V1.get(name) == V2[name]}


def identities(root, names):
    """{name: (inode, mtime in ns), or None when it is gone} of the files below root."""
    out = {}
    for name in names:
        path = os.path.join(root, name)
        st = os.stat(path) if os.path.exists(path) else None
        out[name] = st and (st.st_ino, st.st_mtime_ns)
    return out


def listed_files(uninstaller):
    """The file records of the uninstaller's list, in order."""
    return [path for kind, path in up.read(uninstaller).records if kind == tf.UNINSTALL_FILE]


class Again(harness.InOwnPrefix):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.packages = {}
        for name, files in (("v1", V1), ("v2", V2)):
            folder = os.path.join(cls.dir, name)
            ip.write_tree(folder, files)
            cls.packages[name] = ip.build(harness.TARNPKG, folder, folder + ".exe",
                                          "--title", TITLE, "--app-id", "TarnAgain")
        # v2 whose last entry (a changed file, so it is written) fails its CRC check
        cls.packages["v2 damaged"] = ip.damaged(cls.packages["v2"], "z last.txt", "stream",
                                                os.path.join(cls.dir, "v2-damaged.exe"))

    def install(self, package, folder):
        return self.wine.run(self.packages[package], ["/S", "/D=C:\\" + folder], timeout=600)

    def installed_v1(self, folder):
        """v1 installed into C:\\folder, its files dated OLD; returns the POSIX root."""
        root = os.path.join(self.wine.prefix, "drive_c", folder)
        self.assertEqual(self.install("v1", folder).returncode, ip.INSTALLED)
        for name in V1:
            os.utime(os.path.join(root, name), ns=(OLD * 10**9, OLD * 10**9))
        return root

    def test_later_version_keeps_the_unchanged_files_and_replaces_the_rest(self):
        root = self.installed_v1("again")
        before = identities(root, V1)
        result = self.install("v2", "again")
        self.assertEqual(result.returncode, ip.INSTALLED, result)
        after = identities(root, V1)
        self.assertEqual({name for name in V1 if after[name] == before[name]},
                         UNCHANGED | {"sub/k only earlier.txt"})
        self.assertEqual(ip.installed(root), ip.digest(self.write_expected(dict(V1, **V2))))
        # Every file of both versions is the installation's and is listed, once.
        listed = listed_files(os.path.join(root, "uninstall.exe"))
        self.assertEqual(sorted(listed), sorted("C:\\again\\" + name.replace("/", "\\")
                                                for name in [*V1, "uninstall.exe"]))
        self.assertEqual(self.wine.run(os.path.join(root, "uninstall.exe"), ["/S"],
                                       timeout=600).returncode, up.REMOVED)
        self.assertTrue(up.gone(root), ip.digest(root))

    def write_expected(self, files):
        folder = os.path.join(self.dir, "expected-%d" % len(os.listdir(self.dir)))
        ip.write_tree(folder, files)
        return folder

    def test_failed_later_version_gives_back_the_earlier_one(self):
        """v2's last entry is damaged (8), or v2's last file is held by another program
        without sharing (2 under /S): each changed file goes back from its backup, each
        unchanged one was never moved and is still the same file."""
        cases = {"damaged": ("v2 damaged", None, ip.DAMAGED),
                 "held": ("v2", "z last.txt", ip.FAILED)}
        for i, (name, (package, held, code)) in enumerate(cases.items()):
            with self.subTest(name):
                folder = "failed%d" % i
                root = self.installed_v1(folder)
                tree, before = ip.digest(root), identities(root, V1)
                if held:
                    with harness.HeldFile(self.wine, os.path.join(root, held)):
                        result = self.install(package, folder)
                else:
                    result = self.install(package, folder)
                self.assertEqual(result.returncode, code, result)
                self.assertEqual(ip.digest(root), tree)
                self.assertEqual(identities(root, V1), before)

    def test_close_while_the_last_file_waits_is_not_a_success(self):
        """The same version again, its last file held by another program: the Retry/Cancel
        box waits; meanwhile the launcher's window is closed (Close, as Alt+F4 gives), then the
        holder lets go and the user chooses Retry. The last file is found unchanged and kept,
        and the Close still undoes the run: nothing may report success after it."""
        root = self.installed_v1("closed")
        tree, before = ip.digest(root), identities(root, V1)
        held = os.path.join(root, "z last.txt")
        with harness.HeldFile(self.wine, held) as holder:
            report = ip.walk(self.wine, self.packages["v1"], "box=0", "close=KORVInstall",
                             "delete=" + self.wine.winpath(holder.release),
                             "free=" + self.wine.winpath(held), "box=4",
                             words=("/D=C:\\closed",))
        self.assertIsNone(report["error"], report["steps"])
        self.assertTrue(report["steps"][0]["text"].startswith("Another program is using"))
        self.assertEqual(report["exit_code"], ip.ABORTED, report)
        self.assertEqual(ip.digest(root), tree)
        self.assertEqual(identities(root, V1), before)

    def test_users_copy_before_a_first_installation(self):
        """No earlier installation, only the user's own file of the same name and content as an
        entry. Undone, the run leaves it as it was (it was never the run's to remove); done,
        it stays the same file and becomes the installation's: listed, and removed by the
        uninstaller."""
        for package, code in (("v2 damaged", ip.DAMAGED), ("v2", ip.INSTALLED)):
            with self.subTest(package):
                folder = "users%d" % code
                root = os.path.join(self.wine.prefix, "drive_c", folder)
                ip.write_tree(root, {"a same.txt": V2["a same.txt"], "mine.txt": b"mine\r\n"})
                os.utime(os.path.join(root, "a same.txt"), ns=(OLD * 10**9, OLD * 10**9))
                before = identities(root, ["a same.txt"])
                result = self.install(package, folder)
                self.assertEqual(result.returncode, code, result)
                self.assertEqual(identities(root, ["a same.txt"]), before)
                if code != ip.INSTALLED:
                    self.assertEqual(ip.digest(root), ip.digest(self.write_expected(
                        {"a same.txt": V2["a same.txt"], "mine.txt": b"mine\r\n"})))
                    continue
                uninstaller = os.path.join(root, "uninstall.exe")
                self.assertIn("C:\\%s\\a same.txt" % folder, listed_files(uninstaller))
                self.assertEqual(self.wine.run(uninstaller, ["/S"], timeout=600).returncode,
                                 up.REMOVED)
                # The folder existed before: it stays, with the user's other file only (the
                # uninstaller's copy removes the directories last).
                self.assertTrue(up.gone(os.path.join(root, "sub")))
                self.assertEqual(sorted(ip.digest(root)), ["mine.txt"])


if __name__ == "__main__":
    unittest.main()
