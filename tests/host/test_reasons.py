"""Why a file cannot be converted, in the words of the system: one table of
causes, each run for real and as a dry run (-n) on the same fixture.

Every row is a file that needs converting and a cause that keeps the real
run from converting it: the real run reports `vcut: FILE: REASON` (REASON
the strerror text of the error behind it, or the tools' own words) with
nothing on standard output, status 1, the file and its directory as they
were.  The dry run on the same fixture fails the same file with the same
report and status, and where it did not meet the failure itself but
foresaw it, its line says so: `FILE would fail: REASON`; `--check` calls
it trouble (status 2).  A plain file converts in both.

Then a dry run and a real run at the same time: the dry run takes no lock,
so a real run started while a dry run holds the file open converts it;
and a dry run started while a real run holds it sees the real run's lock.

Rows that need root (another user, a read-only mount, a full btrfs, file
flags), strace or a file system feature the machine lacks skip and say so.

Usage: test_reasons.py --vcut PATH --vwiden PATH --ecut PATH --ewidens PATH [unittest args]
"""

import os
import resource
import shutil
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from host_case import TOOLS, WIDE_PALETTE, HostCase, fill_file_system, hold_lock, line, main, mount_btrfs  # noqa: E402
from host_case import narrowed, pcx256  # noqa: E402

USER = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"]
READ_ONLY_MOUNT = 'mount --bind "$1" "$1" && mount -o remount,bind,ro "$1" && cd "$1" && shift && exec "$@"'
HOLD = 600000  # microseconds strace holds a run


class Cause:
    """One row: what it is, the reason the reports give, whether a dry run
    meets the failure itself (met) or foresees it, and how to make it."""

    def __init__(self, what, reason, met=False):
        self.what, self.reason, self.met = what, reason, met

    def prepare(self, case, path):
        """Makes the cause for the file at path; may skip the row."""

    def argv(self, case, argv):
        return argv

    def preexec(self):
        pass

    def release(self, case):
        """Takes the cause away again, so that the directory can go."""


class ReadOnlyFile(Cause):
    def prepare(self, case, path):
        os.chmod(path, 0o444)


class AnotherUsersFile(Cause):
    def prepare(self, case, path):
        if os.geteuid() != 0 or shutil.which("setpriv") is None:
            case.skipTest("needs root and setpriv (util-linux) to run as an unprivileged user")
        os.chmod(os.path.dirname(path), 0o755)

    def argv(self, case, argv):
        return USER + argv


class FileFlag(Cause):
    def __init__(self, what, flag):
        super().__init__(what, "Operation not permitted")
        self.flag = flag

    def prepare(self, case, path):
        if os.geteuid() != 0 or shutil.which("chattr") is None:
            case.skipTest("needs root and chattr (e2fsprogs)")
        made = subprocess.run(["chattr", "+" + self.flag, path], capture_output=True)
        if made.returncode != 0:
            case.skipTest("the file system takes no +%s here: %r" % (self.flag, made.stderr))
        self.path = path

    def release(self, case):
        subprocess.run(["chattr", "-" + self.flag, self.path], capture_output=True)


class Directory(Cause):
    def prepare(self, case, path):
        os.unlink(path)
        os.mkdir(path)


class Missing(Cause):
    def prepare(self, case, path):
        os.unlink(path)


class MissingDirectory(Cause):
    name = "nodir/pic.pcx"


class ReadOnlyMount(Cause):
    def prepare(self, case, path):
        unshare = shutil.which("unshare")
        trial = subprocess.run([unshare, "-m", "sh", "-c", READ_ONLY_MOUNT, "sh", case.dir, "true"],
                               capture_output=True) if unshare else None
        if trial is None or trial.returncode != 0:
            case.skipTest("cannot mount a directory read-only here (needs root and unshare)")

    def argv(self, case, argv):
        return ["unshare", "-m", "sh", "-c", READ_ONLY_MOUNT, "sh", case.dir] + argv


class FullFileSystem(Cause):
    """A full btrfs, which writes a changed block anew: the write-back in
    place finds no room."""

    def prepare(self, case, path):
        mnt = mount_btrfs(case)
        shutil.copy(path, mnt)
        os.sync()
        fill_file_system(mnt)
        case.where = mnt


class FileSizeLimit(Cause):
    def preexec(self):
        resource.setrlimit(resource.RLIMIT_FSIZE, (512, 512))
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)


class Locked(Cause):
    def prepare(self, case, path):
        self.holder = open(path, "r+b")
        hold_lock(self.holder)

    def release(self, case):
        self.holder.close()


class TooLarge(Cause):
    def prepare(self, case, path):
        data = case.read(os.path.basename(path))
        with open(path, "r+b") as f:
            f.truncate(5 << 30)
            f.seek((5 << 30) - 769)
            f.write(data[-769:])


class Converts(Cause):
    pass


CAUSES = [
    ReadOnlyFile("a read-only file", "Permission denied"),
    AnotherUsersFile("another user's file", "Permission denied"),
    FileFlag("an immutable file", "i"),
    FileFlag("an append-only file", "a"),
    Directory("a directory", "Is a directory", met=True),
    Missing("a missing file", "No such file or directory", met=True),
    MissingDirectory("a missing directory", "No such file or directory", met=True),
    ReadOnlyMount("a read-only mount", "Read-only file system"),
    FullFileSystem("a full file system", "No space left on device"),
    FileSizeLimit("a file-size limit", "File too large"),
    Locked("a file another run holds", "locked by another program"),
    TooLarge("a file over 4 GiB", "2 GiB or larger: too large", met=True),
]


