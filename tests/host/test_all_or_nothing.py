"""All or nothing at the write-back: a file-size limit that refuses the
write of the palette or cuts it short, a full file system, and a file
another program cuts or lengthens behind the tool's handle.

Every case ends the same way: the file exactly as it was (or as the other
program left it), one report `TOOL: FILE: MESSAGE` on standard error,
nothing on standard output, status 1, and no other file in the directory.

The other program's change comes at a fixed point of the run without a
tracer: fanotify makes each read of the file wait for the test's answer,
and the file is changed while the run's last read waits.  The palette of
that fixture spans a 64 KiB boundary, and with it a boundary of the host's
blocks, so that the last read comes after the first bytes of the new
palette are in the buffer.

The full file system and fanotify need root; without it those cases skip
and say so.  The file-size limit needs nothing.

Usage: test_all_or_nothing.py --vcut PATH --vwiden PATH --ecut PATH --ewidens PATH [unittest args]
"""

import ctypes
import errno
import os
import resource
import select
import signal
import struct
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from host_case import NARROW_PALETTE, TOOLS, WIDE_PALETTE, HostCase, fill_file_system, main, mount_btrfs  # noqa: E402
from host_case import pcx16, pcx256, run  # noqa: E402

# The four tools' fixtures: (file, where its palette is).  The 256-colour
# file has 1,153 bytes with the palette at 385-1152, the 16-colour one 160
# with the palette at 16-63.  Their first palette byte is 0 in both
# directions, so the write-back starts at the second.
FIXTURES = {
    "vcut": (pcx256(WIDE_PALETTE, 256), (385, 1153)),
    "vwiden": (pcx256(NARROW_PALETTE, 256), (385, 1153)),
    "ecut": (pcx16(bytes(range(100, 148)), 32), (16, 64)),
    "ewidens": (pcx16(NARROW_PALETTE[:48], 32), (16, 64)),
}

# The reports' reasons: the system's words for a write past the file-size
# limit (EFBIG) and for a full file system (ENOSPC), the tools' own for a
# file another program resized.
TOO_LARGE = "File too large"
NO_SPACE = "No space left on device"
CHANGED = "resized by another program during the conversion"


class Case(HostCase):
    dir_prefix = "a"

    def assert_untouched(self, result, tool, where, expected, message):
        """One report of message, no completion line, status 1, and the file
        at where holding exactly expected."""
        self.assertEqual(os.stat(where).st_size, len(expected), "the file's length changed")
        with open(where, "rb") as f:
            now = f.read()
        changed = [i for i in range(len(expected)) if now[i] != expected[i]]
        self.assertEqual(changed, [], "bytes changed at %s" % changed[:8])
        self.assertEqual(result.stdout, b"", "a completion line for a change that did not happen")
        self.assertEqual(result.stderr.decode(errors="replace"), "%s: pic.pcx: %s\n" % (tool, message))
        self.assertEqual(result.returncode, 1)


class FileSizeLimit(Case):
    """ulimit -f below the end of the file: a write at or past the limit
    fails with EFBIG (SIGXFSZ ignored), one that crosses it moves the bytes
    up to the limit.  The tool puts back what the cut write moved."""

    def test_the_write_back_refused_or_cut_short(self):
        for tool, (data, (start, end)) in FIXTURES.items():
            for label, limit in (("below the palette", start - 8), ("inside the palette", (start + end) // 2)):
                with self.subTest(tool=tool, limit=label):
                    path = self.put("PIC.PCX", data)

                    def limited():
                        resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))
                        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
                    result = self.run_tool(tool, "pic.pcx", preexec_fn=limited)
                    self.assert_untouched(result, tool, path, data, TOO_LARGE)
                    self.assertEqual(self.listing(), ["PIC.PCX"])


