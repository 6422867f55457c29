"""-o OUT and "-" as FILE on Linux: the command lines of
tests/output_table.py, then OUT against failures part-way (a file-size
limit, a full file system, a termination signal while standard input is
read, a refused rename, a file system without O_TMPFILE), and the README's
Makefile run with make.

Each case checks every file's bytes, the directory listing (no stray
file), standard output, standard error and the status.

Usage: test_output.py --vcut PATH --vwiden PATH --ecut PATH --ewidens PATH [unittest args]
"""

import os
import re
import resource
import shutil
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(1, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir))
from host_case import TOOLS, HostCase, main  # noqa: E402
import output_table  # noqa: E402
from output_table import CUT, NARROW, OLD, TEXT, WIDE  # noqa: E402
import test_all_or_nothing  # noqa: E402

SOURCE = os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, os.pardir)


def tree(top):
    """Every entry below top: files with their bytes, directories as None."""
    found = {}
    for where, dirs, files in os.walk(top):
        for d in dirs:
            found[os.path.relpath(os.path.join(where, d), top) + "/"] = None
        for f in files:
            with open(os.path.join(where, f), "rb") as h:
                found[os.path.relpath(os.path.join(where, f), top)] = h.read()
    return found


class OutputCase(HostCase):
    dir_prefix = "o"

    def lay(self, files, top=None):
        top = top or self.dir
        for name, data in files.items():
            path = os.path.join(top, name)
            if name.endswith("/"):
                os.makedirs(path, exist_ok=True)
                continue
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as f:
                f.write(data)

    def tool(self, tool, *args, stdin=None, cwd=None, preexec_fn=None, timeout=20):
        def start():
            os.umask(0o022)
            if preexec_fn:
                preexec_fn()
        return subprocess.run([TOOLS[tool], *args], cwd=cwd or self.dir, input=stdin,
                              stdin=None if stdin is not None else subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, timeout=timeout, preexec_fn=start)

    def assert_outcome(self, result, stdout=b"", stderr=b"", status=0):
        self.assertEqual(result.stderr, stderr)
        self.assertEqual(result.stdout, stdout)
        self.assertEqual(result.returncode, status)


class Table(OutputCase):
    def test_every_command_line(self):
        for row in output_table.ROWS:
            if "linux" not in row.hosts:
                continue
            with self.subTest(row=row.name):
                shutil.rmtree(self.dir)
                os.mkdir(self.dir)
                self.lay(row.before)
                modes = row.modes or {}
                for name, mode in modes.items():
                    if not name.startswith("after "):
                        os.chmod(self.path(name), mode)
                result = self.tool(row.tool, *row.args, stdin=row.stdin)
                self.assert_outcome(result, output_table.fill(row.stdout, "linux"),
                                    output_table.fill(row.stderr, "linux"), row.status)
                self.assertEqual(tree(self.dir), row.before if row.after is None else row.after)
                for name, mode in modes.items():
                    if name.startswith("after "):
                        self.assertEqual(oct(os.stat(self.path(name[6:])).st_mode & 0o7777), oct(mode))

    def test_a_hard_link_as_out_is_the_same_file(self):
        self.lay({"a.pcx": WIDE})
        os.link(self.path("a.pcx"), self.path("b.pcx"))
        result = self.tool("vcut", "-o", "b.pcx", "a.pcx")
        self.assert_outcome(result, b"a.pcx demoted.\n")
        self.assertEqual(tree(self.dir), {"a.pcx": CUT, "b.pcx": CUT})
        self.assertTrue(os.path.samefile(self.path("a.pcx"), self.path("b.pcx")))

    def test_a_pipe_from_another_program(self):
        self.lay({"a.pcx": WIDE})
        with open(self.path("out.pcx"), "wb") as out:
            cat = subprocess.Popen(["cat", "a.pcx"], cwd=self.dir, stdout=subprocess.PIPE)
            result = subprocess.run([TOOLS["vcut"], "-"], cwd=self.dir, stdin=cat.stdout, stdout=out,
                                    stderr=subprocess.PIPE, timeout=20)
            cat.stdout.close()
            cat.wait()
        self.assertEqual((result.stderr, result.returncode), (b"standard input demoted to standard output.\n", 0))
        self.assertEqual(tree(self.dir), {"a.pcx": WIDE, "out.pcx": CUT})


