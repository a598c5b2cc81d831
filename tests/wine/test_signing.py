"""Signed packages: `tarnpkg sign` puts an Authenticode signature over the whole package, and
the package still runs. A certificate made here with openssl (never a committed key) signs an
installer package whose size is not a multiple of 8, so osslsigncode pads it before the
certificate table; osslsigncode accepts the signature, and one byte changed in the overlay
afterwards breaks it; the PE checksum is right before and after signing; tarnpkg list and
verify report the signature and every entry sound; the signed and the unsigned package install
the same files on Wine; a damaged package is not signed. With --timestamp, a time-stamping
authority started here (openssl ts behind an HTTP server on 127.0.0.1) countersigns the
signature: osslsigncode verifies it with its timestamp, and the package still installs."""
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import threading
import unittest
import uuid
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
import pefile  # noqa: E402
import tarn_format  # noqa: E402
import installer_package as ip  # noqa: E402

WINE = harness.Wine.session()
FILES = {
    "app/program.bin": bytes(range(256)) * 300,
    "app/readme.txt": b"Signed package test\r\n",
    "docs/notes with spaces.txt": b"spaces\r\n",
    "empty.dat": b"",
}


def read(path):
    with open(path, "rb") as f:
        return f.read()


def osslsigncode_verify(package, ca):
    return subprocess.run(["osslsigncode", "verify", "-CAfile", ca, "-in", package],
                          capture_output=True, text=True, timeout=120)


TSA_CONFIG = """[tsa]
default_tsa = local
[local]
serial = {dir}/serial
crypto_device = builtin
signer_cert = {dir}/tsa.pem
signer_key = {dir}/tsa-key.pem
signer_digest = sha256
default_policy = 1.2.3.4.1
digests = sha256
accuracy = secs:1
ess_cert_id_alg = sha256
"""


class TimeStampingAuthority:
    """An RFC 3161 authority on 127.0.0.1: each POSTed request is answered by `openssl ts
    -reply` with a self-signed time-stamping certificate made here (tsa.pem)."""

    def __init__(self, directory):
        self.dir = directory
        self.cert = os.path.join(directory, "tsa.pem")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-sha256", "-nodes",
                        "-days", "2", "-subj", "/CN=Tarn Test Time Stamps",
                        "-addext", "extendedKeyUsage=critical,timeStamping",
                        "-keyout", os.path.join(directory, "tsa-key.pem"), "-out", self.cert],
                       check=True, capture_output=True, timeout=120)
        with open(os.path.join(directory, "serial"), "w") as f:
            f.write("01\n")
        config = os.path.join(directory, "tsa.cnf")
        with open(config, "w") as f:
            f.write(TSA_CONFIG.format(dir=directory))
        self.requests = 0
        authority = self

        class Handler(BaseHTTPRequestHandler):
            def do_POST(self):
                query = os.path.join(directory, "query.tsq")
                reply = os.path.join(directory, "reply.tsr")
                with open(query, "wb") as f:
                    f.write(self.rfile.read(int(self.headers["Content-Length"])))
                subprocess.run(["openssl", "ts", "-reply", "-config", config, "-queryfile",
                                query, "-out", reply], check=True, capture_output=True,
                               timeout=60)
                with open(reply, "rb") as f:
                    body = f.read()
                authority.requests += 1
                self.send_response(200)
                self.send_header("Content-Type", "application/timestamp-reply")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        self.server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.url = "http://127.0.0.1:%d/" % self.server.server_address[1]
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def stop(self):
        self.server.shutdown()
        self.server.server_close()


