#!/usr/bin/env python3
"""Include-direction check of the launcher's folders: a file of a layer includes only its own
layer and the layers below it. Prints one line per violation and exits 1 when there is any.

    check_layers.py LAUNCHER_DIR

The layers, lowest first; a folder may include itself and what its entry names:
    host/      the platform names (Win32's own, or the POSIX stand-ins)
    abi/       the shared state block, the engine interface, the command line
    inflate/   decoder, CRC-32, table arena, working buffers; hooks.h for what it takes
    package/   header reader, extractor, start-up sequence
    services/  StubFileWrite, temporary file, error box
    ui/        windows, painting, bitmap check, display text
    startup/   process entry, engine hand-off, end of run
"""
import os
import re
import sys

MAY_INCLUDE = {
    "host": set(),
    "abi": {"host"},
    "inflate": {"abi", "host"},
    "package": {"inflate", "abi", "host"},
    "services": {"package", "inflate", "abi", "host"},
    "ui": {"package", "inflate", "abi", "host"},
    "startup": {"services", "ui", "package", "inflate", "abi", "host"},
}

INCLUDE = re.compile(r'^\s*#\s*include\s+"launcher/([^/"]+)/([^"]+)"', re.M)


def violations(launcher_dir):
    found = []
    for root, _, files in os.walk(launcher_dir):
        for name in sorted(files):
            if not name.endswith((".h", ".cpp")):
                continue
            path = os.path.join(root, name)
            relative = os.path.relpath(path, launcher_dir).replace(os.sep, "/")
            layer = relative.split("/")[0]
            if layer not in MAY_INCLUDE:
                found.append(f"{relative}: folder {layer}/ is in no layer")
                continue
            text = open(path, encoding="utf-8", errors="replace").read()
            for included_layer, rest in INCLUDE.findall(text):
                target = f"{included_layer}/{rest}"
                if included_layer != layer and included_layer not in MAY_INCLUDE[layer]:
                    found.append(f"{relative}: includes launcher/{target}, "
                                 f"above {layer}/ (which may include "
                                 f"{', '.join(sorted(MAY_INCLUDE[layer])) or 'nothing else'})")
    return found


def main(launcher_dir):
    found = violations(launcher_dir)
    for line in found:
        print("FAIL " + line)
    print(f"{len(found)} include(s) against the layers" if found
          else "ok   every include points to the same layer or one below it")
    return 1 if found else 0


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit("usage: check_layers.py LAUNCHER_DIR")
    sys.exit(main(sys.argv[1]))