class FailurePartWay(OutputCase):
    """A failure while OUT is being made leaves any earlier OUT as it was
    and nothing else in its directory."""

    BIG = output_table.pcx256(output_table.wide_palette(768), image=60000)

    def test_a_file_size_limit(self):
        for label, limit in (("inside the image", 30000), ("inside the palette", len(self.BIG) - 300)):
            with self.subTest(limit=label):
                shutil.rmtree(self.dir)
                os.mkdir(self.dir)
                self.lay({"a.pcx": self.BIG, "b.pcx": OLD})

                def limited():
                    resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))
                    signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
                result = self.tool("vcut", "-o", "b.pcx", "a.pcx", preexec_fn=limited)
                self.assert_outcome(result, stderr=b"vcut: b.pcx: File too large\n", status=1)
                self.assertEqual(tree(self.dir), {"a.pcx": self.BIG, "b.pcx": OLD})

    def working_file_open(self, pid):
        where = "/proc/%d/fd" % pid
        for fd in os.listdir(where):
            try:
                if os.readlink(os.path.join(where, fd)).startswith(self.dir + "/#"):
                    return True
            except OSError:
                pass
        return False

    def test_a_termination_signal_while_standard_input_is_read(self):
        for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
            with self.subTest(signal=sig.name):
                shutil.rmtree(self.dir)
                os.mkdir(self.dir)
                self.lay({"b.pcx": OLD})
                proc = subprocess.Popen([TOOLS["vcut"], "-o", "b.pcx", "-"], cwd=self.dir, stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                        preexec_fn=lambda: signal.signal(sig, signal.SIG_DFL))
                proc.stdin.write(self.BIG[:40000])
                proc.stdin.flush()
                # The signal comes once the working file is open in the
                # directory (an O_TMPFILE shows there as "#N (deleted)").
                deadline = time.monotonic() + 10
                while not self.working_file_open(proc.pid) and time.monotonic() < deadline:
                    time.sleep(0.005)
                self.assertTrue(self.working_file_open(proc.pid), "the tool never opened its working file")
                time.sleep(0.05)
                proc.send_signal(sig)
                out, err = proc.communicate(timeout=20)
                proc.stdin.close()
                self.assertEqual((out, err, proc.returncode), (b"", b"", -sig))
                self.assertEqual(tree(self.dir), {"b.pcx": OLD})


class WithoutTmpfile(OutputCase):
    """A file system that makes no O_TMPFILE (strace makes that open fail
    with EOPNOTSUPP): the image is converted in a memfd and copied under a
    hidden name renamed over OUT, which is removed when the copy fails."""

    def setUp(self):
        super().setUp()
        if shutil.which("strace") is None:
            self.skipTest("strace is not installed")

    def traced(self, args, inject=None, preexec_fn=None):
        log = self.path("strace.log")
        command = ["strace", "-f", "-o", log, "-e", "trace=openat,memfd_create,renameat,renameat2,unlinkat"]
        if inject:
            for expression in inject.split(" -e "):
                command += ["-e", expression]
        result = subprocess.run([*command, TOOLS["vcut"], *args], cwd=self.dir, stdin=subprocess.DEVNULL,
                                capture_output=True, timeout=20, preexec_fn=preexec_fn)
        with open(log) as f:
            calls = f.read().splitlines()
        os.unlink(log)
        return result, calls

    def tmpfile_open(self, args):
        """The number of the openat call that makes the working file."""
        self.lay({"a.pcx": WIDE, "b.pcx": OLD})
        _, calls = self.traced(args)
        opens = [c for c in calls if "openat(" in c and "resumed" not in c]
        numbers = [i for i, c in enumerate(opens, 1) if "O_TMPFILE" in c]
        self.assertEqual(len(numbers), 1, opens)
        return numbers[0]

    def test_the_copy_renamed_over_out(self):
        args = ["-o", "b.pcx", "a.pcx"]
        inject = "inject=openat:error=EOPNOTSUPP:when=%d" % self.tmpfile_open(args)
        self.lay({"a.pcx": WIDE, "b.pcx": OLD})
        result, calls = self.traced(args, inject)
        self.assertEqual((result.stdout, result.returncode), (b"a.pcx demoted to b.pcx.\n", 0), result.stderr)
        self.assertTrue(any("memfd_create" in c for c in calls), calls)
        self.assertTrue(any("renameat" in c and "= 0" in c for c in calls), calls)
        self.assertEqual(tree(self.dir), {"a.pcx": WIDE, "b.pcx": CUT})

    def test_a_copy_that_fails_is_removed(self):
        args = ["-o", "b.pcx", "a.pcx"]
        inject = "inject=openat:error=EOPNOTSUPP:when=%d" % self.tmpfile_open(args)
        self.lay({"a.pcx": WIDE, "b.pcx": OLD})
        # The copy is made, then its rename refused.
        result, calls = self.traced(args, inject + " -e inject=renameat,renameat2:error=EACCES")
        self.assertEqual((result.stdout, result.stderr, result.returncode), (b"", b"vcut: b.pcx: Permission denied\n", 1))
        self.assertTrue(any("unlinkat" in c and "= 0" in c for c in calls), calls)
        self.assertEqual(tree(self.dir), {"a.pcx": WIDE, "b.pcx": OLD})


    def test_a_refused_rename_unlinks_the_hidden_link(self):
        # With O_TMPFILE: linked under a hidden name, whose rename over OUT
        # is refused.
        self.lay({"a.pcx": WIDE, "b.pcx": OLD})
        result, calls = self.traced(["-o", "b.pcx", "a.pcx"], "inject=renameat,renameat2:error=EACCES")
        self.assertEqual((result.stdout, result.stderr, result.returncode), (b"", b"vcut: b.pcx: Permission denied\n", 1))
        self.assertTrue(any("unlinkat" in c and "= 0" in c for c in calls), calls)
        self.assertEqual(tree(self.dir), {"a.pcx": WIDE, "b.pcx": OLD})


