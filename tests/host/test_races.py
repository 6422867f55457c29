"""The host tools under a hostile or unlucky user: nothing lost, nothing stray,
and no completion line for a change that did not happen.

The race loops are in one class, RACES, with their counts in RACE_COUNTS; the
other cases (umask, file-size limit, a full file system, FIFO and socket,
sparse files of 2 GiB and more) each run a few times.

Usage: test_races.py --vcut PATH --vwiden PATH --ecut PATH --ewidens PATH [unittest args]
"""

import os
import random
import resource
import shutil
import signal
import socket
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from host_case import NARROW_PALETTE, REPORT, TOOLS, WIDE_PALETTE, HostCase, line  # noqa: E402
from host_case import fill_file_system, main, mount_btrfs, narrowed, pcx16, widened  # noqa: E402
from host_case import pcx256 as pcx256_image  # noqa: E402

# How often each race is run: enough that the faults these loops were
# written against showed many times (the probe deleted a new foreign file in
# about 1 run in 17, a signal left a stray file in about 1 in 20).
RACE_COUNTS = {
    "producer": 1000,           # another program creates and writes the name
    "signals": 1000,            # INT, TERM, HUP or KILL on a run on an absent name
    "concurrent_rounds": 200,   # 8 runs at once on one absent name
    "concurrent_runs": 8,
    "deleted": 500,             # the file deleted by another program during the run
}


def pcx256(palette, image=256):
    """The 256-colour file of these cases: 256 image bytes, so the palette
    is at 385-1152 of 1,153 bytes."""
    return pcx256_image(palette, image)


class Case(HostCase):
    dir_prefix = "r"


