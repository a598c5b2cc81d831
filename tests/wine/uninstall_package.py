"""Uninstallers for the tests: uninstaller packages written around any uninstall list (the
launcher image, overlay header and bitmap of an installer package that tarnpkg builds from an
empty folder, the list as its script entry, the installer engine behind it), so that a test can
hand the engine lists it would never write, or one for an installation the test lays out
itself; the list an uninstaller carries; what an uninstall run leaves in the temporary folder;
the uninstaller's exit codes. Lists are tarn_format.UninstallList."""
import os
import subprocess
import tempfile
import time

import harness
import installer_package as ip
import tarn_format as tf

# The uninstaller's exit codes: all removed; something stayed (a file in use, a key the
# registry keeps) or nothing was removed (no copy); the user closed the window during the
# removal; the user answered No; the list is damaged (nothing removed).
REMOVED, STAYED, CLOSED, DECLINED, DAMAGED = 0, 2, 3, 4, ip.DAMAGED

# The installation lay_out writes: its product and its registration key (in HKCU unless the
# test names another).
PRODUCT = "Tarn Uninstall Test"
APP_ID = "TarnUninstallTest"
KEY = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + APP_ID
PENDING = "HKLM\\System\\CurrentControlSet\\Control\\Session Manager"


def uninstall_list(product, app_id, location, records, flags=0):
    """The bytes of an uninstall list: records [(tf.UNINSTALL_* kind, path)], paths as Windows
    text (str, written as UTF-8) or bytes."""
    return tf.UninstallList(product, app_id, location, records, flags=flags).pack()


def build(tarnpkg, out, data, title=PRODUCT, level=9):
    """Writes the uninstaller package `out` whose script entry is the bytes `data`, compressed
    at zlib `level` (0: stored blocks, as the installing engine writes them and reads them
    back from an earlier uninstaller)."""
    with tempfile.TemporaryDirectory(prefix="tarn-uninstall-base-") as d:
        os.mkdir(os.path.join(d, "empty"))
        base = ip.build(tarnpkg, os.path.join(d, "empty"), os.path.join(d, "base.exe"),
                        "--title", title)
        return ip.with_script(base, out, lambda _: data, level)


def read(exe):
    """The uninstall list of the uninstaller `exe` (a tarn_format.UninstallList)."""
    with open(exe, "rb") as f:
        return tf.UninstallList.unpack(tf.launcher_entry_data(f.read(), "script"))


def menu_link(wine, folder):
    """POSIX path of the shortcut that lay_out makes for `folder`: <folder>.lnk in the
    product's folder of the user's Start menu, where the uninstaller may remove shortcuts."""
    return os.path.join(wine.prefix, "drive_c", "users", harness._user_name(), "AppData",
                        "Roaming", "Microsoft", "Windows", "Start Menu", "Programs", PRODUCT,
                        folder + ".lnk")


def lay_out(wine, folder, files, key=None, extra=(), flags=0):
    """Writes files ({relative path: bytes}) below C:\\folder as an installation would, with
    a shortcut (menu_link), the registration key `key` when given (its last part is the app
    id; its InstallLocation names the folder), and the uninstaller for it, whose list ends with
    the records `extra` and whose flags are `flags`; returns (POSIX root, uninstall.exe)."""
    root = os.path.join(wine.prefix, "drive_c", folder)
    ip.write_tree(root, files)
    location = "C:\\" + folder
    records = [(tf.UNINSTALL_DIRECTORY, location)]
    dirs = sorted({os.path.dirname(p) for p in files if os.path.dirname(p)}, key=len)
    records += [(tf.UNINSTALL_DIRECTORY, location + "\\" + d.replace("/", "\\")) for d in dirs]
    records += [(tf.UNINSTALL_FILE, location + "\\" + p.replace("/", "\\"))
                for p in sorted(files)]
    link = menu_link(wine, folder)
    ip.write_tree(os.path.dirname(link), {os.path.basename(link): b"L\0\0\0"})
    menu = "C:\\users\\%s\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs\\%s" % (
        harness._user_name(), PRODUCT)
    records += [(tf.UNINSTALL_DIRECTORY, menu),
                (tf.UNINSTALL_SHORTCUT, "%s\\%s.lnk" % (menu, folder))]
    app_id = APP_ID
    if key:
        for name, value in (("DisplayName", PRODUCT), ("InstallLocation", location)):
            subprocess.run(["wine", "reg", "add", key, "/v", name, "/d", value, "/f"],
                           env=wine.env(), check=True, capture_output=True, timeout=120)
        records.append((tf.UNINSTALL_KEY, key))
        app_id = key.rsplit("\\", 1)[1]
    uninstaller = os.path.join(root, "uninstall.exe")
    build(harness.TARNPKG, uninstaller,
          uninstall_list(PRODUCT, app_id, location, records + list(extra), flags))
    return root, uninstaller


def gone(path, timeout=60):
    """True once `path` no longer exists, waiting up to `timeout` seconds: the uninstaller's
    original ends as soon as its copy reports, and the copy removes the directories after."""
    deadline = time.time() + timeout
    while os.path.exists(path) and time.time() < deadline:
        time.sleep(0.2)
    return not os.path.exists(path)


def left_in_temp(wine, before, timeout=60):
    """The files new in the temporary folder once the copy has ended (its engine file, KRX*,
    is the last thing it deletes), and the value of PendingFileRenameOperations."""
    temp = wine.temp_dir()
    deadline = time.time() + timeout
    while True:
        new = set(os.listdir(temp)) - before
        if not any(n.upper().startswith("KRX") for n in new) or time.time() > deadline:
            break
        time.sleep(0.2)
    query = subprocess.run(["wine", "reg", "query", PENDING, "/v", "PendingFileRenameOperations"],
                           env=wine.env(), capture_output=True, timeout=120)
    return new, query.stdout.decode("latin-1")