class Signing(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = d = tempfile.mkdtemp(prefix="tarn-signing-")
        cls.cert, cls.key = os.path.join(d, "cert.pem"), os.path.join(d, "key.pem")
        cls.passfile = os.path.join(d, "pass.txt")
        with open(cls.passfile, "w") as f:
            f.write("test password %s\n" % uuid.uuid4().hex)
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-sha256", "-days", "2",
                        "-subj", "/CN=Tarn Test Signer", "-keyout", cls.key, "-out", cls.cert,
                        "-passout", "file:" + cls.passfile], check=True, capture_output=True,
                       timeout=120)
        tree = os.path.join(d, "tree")
        ip.write_tree(tree, FILES)
        cls.expected = ip.digest(tree)
        cls.unsigned = os.path.join(d, "setup.exe")
        ip.build(harness.TARNPKG, tree, cls.unsigned, "--title", "Tarn Signed")
        if os.path.getsize(cls.unsigned) % 8 == 0:  # make osslsigncode pad
            with open(os.path.join(tree, "empty.dat"), "wb") as f:
                f.write(b"x")
            cls.expected = ip.digest(tree)
            ip.build(harness.TARNPKG, tree, cls.unsigned, "--title", "Tarn Signed")
        cls.signed = os.path.join(d, "signed.exe")
        cls.sign = harness.tarnpkg("sign", "--cert", cls.cert, "--key", cls.key,
                                   "--pass", cls.passfile, "--name", "Tarn Signed",
                                   "--url", "https://example.invalid/tarn", cls.unsigned,
                                   "-o", cls.signed, check=False)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir, ignore_errors=True)

    def test_signature_covers_image_and_overlay(self):
        self.assertEqual(self.sign.returncode, 0, self.sign.stderr)
        self.assertNotIn("test password", self.sign.stdout + self.sign.stderr)
        self.assertEqual(osslsigncode_verify(self.signed, self.cert).returncode, 0)
        for package in (self.unsigned, self.signed):
            image = pefile.PE(package, fast_load=True)
            self.assertEqual(image.OPTIONAL_HEADER.CheckSum, image.generate_checksum(), package)
        unsigned, signed = read(self.unsigned), read(self.signed)
        self.assertNotEqual(len(unsigned) % 8, 0)
        # Only the PE checksum and the certificate-table entry change; the padding to 8 bytes
        # behind the package is zeros, and the certificate table follows.
        image = pefile.PE(data=unsigned, fast_load=True)
        checksum = image.OPTIONAL_HEADER.get_field_absolute_offset("CheckSum")
        security = image.OPTIONAL_HEADER.DATA_DIRECTORY[
            pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_SECURITY"]].get_file_offset()
        changed = {i for i in range(len(unsigned)) if signed[i] != unsigned[i]}
        allowed = set(range(checksum, checksum + 4)) | set(range(security, security + 8))
        self.assertTrue(changed and changed <= allowed, sorted(changed))
        padded = (len(unsigned) + 7) & ~7
        self.assertEqual(signed[len(unsigned):padded], bytes(padded - len(unsigned)))
        self.assertEqual(struct.unpack_from("<II", signed, security),
                         (padded, len(signed) - padded))
        # One byte in the last file entry, in the overlay header, in the launcher's image.
        overlay = tarn_format.overlay_offset(unsigned)
        for where in (len(unsigned) - 10, overlay + 50, 0x600):
            with self.subTest(changed_byte=where):
                damaged = bytearray(signed)
                damaged[where] ^= 0x01
                path = os.path.join(self.dir, "damaged-%d.exe" % where)
                with open(path, "wb") as f:
                    f.write(damaged)
                self.assertNotEqual(osslsigncode_verify(path, self.cert).returncode, 0)

    def test_tarnpkg_reports_the_signature_and_sound_entries(self):
        self.assertEqual(self.sign.returncode, 0, self.sign.stderr)
        entries = 3 + len(FILES)
        for package, says in ((self.signed, "signature: Authenticode"),
                              (self.unsigned, "signature: none")):
            with self.subTest(package=os.path.basename(package)):
                verify = harness.tarnpkg("verify", package, check=False)
                self.assertEqual(verify.returncode, 0, verify.stderr)
                self.assertIn("sound, %d entries" % entries, verify.stdout)
                self.assertIn(says, verify.stdout)
                listing = harness.tarnpkg("list", package, check=False)
                self.assertEqual(listing.returncode, 0, listing.stderr)
                self.assertIn(says.replace("signature: ", ""), listing.stdout)

    def test_pkcs12_signs_too(self):
        p12 = os.path.join(self.dir, "signer.p12")
        # (openssl reads a second line for -passout when both name the same file)
        outpass = os.path.join(self.dir, "pass-out.txt")
        shutil.copy(self.passfile, outpass)
        subprocess.run(["openssl", "pkcs12", "-export", "-in", self.cert, "-inkey", self.key,
                        "-passin", "file:" + self.passfile, "-passout", "file:" + outpass,
                        "-out", p12], check=True, capture_output=True, timeout=120)
        out = os.path.join(self.dir, "p12.exe")
        result = harness.tarnpkg("sign", "--pkcs12", p12, "--pass", self.passfile, self.unsigned,
                                 "-o", out, check=False)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(osslsigncode_verify(out, self.cert).returncode, 0)
        # Without the password the key stays locked: one line, no output file.
        bad = os.path.join(self.dir, "nopass.exe")
        result = harness.tarnpkg("sign", "--pkcs12", p12, self.unsigned, "-o", bad, check=False)
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stderr.count("\n"), 1, result.stderr)
        self.assertFalse(os.path.exists(bad))

    def test_timestamped_signature_verifies_and_installs(self):
        tsa = TimeStampingAuthority(tempfile.mkdtemp(dir=self.dir))
        self.addCleanup(tsa.stop)
        out = os.path.join(self.dir, "stamped.exe")
        result = harness.tarnpkg("sign", "--cert", self.cert, "--key", self.key, "--pass",
                                 self.passfile, "--timestamp", tsa.url, self.unsigned, "-o", out,
                                 check=False)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(tsa.requests, 1)
        verify = subprocess.run(["osslsigncode", "verify", "-CAfile", self.cert, "-TSA-CAfile",
                                 tsa.cert, "-in", out], capture_output=True, text=True,
                                timeout=120)
        self.assertEqual(verify.returncode, 0, verify.stdout + verify.stderr)
        self.assertIn("Timestamp Server Signature verification: ok", verify.stdout)
        image = pefile.PE(out, fast_load=True)
        self.assertEqual(image.OPTIONAL_HEADER.CheckSum, image.generate_checksum())
        # An authority that does not answer: nothing is written.
        tsa.stop()
        failed = os.path.join(self.dir, "unstamped.exe")
        result = harness.tarnpkg("sign", "--cert", self.cert, "--key", self.key, "--pass",
                                 self.passfile, "--timestamp", tsa.url, self.unsigned, "-o",
                                 failed, check=False)
        self.assertEqual(result.returncode, 1, result.stdout)
        self.assertFalse(os.path.exists(failed))
        target = "tarn-stamped-" + uuid.uuid4().hex[:8]
        self.addCleanup(shutil.rmtree, os.path.join(WINE.prefix, "drive_c", target), True)
        result, box = WINE.run_with_box(out, timeout=300, cmdline=ip.command_line(
            WINE, out, "/S", "/D=C:\\" + target))
        self.assertEqual((result.returncode, box), (ip.INSTALLED, None), result)
        self.assertEqual(ip.installed(os.path.join(WINE.prefix, "drive_c", target)),
                         self.expected)

    def test_a_damaged_package_is_not_signed(self):
        damaged = bytearray(read(self.unsigned))
        damaged[-5] ^= 0x01  # inside the last file entry's stream or CRC
        path, out = os.path.join(self.dir, "damaged.exe"), os.path.join(self.dir, "no.exe")
        with open(path, "wb") as f:
            f.write(damaged)
        result = harness.tarnpkg("sign", "--cert", self.cert, "--key", self.key, "--pass",
                                 self.passfile, path, "-o", out, check=False)
        self.assertEqual(result.returncode, 1)
        self.assertIn("entry %d" % (2 + len(FILES)), result.stderr)
        self.assertEqual(result.stderr.count("\n"), 1, result.stderr)
        self.assertFalse(os.path.exists(out))
        self.assertEqual(os.listdir(self.dir).count("no.exe.tarnpkg-part"), 0)

    def test_signed_and_unsigned_install_the_same_files(self):
        self.assertEqual(self.sign.returncode, 0, self.sign.stderr)
        base = "tarn-signing-" + uuid.uuid4().hex[:8]
        root = os.path.join(WINE.prefix, "drive_c", base)
        self.addCleanup(shutil.rmtree, root, True)
        for package in (self.unsigned, self.signed):
            name = os.path.splitext(os.path.basename(package))[0]
            with self.subTest(package=name):
                result, _ = WINE.run_with_box(package, timeout=300, cmdline=ip.command_line(
                    WINE, package, "/S", "/D=C:\\%s\\%s" % (base, name)))
                self.assertFalse(result.timed_out, result)
                self.assertEqual(result.boxes, [])
                self.assertEqual(result.returncode, ip.INSTALLED, result)
                self.assertEqual(ip.installed(os.path.join(root, name)), self.expected)


if __name__ == "__main__":
    unittest.main()