class FullFileSystem(test_all_or_nothing.FullFileSystem):
    """A full btrfs (the fixture of test_all_or_nothing.py) under OUT: the
    copy into the working file finds no room."""

    test_the_write_back_finds_no_room = None  # that suite's own case

    def test_out_finds_no_room(self):
        source = FailurePartWay.BIG
        with open(self.path("a.pcx"), "wb") as f:
            f.write(source)
        with open(os.path.join(self.mnt, "b.pcx"), "wb") as f:
            f.write(OLD)
        os.sync()
        self.fill()
        before = tree(self.mnt)
        out = os.path.join(self.mnt, "b.pcx")  # the mount is not below the test's directory
        result = subprocess.run([TOOLS["vcut"], "-o", out, "a.pcx"], cwd=self.dir,
                                stdin=subprocess.DEVNULL, capture_output=True, timeout=20)
        self.assertEqual((result.stdout, result.stderr, result.returncode),
                         (b"", b"vcut: " + out.encode() + b": No space left on device\n", 1))
        self.assertEqual(tree(self.mnt), before)
        with open(self.path("a.pcx"), "rb") as f:
            self.assertEqual(f.read(), source)


def documented_makefile(text):
    """The Makefile of a document: the indented block whose rule runs
    `vcut -o $@ $<`, its indent taken off."""
    for block in re.findall(r"(?:^    .*\n)+", text, re.M):
        if "vcut -o $@ $<" in block:
            return "".join(line[4:] + "\n" for line in block.splitlines())
    raise AssertionError("no Makefile with `vcut -o $@ $<` in the document")


class Makefile(OutputCase):
    """The README's Makefile: a tree of cut images, nothing rebuilt by a
    second make, and no target left by a failing conversion."""

    def setUp(self):
        super().setUp()
        if shutil.which("make") is None:
            self.skipTest("make is not installed (Debian package make)")
        with open(os.path.join(SOURCE, "README.md")) as f:
            self.makefile = documented_makefile(f.read())
        self.env = dict(os.environ, PATH=os.path.dirname(TOOLS["vcut"]) + os.pathsep + os.environ["PATH"])

    def make(self):
        return subprocess.run(["make"], cwd=self.dir, env=self.env, stdin=subprocess.DEVNULL,
                              capture_output=True, timeout=60)

    def test_the_manual_has_the_same_makefile(self):
        with open(os.path.join(SOURCE, "man", "vcut.1.in")) as f:
            manual = f.read()
        shown = manual.replace("\\-", "-").replace("\\(aq", "'")
        for line in self.makefile.splitlines():
            self.assertIn(line + "\n", shown)

    def test_a_tree_built_once(self):
        art = {"art/title.pcx": WIDE, "art/levels/l01.pcx": WIDE, "art/levels/l02.pcx": NARROW}
        self.lay(dict(art, Makefile=self.makefile.encode()))
        made = self.make()
        self.assertEqual(made.returncode, 0, made.stderr)
        built = {"build/": None, "build/title.pcx": CUT, "build/levels/": None, "build/levels/l01.pcx": CUT,
                 "build/levels/l02.pcx": NARROW}
        everything = dict(art, **built, **{"art/": None, "art/levels/": None, "Makefile": self.makefile.encode()})
        self.assertEqual(tree(self.dir), everything)
        times = {name: os.stat(self.path(name)).st_mtime_ns for name in built if not name.endswith("/")}

        again = self.make()
        self.assertEqual(again.returncode, 0, again.stderr)
        self.assertNotIn(b"demoted", again.stdout)
        self.assertEqual({name: os.stat(self.path(name)).st_mtime_ns for name in times}, times)
        self.assertEqual(tree(self.dir), everything)

        # A picture that is no PCX: make stops, and no target is left for it
        # (a later make tries it again).
        self.lay({"art/notes.pcx": TEXT})
        failed = self.make()
        self.assertNotEqual(failed.returncode, 0)
        self.assertIn(b"vcut: art/notes.pcx: not a version-5 PCX image\n", failed.stderr)
        self.assertEqual(tree(self.dir), dict(everything, **{"art/notes.pcx": TEXT}))
        self.assertNotEqual(self.make().returncode, 0)


if __name__ == "__main__":
    main()