class Races(Case):
    """Every race loop, with its count from RACE_COUNTS."""

    def test_a_producer_racing_the_probe_keeps_its_file(self):
        # Another program creates the name and writes it just as vcut asks
        # whether it exists: its file is never deleted or cut; vcut either
        # left it alone or converted it.
        data = pcx256(WIDE_PALETTE)
        rng = random.Random(1)
        for i in range(RACE_COUNTS["producer"]):
            proc = subprocess.Popen([TOOLS["vcut"], "x.pcx"], cwd=self.dir, stdin=subprocess.DEVNULL,
                                    stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            time.sleep(rng.random() * 0.002)
            fd = os.open(self.path("X.PCX"), os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
            os.write(fd, data)
            os.close(fd)
            out, err = proc.communicate(timeout=20)
            self.assertIn(err, (b"", b"vcut: x.pcx: No such file or directory\n"), i)   # not there yet when probed
            self.assertEqual(self.listing(), ["X.PCX"], i)
            after = self.read("X.PCX")
            self.assertIn(after, (data, narrowed(data)), "run %d: the producer's file was changed" % i)
            if out:
                self.assertEqual(out, line("x.pcx"), i)
                self.assertEqual(after, narrowed(data), i)
            os.unlink(self.path("X.PCX"))

    def test_signals_on_an_absent_name_leave_nothing(self):
        rng = random.Random(2)
        signals = [signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGKILL]
        for i in range(RACE_COUNTS["signals"]):
            proc = subprocess.Popen([TOOLS["vcut"], "absent.pcx"], cwd=self.dir, stdin=subprocess.DEVNULL,
                                    stdout=subprocess.DEVNULL)
            time.sleep(rng.random() * 0.0015)
            proc.send_signal(signals[i % len(signals)])
            proc.wait(timeout=20)
            self.assertEqual(self.listing(), [], "run %d, %s" % (i, signals[i % len(signals)].name))

    def test_runs_at_once_on_one_absent_name_leave_nothing(self):
        n = RACE_COUNTS["concurrent_runs"]
        for round_ in range(RACE_COUNTS["concurrent_rounds"]):
            procs = [subprocess.Popen([TOOLS["vcut"], "missing.pcx"], cwd=self.dir, stdin=subprocess.DEVNULL,
                                      stdout=subprocess.PIPE, stderr=subprocess.PIPE) for _ in range(n)]
            for p in procs:
                out, err = p.communicate(timeout=20)
                self.assertEqual((out, err, p.returncode), (b"", b"vcut: missing.pcx: No such file or directory\n", 1), round_)
            self.assertEqual(self.listing(), [], round_)

    def test_a_file_deleted_during_the_run_is_not_made_again(self):
        data = pcx256(WIDE_PALETTE)
        rng = random.Random(3)
        for i in range(RACE_COUNTS["deleted"]):
            self.put("PIC.PCX", data)
            proc = subprocess.Popen([TOOLS["vcut"], "pic.pcx"], cwd=self.dir, stdin=subprocess.DEVNULL,
                                    stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            time.sleep(rng.random() * 0.002)
            os.unlink(self.path("PIC.PCX"))
            out, err = proc.communicate(timeout=20)
            # Converted before the deletion, or the name found gone.
            self.assertIn((out, err, proc.returncode),
                          ((line("pic.pcx"), b"", 0), (b"", b"vcut: pic.pcx: No such file or directory\n", 1)), i)
            self.assertEqual(self.listing(), [], "run %d: the deleted file came back" % i)


class DeletedAfterTheProbe(Case):
    def test_a_file_deleted_between_the_probe_and_the_open(self):
        # strace holds the run for a second after the probe has read the
        # directory (its first listing of it) and found the file; the file
        # is deleted meanwhile.  The run must not make it again.
        strace = shutil.which("strace")
        if strace is None:
            self.skipTest("strace is not installed (Debian package strace)")
        for tool in ("vcut", "ecut"):
            with self.subTest(tool=tool):
                self.put("PIC.PCX", pcx256(WIDE_PALETTE) if tool == "vcut" else pcx16(bytes(range(100, 148))))
                proc = subprocess.Popen([strace, "-o", os.devnull, "-P", self.dir, "-e", "trace=getdents64",
                                         "-e", "inject=getdents64:delay_exit=1000000:when=1", TOOLS[tool],
                                         "pic.pcx"],
                                        cwd=self.dir, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE)
                time.sleep(0.5)
                os.unlink(self.path("PIC.PCX"))
                out, err = proc.communicate(timeout=30)
                self.assertEqual((out, err, proc.returncode), (b"", ("%s: pic.pcx: No such file or directory\n" % tool).encode(), 1))
                self.assertEqual(self.listing(), [])


class Umask(Case):
    def test_restrictive_umask(self):
        data = pcx256(WIDE_PALETTE)
        for mask in (0o222, 0o277):
            with self.subTest(umask=oct(mask)):
                result = self.run_tool("vcut", "absent.pcx", umask=mask)
                self.assert_report(result, b"No such file or directory")
                self.assertEqual(self.listing(), [])
                # An existing file is converted as under any umask.
                self.put("PIC.PCX", data)
                result = self.run_tool("vcut", "pic.pcx", umask=mask)
                self.assertEqual(result.stdout, line("pic.pcx"))
                self.assertEqual(self.read("PIC.PCX"), narrowed(data))
                os.unlink(self.path("PIC.PCX"))


class FileSizeLimit(Case):
    """ulimit -f: a write past the limit fails (EFBIG, or SIGXFSZ when the
    signal is not ignored).  The tool must not die of it: the report is
    "File too large" alone and the file as it was, or the file is converted and
    the completion line follows."""

    def run_limited(self, tool, name, limit, xfsz):
        def limit_child():
            resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))
            signal.signal(signal.SIGXFSZ, xfsz)
        return self.run_tool(tool, name, preexec_fn=limit_child)

    def test_limits_below_inside_and_above_the_palette(self):
        data = pcx256(WIDE_PALETTE)  # 1,153 bytes: the palette is at 385-1152
        for xfsz in (signal.SIG_DFL, signal.SIG_IGN):
            for limit, fits in ((512, False), (1024, False), (1152, False), (1153, True), (4096, True)):
                with self.subTest(limit=limit, sigxfsz="default" if xfsz == signal.SIG_DFL else "ignored"):
                    self.put("A.PCX", data)
                    result = self.run_limited("vcut", "a.pcx", limit, xfsz)
                    if fits:
                        self.assertEqual((result.stdout, result.returncode), (line("a.pcx"), 0))
                        self.assertEqual(self.read("A.PCX"), narrowed(data))
                    else:
                        self.assert_report(result, b"File too large")
                        self.assertEqual(self.read("A.PCX"), data)
                    # Run again without the limit: converted exactly once.
                    again = self.run_tool("vcut", "a.pcx")
                    self.assertEqual(self.read("A.PCX"), narrowed(data))
                    self.assertEqual(again.stdout, b"" if fits else line("a.pcx"))

    def test_a_cut_write_back_whose_restore_fails_says_so(self):
        # The limit cuts the write-back after 639 of the 768 bytes, those at
        # offsets 385-1023.  The put-back writes them back sector by sector,
        # the largest piece first: strace fails the write-back of offsets
        # 512-1023, refused for lack of room or with an I/O error (a critical
        # error, which the put-back answers by dropping that sector), and the
        # put-back goes on with 385-511.  Only the failed sector is left
        # converted, and two reports say so.
        strace = shutil.which("strace")
        if strace is None:
            self.skipTest("strace is not installed (Debian package strace)")
        data = pcx256(WIDE_PALETTE)
        self.assertEqual(len(data), 1153)
        for error, text in (("ENOSPC", b"No space left on device"), ("EIO", b"Input/output error")):
            with self.subTest(error):
                self.put("A.PCX", data)
                result = subprocess.run([strace, "-o", os.devnull, "-e", "trace=pwrite64",
                                         "-e", "inject=pwrite64:error=%s:when=3" % error, TOOLS["vcut"], "a.pcx"],
                                        cwd=self.dir, stdin=subprocess.DEVNULL, capture_output=True, timeout=20,
                                        preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_FSIZE, (1024, 1024)))
                self.assertEqual(result.stdout, b"")
                reports = list(REPORT.finditer(result.stderr))
                self.assertEqual(b"".join(m.group(0) for m in reports), result.stderr, "nothing but reports")
                self.assertEqual([(m.group("text"), m.group("partly")) for m in reports],
                                 [(b"File too large", None), (text, b"; the palette may be partly converted")],
                                 result.stderr)
                self.assertEqual(result.returncode, 1)
                now = self.read("A.PCX")
                self.assertEqual(now[:512], data[:512])
                self.assertEqual(now[512:1024], narrowed(data)[512:1024])
                self.assertEqual(now[1024:], data[1024:])

    def test_a_header_palette_past_the_limit(self):
        data = pcx16(bytes(range(100, 148)))
        self.put("E.PCX", data)
        result = self.run_limited("ecut", "e.pcx", 40, signal.SIG_DFL)
        self.assert_report(result, b"File too large")
        self.assertEqual(self.read("E.PCX"), data)


