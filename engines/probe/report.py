"""Reads the probe engine's report file (format: engines/probe/README.md)."""
import re

_ESCAPE = re.compile(rb"\\x([0-9a-fA-F]{2})")


def _value(raw):
    """A quoted text becomes str (escapes decoded, bytes as latin-1); 0x.. and decimals int."""
    if len(raw) >= 2 and raw[:1] == b'"' and raw[-1:] == b'"':
        return _ESCAPE.sub(lambda m: bytes([int(m.group(1), 16)]), raw[1:-1]).decode("latin-1")
    text = raw.decode("latin-1")
    try:
        return int(text, 0)
    except ValueError:
        return text


class Report:
    """The report as an ordered list of (key, value) pairs. Indexing gives the last value of a
    key; all(key) gives every value in order (callbacks such as ftp.msg repeat)."""

    def __init__(self, data):
        self.pairs = []
        for line in data.split(b"\n"):
            if b"=" in line:
                key, raw = line.split(b"=", 1)
                self.pairs.append((key.decode("latin-1"), _value(raw)))
        self.last = dict(self.pairs)

    @classmethod
    def read(cls, path):
        with open(path, "rb") as f:
            return cls(f.read())

    def __getitem__(self, key):
        return self.last[key]

    def __contains__(self, key):
        return key in self.last

    def get(self, key, default=None):
        return self.last.get(key, default)

    def all(self, key):
        return [v for k, v in self.pairs if k == key]

    def keys(self):
        return [k for k, _ in self.pairs]

    def line(self, number, command):
        """The keys one script line reported, without its '<n>.<command>.' prefix."""
        prefix = "%d.%s." % (number, command)
        return {k[len(prefix):]: v for k, v in self.pairs if k.startswith(prefix)}


def rect(value):
    """'l,t,r,b' or 'w,h' as a tuple of ints."""
    return tuple(int(part) for part in value.split(","))
