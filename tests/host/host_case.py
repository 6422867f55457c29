"""What the host suites share: the tools' paths, their fixtures and
conversion model (those of every suite, from pcx_support), one run of a
tool, and a test case on a fresh temporary directory with its file helpers
and report checks.

Each suite puts its own directory first on the module path and imports it
from there, whatever the working directory and the Python start-up options.
"""

import argparse
import errno
import fcntl
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir))
from pcx_support import add_tool_arguments, converted, pcx16, pcx256, tool_paths  # noqa: E402,F401

# Tool name -> absolute path of the executable, filled in by main().
TOOLS = {}

WIDE_PALETTE = bytes(range(256)) * 3                # needs narrowing
NARROW_PALETTE = bytes(x % 64 for x in range(768))  # already 0-63
# A report on standard error: "vcut: ro.pcx: Permission denied" (a reason
# may hold ": " itself: "2 GiB or larger: too large"), maybe with the
# system's own reason in parentheses, and for a second report what it means
# for the palette.
REPORT = re.compile(rb"(?P<tool>[a-z]+): (?P<name>.*?): (?P<text>[^\n(;]*[^\n(; ])(?: \((?P<reason>[^)\n]*)\))?"
                    rb"(?P<partly>; the palette may be partly converted)?\n")


def line(name, word=b" demoted."):
    """The completion line of a converted file: the name as given, the word."""
    return (name.encode() if isinstance(name, str) else name) + word + b"\n"


def narrowed(data):
    """A 256-colour file with its palette narrowed."""
    return converted("vcut", data)


def widened(data):
    """A 256-colour file with its palette widened."""
    return converted("vwiden", data)


def hold_lock(f, write=True):
    """Takes the lock a tool takes on its file, on the open file f: an open
    file description lock (F_OFD_SETLK) over the whole file, a write lock
    (f open for writing) or a read lock.  Held until f is closed."""
    fcntl.fcntl(f, fcntl.F_OFD_SETLK, struct.pack("hhqqi4x", fcntl.F_WRLCK if write else fcntl.F_RDLCK,
                                                   os.SEEK_SET, 0, 0, 0))


def run(tool, *args, cwd, stdin=subprocess.DEVNULL, timeout=20, **kw):
    return subprocess.run([TOOLS[tool], *args], cwd=cwd, stdin=stdin, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, timeout=timeout, **kw)


def mount_btrfs(case, size=64 << 20):
    """An empty btrfs, mounted for the test from a loop image (in memory
    where there is a tmpfs for it, so that filling it takes milliseconds):
    its mount point.  Skips the test where that cannot be had."""
    if os.geteuid() != 0:
        case.skipTest("needs root to mount a btrfs loop image")
    if shutil.which("mkfs.btrfs") is None:
        case.skipTest("mkfs.btrfs is not installed (Debian package btrfs-progs)")
    where = tempfile.mkdtemp(prefix="f", dir="/dev/shm" if os.path.isdir("/dev/shm") else case.dir)
    case.addCleanup(shutil.rmtree, where, True)
    image = os.path.join(where, "fs.img")
    with open(image, "wb") as f:
        f.truncate(size)
    mnt = os.path.join(where, "mnt")
    os.mkdir(mnt)
    made = subprocess.run(["mkfs.btrfs", "-q", "-m", "single", "-d", "single", image], capture_output=True)
    if made.returncode != 0:
        case.skipTest("cannot make a btrfs image here: %r" % made.stderr[-200:])
    mounted = subprocess.run(["mount", "-o", "loop", image, mnt], capture_output=True)
    if mounted.returncode != 0:
        case.skipTest("cannot mount a btrfs loop image here: %r" % mounted.stderr[-200:])
    case.addCleanup(subprocess.run, ["umount", mnt], capture_output=True)
    return mnt


def fill_file_system(mnt):
    """Writes files under mnt until a write after a sync finds no room
    either; False if it never filled."""
    def write_until_full(name, chunk):
        wrote = 0
        try:
            with open(os.path.join(mnt, name), "wb", buffering=0) as f:
                while True:
                    f.write(b"\x55" * chunk)
                    wrote += 1
        except OSError as e:
            if e.errno not in (errno.ENOSPC, errno.EDQUOT):
                raise
        return wrote
    write_until_full("fill", 1 << 16)
    for i in range(20):
        os.sync()
        if write_until_full("fill%d" % i, 4096) == 0:
            return True
    return False


class HostCase(unittest.TestCase):
    dir_prefix = "h"

    def setUp(self):
        # Directly under /tmp with a name of lower-case letters and digits,
        # so that its path upper-cased names it as a DOS path.
        self.dir = tempfile.mkdtemp(prefix=self.dir_prefix, suffix="x", dir="/tmp")
        self.addCleanup(shutil.rmtree, self.dir, True)

    def path(self, name):
        return os.path.join(self.dir, name)

    def put(self, name, data, where=None):
        path = os.path.join(where or self.dir, name)
        with open(path, "wb") as f:
            f.write(data)
        return path

    def read(self, name, where=None):
        with open(os.path.join(where or self.dir, name), "rb") as f:
            return f.read()

    def listing(self, where=None):
        return sorted(os.listdir(where or self.dir))

    def run_tool(self, tool, name, timeout=20, **kw):
        """The tool on one name in the test's directory."""
        return run(tool, name, cwd=self.dir, timeout=timeout, **kw)

    def assert_quiet(self, result):
        """A file that needs nothing: not a word, status 0."""
        self.assertEqual(result.stdout, b"")
        if result.stderr is not None:
            self.assertEqual(result.stderr, b"")
        self.assertEqual(result.returncode, 0)

    def assert_report(self, result, text):
        """One report on standard error, nothing on standard output, status 1;
        text is the message, or a tuple of the messages that may come."""
        self.assertEqual(result.stdout, b"")
        m = REPORT.fullmatch(result.stderr)
        self.assertIsNotNone(m, result.stderr)
        self.assertIn(m.group("text"), text if isinstance(text, tuple) else (text,))
        self.assertEqual(result.returncode, 1)
        return m


def main():
    """Reads the tools' paths from the command line, then runs the calling
    script's tests with the arguments left over."""
    parser = argparse.ArgumentParser()
    add_tool_arguments(parser)
    args, rest = parser.parse_known_args()
    TOOLS.update(tool_paths(args))
    unittest.main(module="__main__", argv=[sys.argv[0], *rest], verbosity=2)