class FullFileSystem(Case):
    """A full copy-on-write file system: the in-place write of the palette
    needs new blocks, and the write-back is refused."""

    def setUp(self):
        super().setUp()
        self.mnt = mount_btrfs(self)

    def fill(self):
        fill_file_system(self.mnt)

    def test_the_write_back_refused_for_lack_of_room(self):
        for tool, data, after in (("vcut", pcx256(WIDE_PALETTE), narrowed),
                                  ("vwiden", pcx256(NARROW_PALETTE), widened)):
            with self.subTest(tool=tool):
                for name in os.listdir(self.mnt):
                    os.unlink(os.path.join(self.mnt, name))
                with open(os.path.join(self.mnt, "PIC.PCX"), "wb") as f:
                    f.write(data)
                os.sync()
                self.fill()
                result = subprocess.run([TOOLS[tool], "pic.pcx"], cwd=self.mnt, stdin=subprocess.DEVNULL,
                                        capture_output=True, timeout=20)
                with open(os.path.join(self.mnt, "PIC.PCX"), "rb") as f:
                    now = f.read()
                if result.returncode == 0:
                    # The file system found room after all.
                    self.assertEqual(now, after(data))
                    continue
                self.assert_report(result, b"No space left on device")
                self.assertEqual(now, data)
                os.unlink(os.path.join(self.mnt, "fill"))
                os.sync()
                again = subprocess.run([TOOLS[tool], "pic.pcx"], cwd=self.mnt, stdin=subprocess.DEVNULL,
                                       stdout=subprocess.PIPE, timeout=20)
                self.assertEqual(again.returncode, 0, again.stdout)
                with open(os.path.join(self.mnt, "PIC.PCX"), "rb") as f:
                    self.assertEqual(f.read(), after(data))


