"""The host reaches the file an argument names, and only it, for the whole
run: names swapped under a running tool, a restore after a failed
write-back, and a file another program resizes meanwhile; all of it again
without /proc (a mount namespace whose /proc is an empty tmpfs), where the
run's file is still reached through its one descriptor.

strace holds the run at a chosen system call while the test changes the
directory; `ulimit -f` makes the write-back fail, so that the run puts the
palette back.  The cases check files' bytes and the exit status; of the
output only that a failure is reported and no completion line shows.

Usage: test_one_file.py --vcut PATH --vwiden PATH --ecut PATH --ewidens PATH [unittest args]
"""

import os
import resource
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from host_case import TOOLS, WIDE_PALETTE, HostCase, main, narrowed, pcx256  # noqa: E402

# 256 image bytes: a file of 1,153 bytes with its palette at 385-1152, so a
# file-size limit of 1,024 cuts the write-back short.
IMAGE = 256
LIMIT = 1024
HOLD = 1000000  # microseconds strace holds the run
SWAP_AT = 0.5   # seconds after the start the test changes the directory

# The reports a held run may end with: the system's words for a write past
# the limit, a name that reaches nothing or another file, and the tools' own.
MESSAGES = (b"File too large", b"No such file or directory", b"Not a directory", b"Is a directory",
            b"Permission denied", b"resized by another program during the conversion",
            b"locked by another program", b"not a regular file", b"replaced by another file as it was opened")


