"""Walks an installer's pages with tools/walker.exe (steps as tools/walker.c describes them)
and reads its report; texts outside ASCII go to the walker as hex:, which a command line under
Wine would not carry."""
import json
import os
import uuid

import harness
import installer_package as ip

WALKER = os.path.join(harness.TOOLS_DIR, "walker.exe")


def step(kind, *texts):
    """A walker step "kind=text[=text]" with each text hex-encoded when it is not ASCII."""
    return "=".join([kind] + [t if t.isascii() else "hex:" + t.encode().hex() for t in texts])


def walk(wine, package, *steps):
    """Runs package under walker.exe with the steps; returns its report, each page step's
    controls without the list's closing null."""
    report = os.path.join(wine.prefix, "drive_c", f"walk-{uuid.uuid4().hex}.json")
    cmdline = ip.command_line(wine, package)
    wine.run(WALKER, ["--out", wine.winpath(report), "--timeout", "90000",
                      "--cmd", cmdline.encode("latin-1").hex(), *steps], timeout=300)
    with open(report, encoding="utf-8") as f:
        data = json.load(f)
    os.unlink(report)
    for page in data["steps"]:
        page["controls"] = [c for c in page.get("controls", []) if c]
    return data


def shown(page):
    """The visible controls of a page step, in tab order."""
    return [c for c in page["controls"] if c["visible"]]


def by_text(page):
    """{text: control} of the visible controls of a page step."""
    return {c["text"]: c for c in shown(page)}


def assert_inside(test, page):
    """Every visible control of the page lies inside the dialog's client area."""
    width, height = page["client"]
    for c in shown(page):
        left, top, right, bottom = c["rect"]
        test.assertTrue(0 <= left < right <= width and 0 <= top < bottom <= height, c)