class Reasons(HostCase):
    dir_prefix = "y"

    def fixture(self, cause):
        """The file and the cause; returns the name to give and the file's
        directory."""
        self.where = self.dir
        path = self.put("pic.pcx", pcx256(WIDE_PALETTE))
        cause.prepare(self, path)
        if cause.release is not Cause.release:
            self.addCleanup(cause.release, self)
        return getattr(cause, "name", "pic.pcx"), self.where

    def snapshot(self, where):
        listing = sorted(os.listdir(where))
        sizes = {n: os.lstat(os.path.join(where, n)).st_size for n in listing}
        path = os.path.join(where, "pic.pcx")
        head = tail = None
        if os.path.isfile(path):
            with open(path, "rb") as f:
                head = f.read(1200)
                f.seek(-769, os.SEEK_END)
                tail = f.read()
        return listing, sizes, head, tail

    def run_cause(self, cause, where, *args):
        argv = cause.argv(self, [TOOLS["vcut"], *args])
        return subprocess.run(argv, cwd=where, stdin=subprocess.DEVNULL, capture_output=True, timeout=30,
                              preexec_fn=cause.preexec)

    def test_every_cause_for_real_and_as_a_dry_run(self):
        for cause in CAUSES:
            with self.subTest(cause.what):
                name, where = self.fixture(cause)
                before = self.snapshot(where)
                report = b"vcut: %s: %s\n" % (name.encode(), cause.reason.encode())
                dry = self.run_cause(cause, where, "-n", name)
                would = b"" if cause.met else b"%s would fail: %s\n" % (name.encode(), cause.reason.encode())
                self.assertEqual((dry.stdout, dry.stderr, dry.returncode), (would, report, 1), "the dry run")
                self.assertEqual(self.snapshot(where), before, "the dry run changed something")
                # --check decides as the dry run does: trouble.
                check = self.run_cause(cause, where, "--check", "-q", name)
                self.assertEqual((check.stdout, check.stderr, check.returncode), (b"", report, 2), "--check")
                real = self.run_cause(cause, where, name)
                self.assertEqual((real.stdout, real.stderr, real.returncode), (b"", report, 1), "the real run")
                self.assertEqual(self.snapshot(where), before, "the real run changed something")
            self.doCleanups()
            self.setUp()

    def test_a_plain_file_converts_in_both(self):
        cause = Converts("a plain file", "")
        name, where = self.fixture(cause)
        dry = self.run_cause(cause, where, "-n", name)
        self.assertEqual((dry.stdout, dry.stderr, dry.returncode), (b"pic.pcx would be demoted.\n", b"", 0))
        self.assertEqual(self.read("pic.pcx"), pcx256(WIDE_PALETTE))
        real = self.run_cause(cause, where, name)
        self.assertEqual((real.stdout, real.stderr, real.returncode), (line("pic.pcx"), b"", 0))
        self.assertEqual(self.read("pic.pcx"), narrowed(pcx256(WIDE_PALETTE)))


class DryAndRealAtOnce(HostCase):
    """strace holds one run after its first read of the file, with the file
    open; the other runs meanwhile."""

    dir_prefix = "y"

    def setUp(self):
        super().setUp()
        self.strace = shutil.which("strace")
        if self.strace is None:
            self.skipTest("strace is not installed (Debian package strace)")

    def held(self, *args):
        # The first read of the file itself (-P): a run-time library may
        # read other files first.
        return subprocess.Popen([self.strace, "-o", os.devnull, "-P", self.path("pic.pcx"), "-e", "trace=pread64",
                                 "-e", "inject=pread64:delay_exit=%d:when=1" % HOLD, TOOLS["vcut"], *args],
                                cwd=self.dir, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE)

    def test_a_real_run_during_a_dry_run_converts(self):
        original = pcx256(WIDE_PALETTE)
        self.put("pic.pcx", original)
        dry = self.held("-n", "pic.pcx")
        time.sleep(HOLD / 2e6)
        real = subprocess.run([TOOLS["vcut"], "pic.pcx"], cwd=self.dir, stdin=subprocess.DEVNULL,
                              capture_output=True, timeout=20)
        self.assertIsNone(dry.poll(), "the dry run ended before the real run")
        out, err = dry.communicate(timeout=20)
        self.assertEqual((real.stdout, real.stderr, real.returncode), (line("pic.pcx"), b"", 0))
        self.assertEqual(self.read("pic.pcx"), narrowed(original))
        # The dry run read the file before or after the conversion.
        self.assertIn((out, err, dry.returncode), ((b"pic.pcx would be demoted.\n", b"", 0), (b"", b"", 0)))
        self.assertEqual(self.listing(), ["pic.pcx"])

    def test_a_dry_run_during_a_real_run_sees_its_lock(self):
        original = pcx256(WIDE_PALETTE)
        self.put("pic.pcx", original)
        real = self.held("pic.pcx")
        time.sleep(HOLD / 2e6)
        dry = subprocess.run([TOOLS["vcut"], "-n", "pic.pcx"], cwd=self.dir, stdin=subprocess.DEVNULL,
                             capture_output=True, timeout=20)
        other = subprocess.run([TOOLS["vcut"], "pic.pcx"], cwd=self.dir, stdin=subprocess.DEVNULL,
                               capture_output=True, timeout=20)
        self.assertIsNone(real.poll(), "the real run ended before the others")
        out, err = real.communicate(timeout=20)
        report = b"vcut: pic.pcx: locked by another program\n"
        self.assertEqual((dry.stdout, dry.stderr, dry.returncode),
                         (b"pic.pcx would fail: locked by another program\n", report, 1))
        self.assertEqual((other.stdout, other.stderr, other.returncode), (b"", report, 1))
        self.assertEqual((out, err, real.returncode), (line("pic.pcx"), b"", 0))
        self.assertEqual(self.read("pic.pcx"), narrowed(original))


if __name__ == "__main__":
    main()
