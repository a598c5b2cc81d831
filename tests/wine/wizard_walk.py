"""Walks an installer's pages with tools/walker.exe (steps as tools/walker.c describes them)
and reads its report; texts outside ASCII go to the walker as hex:, which a command line under
Wine would not carry."""
import installer_package as ip


def step(kind, *texts):
    """A walker step "kind=text[=text]" with each text hex-encoded when it is not ASCII."""
    return "=".join([kind] + [t if t.isascii() else "hex:" + t.encode().hex() for t in texts])


walk = ip.walk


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