class Times(Case):
    """A run that converts nothing leaves the file's times as they were:
    one that ends quietly or is a dry run never writes it, and one whose
    write-back fails puts the modification and the access time back with
    the palette.  Times in whole microseconds, which every host keeps."""

    MTIME = 1_500_000_000_123_456_000
    ATIME = 1_600_000_000_654_321_000

    def test_the_times_of_a_run_that_converts_nothing(self):
        def limit(at):
            def child():
                resource.setrlimit(resource.RLIMIT_FSIZE, (at, at))
                signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
            return child
        data, (start, end) = FIXTURES["vcut"]
        ecut_data, (ecut_start, ecut_end) = FIXTURES["ecut"]
        # (tool, options, file, a file-size limit, what the run wrote)
        rows = (
            ("vcut", (), FIXTURES["vwiden"][0], None, "nothing: in range"),
            ("vcut", ("-n",), data, None, "nothing: a dry run"),
            ("vcut", (), b"not a picture" * 100, None, "nothing: no PCX"),
            ("vcut", (), data, start - 8, "nothing: refused below the palette"),
            ("vcut", (), data, (start + end) // 2, "part of the palette, put back"),
            ("ecut", (), ecut_data, (ecut_start + ecut_end) // 2, "part of the palette, put back"),
        )
        for tool, options, fixture, at, what in rows:
            with self.subTest(tool=tool, options=options, wrote=what, limit=at):
                path = self.put("PIC.PCX", fixture)
                os.utime(path, ns=(self.ATIME, self.MTIME))
                result = run(tool, *options, "pic.pcx", cwd=self.dir,
                             preexec_fn=limit(at) if at is not None else None)
                after = os.stat(path)
                self.assertEqual(self.read("PIC.PCX"), fixture)
                self.assertEqual(after.st_size, len(fixture))
                self.assertEqual(after.st_mtime_ns, self.MTIME)
                if what.startswith("part"):
                    self.assertEqual(result.stderr, ("%s: pic.pcx: %s\n" % (tool, TOO_LARGE)).encode())
                    # The put-back's reads come before the times go back.
                    self.assertEqual(after.st_atime_ns, self.ATIME)
                self.assertEqual(self.listing(), ["PIC.PCX"])


class FullFileSystem(Case):
    """A full btrfs, which writes a changed block anew (copy on write): the
    write-back in place finds no room (ENOSPC)."""

    def setUp(self):
        super().setUp()
        self.mnt = mount_btrfs(self)

    def fill(self):
        if not fill_file_system(self.mnt):
            self.fail("the btrfs image never filled")

    def test_the_write_back_finds_no_room(self):
        for tool, (data, _) in FIXTURES.items():
            with self.subTest(tool=tool):
                for name in os.listdir(self.mnt):
                    os.unlink(os.path.join(self.mnt, name))
                path = os.path.join(self.mnt, "PIC.PCX")
                with open(path, "wb") as f:
                    f.write(data)
                spare = os.path.join(self.mnt, "spare")
                with open(spare, "wb") as f:
                    f.write(bytes(4096))
                os.sync()
                self.fill()
                # An overwrite in place of another file finds no room either.
                fd = os.open(spare, os.O_WRONLY)
                try:
                    with self.assertRaises(OSError, msg="the full btrfs still took an overwrite") as raised:
                        os.pwrite(fd, b"\x01", 0)
                    self.assertEqual(raised.exception.errno, errno.ENOSPC)
                finally:
                    os.close(fd)
                names = self.listing(self.mnt)
                result = subprocess.run([TOOLS[tool], "pic.pcx"], cwd=self.mnt, stdin=subprocess.DEVNULL,
                                        capture_output=True, timeout=20)
                self.assert_untouched(result, tool, path, data, NO_SPACE)
                self.assertEqual(self.listing(self.mnt), names)


class ReadGate:
    """fanotify permission events on one file: every read of it waits until
    the test answers.  The test must not read the file itself while the
    gate is open (it would wait for its own answer)."""

    FAN_CLOEXEC = 0x1
    FAN_CLASS_CONTENT = 0x4
    FAN_MARK_ADD = 0x1
    FAN_ACCESS_PERM = 0x20000
    FAN_ALLOW = 0x1
    METADATA_VERSION = 3
    # struct fanotify_event_metadata: event_len, vers, reserved,
    # metadata_len, mask, fd, pid.
    EVENT = struct.Struct("=IBBHQii")

    libc = ctypes.CDLL(None, use_errno=True)
    libc.fanotify_init.argtypes = [ctypes.c_uint, ctypes.c_uint]
    libc.fanotify_mark.argtypes = [ctypes.c_int, ctypes.c_uint, ctypes.c_uint64, ctypes.c_int, ctypes.c_char_p]

    def __init__(self, path):
        self.fd = self.libc.fanotify_init(self.FAN_CLOEXEC | self.FAN_CLASS_CONTENT, os.O_RDONLY | os.O_CLOEXEC)
        if self.fd < 0:
            raise OSError(ctypes.get_errno(), "fanotify_init")
        if self.libc.fanotify_mark(self.fd, self.FAN_MARK_ADD, self.FAN_ACCESS_PERM, -100, path.encode()) != 0:
            e = ctypes.get_errno()
            os.close(self.fd)
            raise OSError(e, "fanotify_mark")

    def close(self):
        # Closing lets every waiting read go on.
        os.close(self.fd)

    def run(self, argv, cwd, at_read=lambda n: None, timeout=20):
        """Runs argv, answering each read of the file; at_read(n) runs while
        the run's n-th read (from 1) waits.  Returns the finished process's
        (status, stdout, stderr) and the number of reads."""
        proc = subprocess.Popen(argv, cwd=cwd, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE)
        reads = 0
        try:
            exited = os.pidfd_open(proc.pid)
            try:
                while True:
                    ready, _, _ = select.select([self.fd, exited], [], [], timeout)
                    if not ready:
                        raise TimeoutError("the run neither read nor ended for %d s" % timeout)
                    if self.fd not in ready:
                        break
                    events = os.read(self.fd, 4096)
                    for at in range(0, len(events), self.EVENT.size):
                        _, version, _, _, mask, fd, pid = self.EVENT.unpack_from(events, at)
                        assert version == self.METADATA_VERSION and mask & self.FAN_ACCESS_PERM, (version, mask)
                        try:
                            if pid == proc.pid:
                                reads += 1
                                at_read(reads)
                        finally:
                            os.write(self.fd, struct.pack("=iI", fd, self.FAN_ALLOW))
                            os.close(fd)
            finally:
                os.close(exited)
            out, err = proc.communicate(timeout=timeout)
        except BaseException:
            proc.kill()
            proc.communicate()
            raise
        return subprocess.CompletedProcess(argv, proc.returncode, out, err), reads


class ChangedBehindTheHandle(Case):
    """Another program, which takes no lock, cuts or lengthens the file
    through a descriptor of its own after the tool has read the file and
    before its write-back.  The write-back then writes nothing: a write at
    the old offsets would grow a cut file again or put a palette where the
    file has none."""

    # 65,023 image bytes: a file of 65,920 bytes with its palette at
    # 65152-65919, across the 64 KiB boundary.
    IMAGE = 65023
    PALETTES = {"vcut": WIDE_PALETTE, "vwiden": NARROW_PALETTE}
    CHANGES = (
        ("cut into the palette", lambda f: f.truncate(65800)),
        ("cut before the palette", lambda f: f.truncate(4000)),
        ("emptied", lambda f: f.truncate(0)),
        ("lengthened", lambda f: (f.seek(0, os.SEEK_END), f.write(b"more"))),
    )

    def setUp(self):
        super().setUp()
        if os.geteuid() != 0:
            self.skipTest("needs root for fanotify's permission events (CAP_SYS_ADMIN)")
        self.file = self.path("PIC.PCX")
        self.put("PIC.PCX", b"")
        try:
            ReadGate(self.file).close()
        except OSError as e:
            self.skipTest("fanotify's permission events are not available here: %s" % e)

    def gated(self, tool, at_read=lambda n: None):
        gate = ReadGate(self.file)
        try:
            return gate.run([TOOLS[tool], "pic.pcx"], self.dir, at_read)
        finally:
            gate.close()

    def test_a_file_changed_at_the_last_read(self):
        for tool, palette in self.PALETTES.items():
            data = pcx256(palette, self.IMAGE)
            # A run left alone shows how many reads it makes; the last of
            # them fills the buffer's second block, after the first part
            # of the new palette is in the buffer.
            self.put("PIC.PCX", data)
            result, reads = self.gated(tool)
            self.assertEqual(result.returncode, 0, result.stderr)
            self.assertGreaterEqual(reads, 2, "the run read the file once: nothing reads after the first change")
            for label, change in self.CHANGES:
                with self.subTest(tool=tool, change=label):
                    self.put("PIC.PCX", data)
                    left = []

                    def change_at_last(n):
                        if n == reads:
                            with open(self.file, "r+b") as f:
                                change(f)
                            left.append(os.stat(self.file).st_size)
                    result, _ = self.gated(tool, change_at_last)
                    self.assertEqual(len(left), 1, "the run did not read the file %d times" % reads)
                    expected = (data + b"more") if label == "lengthened" else data[:left[0]]
                    self.assert_untouched(result, tool, self.file, expected, CHANGED)
                    self.assertEqual(self.listing(), ["PIC.PCX"])


if __name__ == "__main__":
    main()