class NotADiskFile(Case):
    def test_fifo_and_socket_never_hang(self):
        os.mkfifo(self.path("P.PCX"))
        sock = socket.socket(socket.AF_UNIX)
        sock.bind(self.path("S.PCX"))
        self.addCleanup(sock.close)
        for name in ("p.pcx", "s.pcx"):
            for tool in ("vcut", "vwiden", "ecut", "ewidens"):
                with self.subTest(name=name, tool=tool):
                    result = self.run_tool(tool, name, timeout=10)
                    self.assert_report(result, b"not a regular file")
        self.assertEqual(self.listing(), ["P.PCX", "S.PCX"])

    def test_a_fifo_with_a_writer_waiting(self):
        os.mkfifo(self.path("P.PCX"))
        writer = subprocess.Popen(["sh", "-c", "cat > P.PCX"], cwd=self.dir, stdin=subprocess.PIPE)
        try:
            result = self.run_tool("ecut", "p.pcx", timeout=10)
            self.assert_report(result, b"not a regular file")
        finally:
            writer.stdin.close()
            writer.kill()
            writer.wait()


class LargeFiles(Case):
    """Positions are 32-bit signed: a 256-colour file of 2 GiB or more has a
    length no position can take and ends with "2 GiB or larger: too large";
    past 4 GiB the length is refused the same way, never wrapped."""

    def sparse256(self, name, length, palette):
        with open(self.path(name), "wb") as f:
            f.write(pcx256(b"", image=0)[:128])
            f.seek(length - 769)
            f.write(b"\x0c" + palette)

    def tail_of(self, name):
        with open(self.path(name), "rb") as f:
            f.seek(-769, os.SEEK_END)
            return f.read()

    def test_two_to_five_gib(self):
        gib = 1 << 30
        for length in (2 * gib, 3 * gib, 4 * gib - 1, 4 * gib, 4 * gib + 1153, 5 * gib):
            for tool, palette in (("vcut", WIDE_PALETTE), ("vwiden", NARROW_PALETTE)):
                with self.subTest(length=length, tool=tool):
                    self.sparse256("BIG.PCX", length, palette)
                    result = self.run_tool(tool, "big.pcx")
                    self.assert_report(result, b"2 GiB or larger: too large")
                    self.assertEqual(os.path.getsize(self.path("BIG.PCX")), length)
                    self.assertEqual(self.tail_of("BIG.PCX"), b"\x0c" + palette)
                    os.unlink(self.path("BIG.PCX"))

    def test_the_largest_length_a_position_takes(self):
        length = (1 << 31) - 1
        self.sparse256("BIG.PCX", length, WIDE_PALETTE)
        result = self.run_tool("vcut", "big.pcx")
        self.assertEqual((result.stdout, result.returncode), (line("big.pcx"), 0))
        self.assertEqual(self.tail_of("BIG.PCX"), narrowed(b"\x0c" + WIDE_PALETTE))


if __name__ == "__main__":
    main()