class OneFile(HostCase):
    dir_prefix = "o"

    def setUp(self):
        super().setUp()
        self.strace = shutil.which("strace")
        if self.strace is None:
            self.skipTest("strace is not installed (Debian package strace)")
        self.outside = tempfile.mkdtemp(prefix="out", dir="/tmp")
        self.addCleanup(shutil.rmtree, self.outside, True)
        self.limited = False

    def command(self, argv):
        """How a run is started: as it is."""
        return argv

    def held_run(self, arg, hold, change, limit=None):
        """vcut on arg, held by strace at the system call `hold` (strace's
        injection, "call:delay_...:when=N"); change() runs SWAP_AT seconds after the start."""
        def child():
            if limit is not None:
                resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))
        self.limited = limit is not None
        proc = subprocess.Popen(self.command([self.strace, "-o", os.devnull, "-e", "inject=" + hold, TOOLS["vcut"],
                                              arg]),
                                cwd=self.dir, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, preexec_fn=child)
        time.sleep(SWAP_AT)
        change()
        out, err = proc.communicate(timeout=30)
        return proc.returncode, out + err

    def assert_failed(self, status, output):
        self.assertEqual(status, 1, output)
        self.assertNotIn(b"demoted", output)
        self.assertTrue(any(m in output for m in MESSAGES), output)

    def assert_first_whole(self, data, now, status, output):
        """The first file as it was (with a report) or fully converted; after
        a write-back the limit failed, as it was."""
        if now == data or self.limited:
            self.assertEqual(now, data)
            self.assert_failed(status, output)
        else:
            self.assertEqual(now, narrowed(data))

    def victim(self, where):
        """A file that is no PCX, with bytes the restore would put there."""
        bytes_ = bytes((i * 31 + 7) % 256 for i in range(4096))
        return self.put("victim.bin", bytes_, where), bytes_

    def trace(self, arg):
        """The system calls of a run of vcut on arg, one line each."""
        log = self.path("trace.log")
        subprocess.run(self.command([self.strace, "-f", "-o", log, TOOLS["vcut"], arg]), cwd=self.dir,
                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=30)
        with open(log) as f:
            lines = [line.split(None, 1)[1] if line[:1].isdigit() else line for line in f.read().splitlines()]
        os.unlink(log)
        return lines

    def hold_at(self, arg, test):
        """The strace injection that holds a run on arg right after the first
        system call whose line passes test(line, calls seen before)."""
        seen = {}
        for i, line in enumerate(self.trace(arg)):
            call = line.split("(", 1)[0]
            seen[call] = seen.get(call, 0) + 1
            if test(line, i):
                return "%s:delay_exit=%d:when=%d" % (call, HOLD, seen[call])
        self.fail("no system call to hold a run on %s at" % arg)

    def hold_after_first_read(self, arg):
        """Held once the run has opened the file and read from it."""
        data = self.read("x.pcx")
        lines = []

        def first_read(line, i):
            lines.append(line)
            return line.startswith("pread64(") and any(l.startswith("fcntl(") and "F_OFD_SETLK" in l for l in lines)
        injection = self.hold_at(arg, first_read)
        self.put("x.pcx", data)  # the traced run converted it
        return injection

    # The write-back is held (or the run, once it has read the file), then
    # cut short by the limit: the run puts the palette back.  The name
    # meanwhile names another file.
    def holds(self, arg):
        return ("pwrite64:delay_enter=%d:when=1" % HOLD, self.hold_after_first_read(arg))

    def test_a_file_renamed_away_and_another_put_under_its_name(self):
        data = pcx256(WIDE_PALETTE, IMAGE)
        for arg in ("x.pcx", "X.PCX", "./x.pcx"):
            self.put("x.pcx", data)
            for hold in self.holds(arg):
                with self.subTest(arg=arg, hold=hold):
                    self.put("x.pcx", data)
                    other, other_bytes = self.victim(self.dir)

                    def swap():
                        os.rename(self.path("x.pcx"), self.path("first.pcx"))
                        os.rename(other, self.path("x.pcx"))
                    status, output = self.held_run(arg, hold, swap, LIMIT)
                    self.assertEqual(self.read("x.pcx"), other_bytes)
                    self.assert_first_whole(data, self.read("first.pcx"), status, output)
                    self.assertEqual(self.listing(), ["first.pcx", "x.pcx"])
                    for name in self.listing():
                        os.unlink(self.path(name))

    def test_a_link_to_a_file_outside_put_under_its_name(self):
        data = pcx256(WIDE_PALETTE, IMAGE)
        self.put("x.pcx", data)
        for hold in self.holds("x.pcx"):
            with self.subTest(hold=hold):
                self.put("x.pcx", data)
                victim, victim_bytes = self.victim(self.outside)

                def swap():
                    os.rename(self.path("x.pcx"), self.path("first.pcx"))
                    os.symlink(victim, self.path("x.pcx"))
                status, output = self.held_run("x.pcx", hold, swap, LIMIT)
                with open(victim, "rb") as f:
                    self.assertEqual(f.read(), victim_bytes)
                self.assert_first_whole(data, self.read("first.pcx"), status, output)
                for name in self.listing():
                    os.unlink(self.path(name))

    def test_a_name_swapped_between_the_start_and_the_open(self):
        # Held once the start-up has first named the file: a PCX of someone
        # else's put under the name then is never converted.
        data = pcx256(WIDE_PALETTE, IMAGE)
        self.put("x.pcx", data)
        hold = self.hold_at("x.pcx", lambda line, i: not line.startswith("execve(") and '"x.pcx"' in line)
        self.put("x.pcx", data)
        for swapped_in in ("file", "link"):
            with self.subTest(swapped_in=swapped_in):
                self.put("x.pcx", data)
                theirs = self.put("theirs.pcx", data, self.outside)

                def swap():
                    os.rename(self.path("x.pcx"), self.path("first.pcx"))
                    if swapped_in == "link":
                        os.symlink(theirs, self.path("x.pcx"))
                    else:
                        os.rename(theirs, self.path("x.pcx"))
                status, output = self.held_run("x.pcx", hold, swap)
                if swapped_in == "link":
                    with open(theirs, "rb") as f:
                        self.assertEqual(f.read(), data)
                else:
                    self.assertEqual(self.read("x.pcx"), data)
                self.assert_first_whole(data, self.read("first.pcx"), status, output)
                for name in self.listing():
                    os.unlink(self.path(name))

    def test_a_link_the_user_names_is_followed_once(self):
        # The link is what the user named: its file is converted, whatever
        # the link is made to point at during the run.
        data = pcx256(WIDE_PALETTE, IMAGE)
        target = self.put("target.pcx", data, self.outside)
        other, other_bytes = self.victim(self.outside)
        os.symlink(target, self.path("x.pcx"))

        def repoint():
            os.unlink(self.path("x.pcx"))
            os.symlink(other, self.path("x.pcx"))
        status, output = self.held_run("x.pcx", "pwrite64:delay_enter=%d:when=1" % HOLD, repoint)
        self.assertEqual(status, 0, output)
        with open(target, "rb") as f:
            self.assertEqual(f.read(), narrowed(data))
        with open(other, "rb") as f:
            self.assertEqual(f.read(), other_bytes)

    def test_a_file_resized_by_a_writer_that_takes_no_lock(self):
        # Held after the run has read the file; another program shortens it
        # (into the palette, or before it) or lengthens it.  The write-back
        # writes nothing: the file keeps what that program left, with a
        # report and no completion line.
        data = pcx256(WIDE_PALETTE, IMAGE)
        self.put("x.pcx", data)
        hold = self.hold_after_first_read("x.pcx")
        for label, change in (("cut into the palette", lambda f: f.truncate(700)),
                              ("cut before the palette", lambda f: f.truncate(300)),
                              ("emptied", lambda f: f.truncate(0)),
                              ("lengthened", lambda f: (f.seek(0, 2), f.write(b"more")))):
            with self.subTest(change=label):
                self.put("x.pcx", data)
                expected = []

                def resize():
                    with open(self.path("x.pcx"), "r+b") as f:
                        change(f)
                    expected.append(self.read("x.pcx"))
                status, output = self.held_run("x.pcx", hold, resize)
                self.assert_failed(status, output)
                self.assertEqual(self.read("x.pcx"), expected[0])
                self.assertEqual(self.listing(), ["x.pcx"])


class OneFileWithoutProc(OneFile):
    """Every case of OneFile with /proc an empty tmpfs: nothing of the run
    needs it, the put-back after a failed write-back included."""

    dir_prefix = "p"
    HIDE = 'mount -t tmpfs none /proc && exec "$@"'

    def command(self, argv):
        return ["unshare", "-m", "sh", "-c", self.HIDE, "sh", *argv]

    def setUp(self):
        super().setUp()
        # The sanitizers' run-time reads its options from /proc.
        trial = subprocess.run(self.command(["sh", "-c", 'test ! -e /proc/self && exec "$0" --version', TOOLS["vcut"]]),
                               stdin=subprocess.DEVNULL, capture_output=True) if shutil.which("unshare") else None
        if trial is None or trial.returncode != 0:
            self.skipTest("cannot run a tool without /proc here (needs root, unshare from util-linux and a tool "
                          "that starts without /proc)")


if __name__ == "__main__":
    main()
