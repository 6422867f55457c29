"""The host build of the tools, run as real processes on real temporary directories.

What is checked here is how the host presents its file system as DOS drive C:
(names, aliases, collisions, wildcards, read-only files, locking), how the
console behaves on a terminal and redirected, and what termination signals
may do to a file being converted.

Usage: test_host_tools.py --vcut PATH --vwiden PATH --ecut PATH --ewidens PATH [unittest args]
"""

import os
import pty
import re
import select
import shutil
import signal
import stat
import subprocess
import sys
import termios
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from host_case import NARROW_PALETTE, REPORT, TOOLS, WIDE_PALETTE, HostCase, main  # noqa: E402
from host_case import converted, hold_lock, line, narrowed, pcx16, pcx256, run  # noqa: E402


class Names(HostCase):
    def test_spellings_reach_the_host_file(self):
        # (host name, the argument); the completion line names the argument as given
        cases = [
            ("pic.pcx", "pic.pcx"),
            ("pic.pcx", "PIC.PCX"),
            ("pic.pcx", "Pic.Pcx"),
            ("pic.pcx", "pic.pcx "),           # trailing blank
            ("pic.pcx", "./pic.pcx"),
            ("palette.pcxfile", "palette.pcx"),  # extension held to 3
            ("abcdefghijk", "ABCDEFGHIJK"),    # 9th character starts the extension
            ("abcdefghijk", "abcdefgh.ijk"),
            ("longfilename.pcx", "LONGFI~1.PCX"),  # no 8+3 form: alias
            ("my picture.pcx", "MYPICT~1.PCX"),
        ]
        for host, arg in cases:
            with self.subTest(host=host, arg=arg):
                original = pcx256(WIDE_PALETTE)
                self.put(host, original)
                result = run("vcut", arg, cwd=self.dir)
                self.assertEqual((result.stdout, result.stderr), (line(arg), b""))
                self.assertEqual(result.returncode, 0)
                self.assertEqual(self.read(host), narrowed(original))
                self.assertEqual(self.listing(), [host])
                os.unlink(os.path.join(self.dir, host))

    def test_absolute_and_parent_names(self):
        original = pcx256(WIDE_PALETTE)
        sub = os.path.join(self.dir, "sub")
        os.mkdir(sub)
        dos_dir = "\\TMP\\" + os.path.basename(self.dir).upper()
        for cwd, name in [(sub, "..\\pic.pcx"), (sub, "../PIC.PCX"), (sub, "C:..\\pic.pcx"),
                          ("/", "C:" + dos_dir + "\\PIC.PCX"), (sub, dos_dir.lower() + "/pic.pcx"),
                          (sub, "\\tmp\\..\\TMP\\" + os.path.basename(self.dir) + "\\SUB\\..\\pic.pcx")]:
            with self.subTest(cwd=cwd, name=name):
                self.put("pic.pcx", original)
                result = run("vcut", name, cwd=cwd)
                self.assertEqual(result.stdout, line(name))
                self.assertEqual(self.read("pic.pcx"), narrowed(original))
        self.assertEqual(self.listing(), ["pic.pcx", "sub"])
        self.assertEqual(os.listdir(sub), [])

    def test_working_directory_with_blank_and_long_extension(self):
        where = os.path.join(self.dir, "My Art.2024")
        os.mkdir(where)
        original = pcx256(WIDE_PALETTE)
        self.put("pic.pcx", original, where)
        result = run("vcut", "pic.pcx", cwd=where)
        self.assertEqual(result.stdout, line("pic.pcx"))
        self.assertEqual(self.read("pic.pcx", where), narrowed(original))

    def test_working_directory_known_by_aliases(self):
        # cwd .../work/two.dots.dir, beside .../Work: both "WORK" and the
        # two-dot name are reached only by aliases, and the current directory
        # DOS reports is made of them, so relative names work there; a name
        # going up and down through "WORK" could mean either and reaches
        # neither: no such path.
        for d in ("Work/two.dots.dir", "work/two.dots.dir"):
            os.makedirs(os.path.join(self.dir, d))
        where = os.path.join(self.dir, "work", "two.dots.dir")
        original = pcx256(WIDE_PALETTE)
        self.put("pic.pcx", original, where)
        self.put("pic.pcx", original, os.path.join(self.dir, "Work", "two.dots.dir"))
        result = run("vcut", "pic.pcx", cwd=where)
        self.assertEqual(result.stdout, line("pic.pcx"))
        self.assertEqual(self.read("pic.pcx", where), narrowed(original))
        self.put("pic.pcx", original, where)
        self.assert_report(run("vcut", "..\\..\\work\\TWODOT~1.DIR\\pic.pcx", cwd=where), b"No such file or directory")
        for d in ("Work/two.dots.dir", "work/two.dots.dir"):
            self.assertEqual(self.read("pic.pcx", os.path.join(self.dir, d)), original)

    def test_working_directory_deeper_than_dos_holds(self):
        # DOS's current directory holds 63 characters; the host presents the
        # directory holding the file as the drive's root, so depth does not matter.
        where = self.dir
        for _ in range(7):
            where = os.path.join(where, "deepdir1")
        os.makedirs(where)
        original = pcx256(WIDE_PALETTE)
        self.put("pic.pcx", original, where)
        result = run("vcut", "pic.pcx", cwd=where)
        self.assertEqual(result.stdout, line("pic.pcx"))
        self.assertEqual(self.read("pic.pcx", where), narrowed(original))

    def test_names_that_denote_no_file_are_reported_and_leave_nothing(self):
        os.mkdir(os.path.join(self.dir, "subdir"))
        files = {"pic1.pcx": pcx256(WIDE_PALETTE), "pic2.pcx": pcx256(WIDE_PALETTE),
                 "longfilename.pcx": pcx256(WIDE_PALETTE)}
        for name, data in files.items():
            self.put(name, data)
        before = self.listing()
        not_found, no_path, access = b"No such file or directory", b"No such file or directory", b"Is a directory"
        for arg, message in [("missing.pcx", not_found), ("nodir\\pic1.pcx", no_path), ("*.PCX", not_found),
                             ("PIC?.PCX", not_found), ("*.*", not_found), ("pic1.*", not_found),
                             ("subdir", access), ("SUBDIR\\", access), ("longfilename", not_found),
                             ("D:pic1.pcx", no_path), ("pic1.pcx.pcx", not_found), ("/dev/null", None),
                             ("./" * 61 + "pic1.pc", not_found), ("longfilename.pcx.missing", not_found),
                             ("holiday photo.pcx", not_found), ("sub dir/pic1.pcx", no_path),
                             ("nodir/pic1.pcx", no_path)]:
            with self.subTest(arg=arg):
                result = run("vcut", arg, cwd=self.dir)
                if message is None:
                    self.assert_quiet(result)   # a device that reads as no PCX: nothing to do
                else:
                    self.assert_report(result, message)
                self.assertEqual(self.listing(), before)
                for name, data in files.items():
                    self.assertEqual(self.read(name), data)
        self.assertEqual(os.listdir(os.path.join(self.dir, "subdir")), [])

    def test_two_host_names_for_one_dos_name(self):
        # pic.pcx and PIC.PCX are one name to DOS: the name reaches neither
        # (a report, both files unchanged, no third file); each keeps its own
        # alias, numbered in host byte order.
        upper, lower = pcx256(WIDE_PALETTE), pcx256(WIDE_PALETTE, image=99)
        self.put("PIC.PCX", upper)
        self.put("pic.pcx", lower)
        # A spelling only case folding connects reaches neither.
        for name in ["Pic.pcx ", "Pic.Pcx", "./pIC.pcx"]:
            with self.subTest(name=name):
                self.assert_report(run("vcut", name, cwd=self.dir), b"ambiguous DOS name: matches several files")
                self.assertEqual(self.read("PIC.PCX"), upper)
                self.assertEqual(self.read("pic.pcx"), lower)
                self.assertEqual(self.listing(), ["PIC.PCX", "pic.pcx"])
        self.assertIn(b"demoted", run("vcut", "PIC~2.PCX", cwd=self.dir).stdout)
        self.assertEqual(self.read("pic.pcx"), narrowed(lower))
        self.assertEqual(self.read("PIC.PCX"), upper)
        self.assertIn(b"demoted", run("vcut", "pic~1.pcx", cwd=self.dir).stdout)
        self.assertEqual(self.read("PIC.PCX"), narrowed(upper))
        # An exact host name beats case folding: each reaches its own file.
        self.put("PIC.PCX", upper)
        self.put("pic.pcx", lower)
        for name, changed, kept in [("pic.pcx", "pic.pcx", "PIC.PCX"), ("PIC.PCX", "PIC.PCX", "pic.pcx")]:
            with self.subTest(name=name):
                before = self.read(kept)
                result = run("vcut", name, cwd=self.dir)
                self.assertEqual(result.stdout, line(name))
                self.assertEqual(self.read(changed), narrowed(upper if changed == "PIC.PCX" else lower))
                self.assertEqual(self.read(kept), before)
        self.assertEqual(self.listing(), ["PIC.PCX", "pic.pcx"])

    def test_truncated_forms_that_collide(self):
        # picture.jpeg and picture.jpe share the form PICTURE.JPE.
        a, b = pcx256(WIDE_PALETTE), pcx256(WIDE_PALETTE, image=10)
        self.put("picture.jpe", a)
        self.put("picture.jpeg", b)
        self.assert_report(run("vcut", "PICTURE.JPE", cwd=self.dir), b"ambiguous DOS name: matches several files")
        self.assertEqual((self.read("picture.jpe"), self.read("picture.jpeg")), (a, b))
        self.assertEqual(self.listing(), ["picture.jpe", "picture.jpeg"])
        # Typed exactly, each is its own file.
        self.assertIn(b"demoted", run("vcut", "picture.jpe", cwd=self.dir).stdout)
        self.assertEqual((self.read("picture.jpe"), self.read("picture.jpeg")), (narrowed(a), b))


    def test_a_shared_form_across_extensions(self):
        # abcdefghijkl and abcdefgh.ijk share the form ABCDEFGH.IJK, so each
        # is known by an alias, of a different extension; the probe's name
        # reaches neither and deletes nothing.
        a, b = pcx256(WIDE_PALETTE), pcx256(WIDE_PALETTE, image=12)
        self.put("abcdefghijkl", a)
        self.put("abcdefgh.ijk", b)
        self.assert_report(run("vcut", "ABCDEFGHIJKL", cwd=self.dir), b"ambiguous DOS name: matches several files")
        self.assertEqual((self.read("abcdefghijkl"), self.read("abcdefgh.ijk")), (a, b))
        self.assertIn(b"ABCDEF~1.IJK demoted.", run("vcut", "ABCDEF~1.IJK", cwd=self.dir).stdout)
        self.assertEqual((self.read("abcdefghijkl"), self.read("abcdefgh.ijk")), (a, narrowed(b)))
        self.assertEqual(run("vcut", "abcdef~1", cwd=self.dir).stdout, line("abcdef~1"))
        self.assertEqual((self.read("abcdefghijkl"), self.read("abcdefgh.ijk")), (narrowed(a), narrowed(b)))
        self.assertEqual(self.listing(), ["abcdefgh.ijk", "abcdefghijkl"])

class LinuxNames(HostCase):
    """A name a Linux user types reaches the entry of that exact name; the
    completion line shows the name as typed."""

    def test_host_names_reach_their_file(self):
        long_dir = os.path.join(self.dir, *(["d" * 200] * 3))   # over 600 bytes
        os.makedirs(long_dir)
        # (host name, where, argument)
        cases = [
            ("holiday photo 0001.pcx", None, "holiday photo 0001.pcx"),
            ("my.art.2024.pcx", None, "my.art.2024.pcx"),
            ("caf\u00e9_long_name.pcx", None, "caf\u00e9_long_name.pcx"),
            ("longfilename.pcx", None, "longfilename.pcx"),
            ("x" * 251 + ".pcx", None, "x" * 251 + ".pcx"),
            ("tab\there.pcx", None, "tab\there.pcx"),
            ("pic.pcx", long_dir, os.path.join(long_dir, "pic.pcx")),
            ("pic.pcx", long_dir, os.path.relpath(os.path.join(long_dir, "pic.pcx"), self.dir)),
            ("pic.pcx", None, "./" * 61 + "pic.pcx"),       # 129 bytes
            ("pic.pcx", None, "./pic.pcx"),
            ("pic.pcx ", None, "pic.pcx "),
            ("a\\b.pcx", None, "a\\b.pcx"),
        ]
        # A name with a control character is shown quoted (the other names as
        # they are): test_shown_names.py has the whole table.
        shown = {"tab\there.pcx": "'tab'$'\\t''here.pcx'"}
        for host, where, arg in cases:
            with self.subTest(host=host, arg=arg[:40]):
                where = where or self.dir
                original = pcx256(WIDE_PALETTE)
                self.put(host, original, where)
                self.put("other.pcx", original, where)
                self.put("pic.pc", original, where)     # what a cut name would reach
                before = sorted(os.listdir(where))
                result = run("vcut", arg, cwd=self.dir)
                self.assertEqual(result.stdout, line(shown.get(arg, arg)))
                self.assertEqual(result.returncode, 0)
                self.assertEqual(self.read(host, where), narrowed(original))
                self.assertEqual(self.read("other.pcx", where), original)
                self.assertEqual(self.read("pic.pc", where), original)
                self.assertEqual(sorted(os.listdir(where)), before)
                os.unlink(os.path.join(where, host))

    def deep_tree(self, names, data):
        """Directories names[0]/names[1]/... in the test's directory, made
        one level at a time whatever the path's length, with pic.pcx holding
        data at the bottom: a descriptor of the deepest directory."""
        fd = os.open(self.dir, os.O_RDONLY)
        for n in names:
            os.mkdir(n, dir_fd=fd)
            nfd = os.open(n, os.O_RDONLY, dir_fd=fd)
            os.close(fd)
            fd = nfd
        with open(os.open("pic.pcx", os.O_WRONLY | os.O_CREAT, 0o644, dir_fd=fd), "wb") as f:
            f.write(data)
        return fd

    def test_an_argument_longer_than_a_path(self):
        # 22 levels of 200 bytes: an argument of over 4,400 bytes, which the
        # kernel takes in no one call, reaches its file one component at a time.
        names = ["%03d" % i + "d" * 197 for i in range(22)]
        original = pcx256(WIDE_PALETTE)
        fd = self.deep_tree(names, original)
        try:
            deep = "/".join(names)
            self.assertGreater(len(deep), 4096)
            result = run("vcut", deep + "/pic.pcx", cwd=self.dir)
            self.assertEqual((result.stdout, result.stderr, result.returncode), (line(deep + "/pic.pcx"), b"", 0))
            with open(os.open("pic.pcx", os.O_RDONLY, dir_fd=fd), "rb") as f:
                self.assertEqual(f.read(), narrowed(original))
            # A name missing there, a directory on the way, a last component
            # longer than a Linux name: reported, nothing made.
            cases = [(deep + "/none.pcx", b"No such file or directory"),
                     (deep + "/gone/none.pcx", b"No such file or directory"),
                     (deep + "/" + "n" * 300, b"Bad file name")]
            for arg, report in cases:
                with self.subTest(arg=arg[-40:]):
                    self.assert_report(run("vcut", arg, cwd=self.dir), report)
            self.assertEqual(os.listdir(fd), ["pic.pcx"])
        finally:
            os.close(fd)
        shutil.rmtree(os.path.join(self.dir, names[0]))

    def test_working_directory_of_any_depth_and_length(self):
        # 300 levels, over 4,000 bytes, components with blanks, dots and long names.
        names = ["level %d.part.dir" % i if i % 3 else "n" * 20 for i in range(300)]
        original = pcx256(WIDE_PALETTE)
        fd = self.deep_tree(names, original)
        try:
            os.mkdir("sub", dir_fd=fd)
            depth = sum(len(n) + 1 for n in names)
            self.assertGreater(depth, 4096)

            def in_deep_directory():
                os.chdir(self.dir)
                for n in names:
                    os.chdir(n)

            for arg in ["pic.pcx", "PIC.PCX", "sub/../pic.pcx", "sub\\..\\PIC.PCX", "./pic.pcx"]:
                with self.subTest(arg=arg):
                    result = subprocess.run([TOOLS["vcut"], arg], preexec_fn=in_deep_directory,
                                            stdin=subprocess.DEVNULL, capture_output=True, timeout=20)
                    self.assertEqual(result.stdout, line(arg))
                    self.assertEqual(result.returncode, 0)
                    with open(os.open("pic.pcx", os.O_RDWR, dir_fd=fd), "r+b") as f:
                        self.assertEqual(f.read(), narrowed(original))
                        f.seek(0)
                        f.write(original)
            # A parent name reaches the real parent, never a look-alike.
            result = subprocess.run([TOOLS["vcut"], "..\\" + names[-1].upper() + "\\pic.pcx"],
                                    preexec_fn=in_deep_directory, stdin=subprocess.DEVNULL,
                                    capture_output=True, timeout=20)
            # The last level has no 8.3 form: DOS cannot spell it.
            self.assert_report(result, b"No such file or directory")
        finally:
            os.close(fd)
        shutil.rmtree(os.path.join(self.dir, names[0]))

    def test_parent_names_reach_the_real_parent(self):
        # cwd is reached through a symbolic link: ".." is the parent of the
        # directory itself, as for any Linux program.
        real = os.path.join(self.dir, "real", "inner")
        os.makedirs(real)
        os.symlink(real, os.path.join(self.dir, "link"))
        near, far = pcx256(WIDE_PALETTE), pcx256(WIDE_PALETTE, image=70)
        self.put("pic.pcx", near, os.path.join(self.dir, "real"))
        self.put("pic.pcx", far)
        for arg in ["../pic.pcx", "..\\PIC.PCX"]:
            with self.subTest(arg=arg):
                result = run("vcut", arg, cwd=os.path.join(self.dir, "link"))
                self.assertEqual(result.stdout, line(arg))
                self.assertEqual(self.read("pic.pcx", os.path.join(self.dir, "real")), narrowed(near))
                self.assertEqual(self.read("pic.pcx"), far)
                self.put("pic.pcx", near, os.path.join(self.dir, "real"))


class Arguments(HostCase):
    """Each argument is one run, as if the tool had been started once per argument."""

    def test_each_argument_is_one_run(self):
        wide, done = pcx256(WIDE_PALETTE), pcx256(NARROW_PALETTE)
        self.put("a.pcx", wide)
        self.put("b.pcx", done)
        self.put("c.pcx", wide)
        self.put("ro.pcx", wide)
        os.chmod(os.path.join(self.dir, "ro.pcx"), 0o444)
        result = run("vcut", "a.pcx", "missing.pcx", "ro.pcx", "b.pcx", "c.pcx", cwd=self.dir)
        # Own completion line, own report, nothing skipped; status the highest.
        self.assertEqual(result.stdout, line("a.pcx") + line("c.pcx"))
        self.assertEqual(result.stderr, b"vcut: missing.pcx: No such file or directory\nvcut: ro.pcx: Permission denied\n")
        self.assertEqual(result.returncode, 1)
        self.assertEqual([self.read(n) for n in ("a.pcx", "b.pcx", "c.pcx", "ro.pcx")],
                         [narrowed(wide), done, narrowed(wide), wide])
        self.assertEqual(self.listing(), ["a.pcx", "b.pcx", "c.pcx", "ro.pcx"])

    def test_argument_counts(self):
        self.put("my file.pcx", pcx256(WIDE_PALETTE))
        self.put("my", pcx256(WIDE_PALETTE))
        usage = b"Usage: vcut [OPTION]... FILE...\nTry 'vcut --help' for more information.\n"
        for args, status, out, err in [
                ([], 2, b"", usage),
                ([""], 1, b"", b"vcut: : No such file or directory\n"),
                (["   "], 1, b"", b"vcut:    : No such file or directory\n"),
                (["missing1", "missing2"], 1, b"",
                 b"vcut: missing1: No such file or directory\nvcut: missing2: No such file or directory\n"),
                (["my file.pcx"], 0, line("my file.pcx"), b"")]:
            with self.subTest(args=args):
                result = run("vcut", *args, cwd=self.dir)
                self.assertEqual((result.stdout, result.stderr, result.returncode), (out, err, status))
        self.assertEqual(self.read("my"), pcx256(WIDE_PALETTE))   # a blank inside an argument stays


    def test_a_termination_signal_ends_the_runs(self):
        # The run going on acts on it as usual (its file whole, converted or
        # not); no argument after it is started, and the tool ends as killed.
        original = pcx256(WIDE_PALETTE, image=50000)
        names = ["p%03d.pcx" % i for i in range(200)]
        for attempt in range(20):
            for n in names:
                self.put(n, original)
            proc = subprocess.Popen([TOOLS["vcut"], *names], cwd=self.dir, stdin=subprocess.DEVNULL,
                                    stdout=subprocess.DEVNULL)
            time.sleep(0.02 + attempt * 0.005)
            proc.send_signal(signal.SIGTERM)
            proc.wait(timeout=20)
            states = [self.read(n) for n in names]
            self.assertTrue(all(d in (original, narrowed(original)) for d in states))
            done = [d == narrowed(original) for d in states]
            if proc.returncode == -signal.SIGTERM and not all(done):
                self.assertEqual(done, sorted(done, reverse=True))   # converted ones come first
                return
        self.skipTest("the runs never overlapped the signal")

class Permissions(HostCase):
    """Directories a user may search but not read, and ones not searched at
    all, run as an unprivileged user."""

    USER = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"]

    def setUp(self):
        super().setUp()
        if os.geteuid() != 0 or shutil.which("setpriv") is None:
            self.skipTest("needs root and setpriv (util-linux) to run as an unprivileged user")
        os.chmod(self.dir, 0o755)

    def run_as_user(self, arg, cwd):
        return subprocess.run(self.USER + [TOOLS["vcut"], arg], cwd=cwd, stdin=subprocess.DEVNULL,
                              capture_output=True, timeout=20)

    def own(self, path):
        os.chown(path, 65534, 65534)

    def test_search_only_directories(self):
        original = pcx256(WIDE_PALETTE)
        for mode in (0o711, 0o311):
            with self.subTest(mode=oct(mode)):
                d = os.path.join(self.dir, "home%o" % mode)
                os.mkdir(d)
                self.own(self.put("pic.pcx", original, d))
                os.chmod(d, mode)
                # In it, and from outside.
                for arg, cwd in [("pic.pcx", d), (os.path.join(d, "pic.pcx"), self.dir),
                                 (os.path.basename(d) + "/pic.pcx", self.dir)]:
                    result = self.run_as_user(arg, cwd)
                    self.assertEqual(result.stdout, line(arg))
                    self.assertEqual(self.read("pic.pcx", d), narrowed(original))
                    self.own(self.put("pic.pcx", original, d))
                # A spelling that needs the listing cannot be resolved: a
                # report, not a quiet end.
                self.assert_report(self.run_as_user("PIC.PCX", d), b"Permission denied")
                self.assertEqual(self.read("pic.pcx", d), original)
                self.assertEqual(os.listdir(d), ["pic.pcx"])

    def test_directories_that_cannot_be_searched(self):
        original = pcx256(WIDE_PALETTE)
        d = os.path.join(self.dir, "locked")
        os.mkdir(d)
        self.own(self.put("pic.pcx", original, d))
        os.chmod(d, 0o600)
        for arg in ["locked/pic.pcx", "locked/missing.pcx", "LOCKED\\PIC.PCX", os.path.join(d, "x", "y.pcx")]:
            with self.subTest(arg=arg):
                self.assert_report(self.run_as_user(arg, self.dir), b"Permission denied")
        os.chmod(d, 0o700)
        self.assertEqual(self.read("pic.pcx", d), original)
        self.assertEqual(os.listdir(d), ["pic.pcx"])

    def test_names_too_long_for_the_host(self):
        # A component over 255 bytes, and a DOS spelling the tail cannot hold,
        # beside a file their 8.3 forms would reach: never cut into that name.
        self.own(self.put("aaaaaaaa.aaa", pcx256(WIDE_PALETTE)))
        self.assert_report(self.run_as_user("a" * 300, self.dir), b"Bad file name")
        self.assert_report(self.run_as_user("\\".join(["a" * 100] * 2), self.dir), b"Bad file name")
        self.assertEqual(self.read("aaaaaaaa.aaa"), pcx256(WIDE_PALETTE))


class Attributes(HostCase):
    def test_read_only_file(self):
        # No write permission bit: the read-only attribute, even for root.
        for palette, converts in [(WIDE_PALETTE, True), (NARROW_PALETTE, False)]:
            with self.subTest(converts=converts):
                original = pcx256(palette)
                path = self.put("ro.pcx", original)
                os.chmod(path, 0o444)
                result = run("vcut", "ro.pcx", cwd=self.dir)
                if converts:
                    self.assert_report(result, b"Permission denied")
                else:
                    self.assert_quiet(result)
                self.assertEqual(self.read("ro.pcx"), original)
                self.assertEqual(stat.S_IMODE(os.stat(path).st_mode), 0o444)
                os.unlink(path)

    def test_report_names_the_tool_and_the_file(self):
        # No module and no address: the tool, the name as given, the message.
        self.put("ro.pcx", pcx256(WIDE_PALETTE))
        os.chmod(self.path("ro.pcx"), 0o444)
        for tool, name in [("vcut", "ro.pcx"), ("vcut", "./RO.PCX"), ("vwiden", self.path("none.pcx"))]:
            with self.subTest(tool=tool, name=name):
                result = run(tool, name, cwd=self.dir)
                message = "No such file or directory" if "none" in name else "Permission denied"
                self.assertEqual(result.stderr, ("%s: %s: %s\n" % (tool, name, message)).encode())


class WriteProtected(HostCase):
    """A read-only file system is DOS's write-protected disk: the file opens,
    the first write (or the probe's create) is a critical error, error 70."""

    MOUNT = 'mount --bind "$1" "$1" && mount -o remount,bind,ro "$1"'

    def setUp(self):
        super().setUp()
        unshare = shutil.which("unshare")
        trial = subprocess.run([unshare, "-m", "sh", "-c", self.MOUNT, "sh", self.dir],
                               capture_output=True) if unshare else None
        if trial is None or trial.returncode != 0:
            self.skipTest("cannot mount a directory read-only here (needs root and unshare from "
                          "util-linux): " + (trial.stderr.decode(errors="replace").strip() if trial else "no unshare"))

    def run_read_only(self, tool, name):
        # A private mount namespace: the read-only view ends with the process.
        script = self.MOUNT + ' && cd "$1" && exec "$2" "$3"'
        return subprocess.run(["unshare", "-m", "sh", "-c", script, "sh", self.dir, TOOLS[tool], name],
                              stdin=subprocess.DEVNULL, capture_output=True, timeout=20)

    def test_write_protected_disk(self):
        original, done = pcx256(WIDE_PALETTE), pcx256(NARROW_PALETTE)
        self.put("pic.pcx", original)
        self.put("done.pcx", done)
        self.assert_report(self.run_read_only("vcut", "pic.pcx"), b"Read-only file system")
        self.assert_report(self.run_read_only("vcut", "new.pcx"), b"Read-only file system")
        self.assert_quiet(self.run_read_only("vcut", "done.pcx"))
        self.assertEqual((self.read("pic.pcx"), self.read("done.pcx")), (original, done))
        self.assertEqual(self.listing(), ["done.pcx", "pic.pcx"])


class WithoutProc(HostCase):
    """Without /proc a run reaches its file as it does with it: through the
    one descriptor its start-up opened (test_one_file.py swaps names under
    such runs)."""

    HIDE = 'mount -t tmpfs none /proc && cd "$1" && exec "$2" "$3"'

    def run_without_proc(self, tool, name):
        return subprocess.run(["unshare", "-m", "sh", "-c", self.HIDE, "sh", self.dir, TOOLS[tool], name],
                              stdin=subprocess.DEVNULL, capture_output=True, timeout=20)

    def setUp(self):
        super().setUp()
        trial = self.run_without_proc("vcut", "--version") if shutil.which("unshare") else None
        if trial is None or trial.returncode != 0:
            self.skipTest("cannot run a tool without /proc here (needs root, unshare from util-linux and "
                          "a tool that starts without /proc)")

    def test_files_are_converted_and_left_alone_as_with_it(self):
        original = pcx256(WIDE_PALETTE)
        self.put("pic.pcx", original)
        self.put("done.pcx", narrowed(original))
        result = self.run_without_proc("vcut", "pic.pcx")
        self.assertEqual((result.stdout, result.stderr, result.returncode), (line("pic.pcx"), b"", 0))
        self.assert_quiet(self.run_without_proc("vcut", "done.pcx"))
        self.assertEqual((self.read("pic.pcx"), self.read("done.pcx")), (narrowed(original), narrowed(original)))
        self.assertEqual(self.listing(), ["done.pcx", "pic.pcx"])


class Sharing(HostCase):
    def test_file_open_elsewhere_is_a_sharing_violation(self):
        original = pcx256(WIDE_PALETTE)
        path = self.put("pic.pcx", original)
        with open(path, "r+b") as holder:
            hold_lock(holder)
            m = self.assert_report(run("vcut", "pic.pcx", cwd=self.dir), b"locked by another program")
            self.assertEqual(m.group("tool"), b"vcut")
        self.assertEqual(self.read("pic.pcx"), original)

    def test_two_concurrent_runs_narrow_once(self):
        original = pcx256(WIDE_PALETTE, image=20000)
        for round_ in range(25):
            self.put("pic.pcx", original)
            procs = [subprocess.Popen([TOOLS["vcut"], "pic.pcx"], cwd=self.dir, stdin=subprocess.DEVNULL,
                                      stdout=subprocess.PIPE, stderr=subprocess.PIPE) for _ in range(2)]
            outputs = [p.communicate(timeout=20) for p in procs]
            self.assertEqual(sum(o == (line("pic.pcx"), b"") for o in outputs), 1, outputs)
            for out, err in outputs:
                self.assertTrue((out, err) in ((b"", b""), (line("pic.pcx"), b"")) or
                                err == b"vcut: pic.pcx: locked by another program\n", (out, err))
            self.assertEqual(self.read("pic.pcx"), narrowed(original), round_)


class Console(HostCase):
    def test_redirected_output_is_one_plain_line_per_file(self):
        self.put("pic.pcx", pcx256(WIDE_PALETTE))
        self.put("pic16.pcx", pcx16(bytes(range(16, 64))))
        long_name = "./" * 99 + "pic.pcx"    # 205 characters: never wrapped
        cases = [
            ("vcut", "pic.pcx", line("pic.pcx")),
            ("vwiden", "pic.pcx", line("pic.pcx", b" promoted.")),
            ("ewidens", "pic16.pcx", line("pic16.pcx", b" promoted.")),
            ("vcut", long_name, line(long_name)),
        ]
        for tool, name, expected in cases:
            with self.subTest(tool=tool, name=name[:20]):
                with open(os.path.join(self.dir, "out.txt"), "wb") as out:
                    status = subprocess.run([TOOLS[tool], name], cwd=self.dir, stdin=subprocess.DEVNULL,
                                            stdout=out, timeout=20).returncode
                self.assertEqual(status, 0)
                self.assertEqual(self.read("out.txt"), expected)

    def run_in_terminal(self, args, keys=b"", wait_for=None, stdin=None):
        """Runs a tool with standard output (and, unless stdin is given,
        standard input) on a pseudo-terminal; returns (output, exit status,
        whether it was still waiting for a key when wait_for appeared)."""
        master, slave = pty.openpty()
        proc = subprocess.Popen([TOOLS[args[0]], *args[1:]], cwd=self.dir,
                                stdin=slave if stdin is None else stdin, stdout=slave,
                                stderr=slave, close_fds=True)
        os.close(slave)
        output = b""
        waited = None
        deadline = time.time() + 20
        try:
            while time.time() < deadline:
                ready, _, _ = select.select([master], [], [], 0.1)
                if ready:
                    try:
                        chunk = os.read(master, 4096)
                    except OSError:
                        chunk = b""
                    if not chunk and proc.poll() is not None:
                        break
                    output += chunk
                if wait_for is not None and wait_for in output and waited is None:
                    # The key goes once the tool has switched echo off (it
                    # flushes earlier type-ahead), and is then read, not shown.
                    while proc.poll() is None and termios.tcgetattr(master)[3] & termios.ECHO:
                        time.sleep(0.01)
                    time.sleep(0.3)
                    waited = proc.poll() is None
                    os.write(master, keys)
                if proc.poll() is not None and not ready:
                    break
            status = proc.wait(timeout=5)
        finally:
            if proc.poll() is None:
                proc.kill()
            os.close(master)
        return output, status, waited

    def test_terminal_gets_plain_lines_and_no_prompt(self):
        # The same lines as redirected (the terminal itself turns LF into
        # CR LF); no cursor drawing, no escape sequence, and a failure waits
        # for no key.
        self.put("pic.pcx", pcx256(WIDE_PALETTE))
        output, status, _ = self.run_in_terminal(["vcut", "pic.pcx"])
        self.assertEqual((output, status), (b"pic.pcx demoted.\r\n", 0))
        long_name = "./" * 39 + "pic.pcx"
        output, status, _ = self.run_in_terminal(["vwiden", long_name])
        self.assertEqual((output, status), (long_name.encode() + b" promoted.\r\n", 0))

        path = self.put("ro.pcx", pcx256(WIDE_PALETTE))
        os.chmod(path, 0o444)
        output, status, waited = self.run_in_terminal(["vcut", "ro.pcx"], wait_for=b"denied")
        self.assertFalse(waited, "the tool waited for a key")
        self.assertEqual((output, status), (b"vcut: ro.pcx: Permission denied\r\n", 1))


class NoMemory(HostCase):
    """A run whose listing finds no memory to keep it in gets the report, in
    the system's words, and leaves every file as it was; a name typed as it
    is needs none.  The
    system refuses every mmap (strace's fault injection), so the arena has
    only its first block."""

    def setUp(self):
        super().setUp()
        self.strace = shutil.which("strace")
        if self.strace is None:
            self.skipTest("strace is not installed (Debian package strace)")
        with open(TOOLS["vcut"], "rb") as f:
            if b"libasan" in f.read():
                self.skipTest("the sanitizers' run-time maps memory of its own")

    def run_without_mmap(self, name):
        return subprocess.run([self.strace, "-f", "-o", os.devnull, "-e", "trace=mmap",
                               "-e", "inject=mmap:error=ENOMEM", TOOLS["vcut"], name],
                              cwd=self.dir, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, timeout=20)

    def test_an_alias_among_many_look_alikes(self):
        original = pcx256(WIDE_PALETTE)
        for i in range(300):
            self.put("longpicture%d.pcx" % i, original)
        self.assert_report(self.run_without_mmap("LONGPI~1.PCX"), b"Cannot allocate memory")
        self.assertEqual(len(self.listing()), 300)
        for name in self.listing():
            self.assertEqual(self.read(name), original, name)
        result = self.run_without_mmap("longpicture7.pcx")
        self.assertEqual((result.stdout, result.returncode), (line("longpicture7.pcx"), 0))
        self.assertEqual(self.read("longpicture7.pcx"), narrowed(original))


class Interruption(HostCase):
    def test_blocked_device_read_can_be_interrupted(self):
        # A terminal read as the file waits for input (a FIFO is refused at
        # once and never waits).
        master, slave = pty.openpty()
        self.addCleanup(os.close, master)
        self.addCleanup(os.close, slave)
        terminal = os.ttyname(slave)
        for sig in (signal.SIGINT, signal.SIGTERM):
            with self.subTest(signal=sig):
                proc = subprocess.Popen([TOOLS["ecut"], terminal], cwd=self.dir, stdin=subprocess.DEVNULL,
                                        stdout=subprocess.PIPE)
                time.sleep(0.3)
                self.assertIsNone(proc.poll(), "ecut did not block reading the terminal")
                proc.send_signal(sig)
                proc.communicate(timeout=5)
                self.assertEqual(proc.returncode, -sig)

    def test_a_signal_between_files_acts_at_once(self):
        # A call over many files holds termination signals for each
        # conversion without blocking them: a signal that comes while none
        # is held must still end the process at once, and one the process
        # was started with ignored must stay ignored.  Here it comes as the
        # call waits on a terminal after converting two files.
        master, slave = pty.openpty()
        self.addCleanup(os.close, master)
        self.addCleanup(os.close, slave)
        terminal = os.ttyname(slave)
        original = pcx16(WIDE_PALETTE[192:240])
        names = ["a.pcx", "b.pcx"]
        cases = [(signal.SIGINT, None), (signal.SIGTERM, None), (signal.SIGHUP, None),
                 (signal.SIGINT, signal.SIGINT), (signal.SIGTERM, signal.SIGTERM)]
        for sig, ignored in cases:
            with self.subTest(signal=sig.name, ignored=ignored is not None):
                for name in names:
                    self.put(name, original)
                start = None if ignored is None else (lambda: signal.signal(ignored, signal.SIG_IGN))
                proc = subprocess.Popen([TOOLS["ecut"], *names, terminal], cwd=self.dir, stdin=subprocess.DEVNULL,
                                        stdout=subprocess.PIPE, preexec_fn=start)
                self.addCleanup(proc.kill)
                out = b""
                deadline = time.monotonic() + 10
                while out.count(b"\n") < len(names) and time.monotonic() < deadline:
                    ready, _, _ = select.select([proc.stdout], [], [], 0.1)
                    if ready:
                        out += os.read(proc.stdout.fileno(), 4096)
                self.assertEqual(out, b"".join(line(name) for name in names))
                time.sleep(0.2)
                self.assertIsNone(proc.poll(), "ecut did not block reading the terminal")
                proc.send_signal(sig)
                if ignored is not None:
                    time.sleep(0.3)
                    self.assertIsNone(proc.poll(), "an ignored %s ended the process" % sig.name)
                    sig = signal.SIGTERM if sig == signal.SIGINT else signal.SIGINT
                    proc.send_signal(sig)
                proc.communicate(timeout=5)
                self.assertEqual(proc.returncode, -sig)
                for name in names:
                    self.assertEqual(self.read(name), converted("ecut", original), name)

    def test_a_signal_held_in_a_later_file_acts_after_its_line(self):
        # The signal arrives as the second of three files is written back:
        # held, it acts once that file is complete and its line shown, and
        # the third file is never started.
        strace = self.strace_or_skip()
        original = pcx256(WIDE_PALETTE)
        names = ["a.pcx", "b.pcx", "c.pcx"]
        for sig in ("SIGTERM", "SIGINT", "SIGHUP"):
            with self.subTest(signal=sig):
                for name in names:
                    self.put(name, original)
                result = subprocess.run([strace, "-f", "-o", os.devnull, "-e", "trace=pwrite64",
                                         "-e", "inject=pwrite64:signal=%s:when=2" % sig, TOOLS["vcut"], *names],
                                        cwd=self.dir, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, timeout=20)
                self.assertEqual(result.returncode, -getattr(signal, sig))
                self.assertEqual(result.stdout, line("a.pcx") + line("b.pcx"))
                self.assertEqual([self.read(name) for name in names], [narrowed(original)] * 2 + [original])

    def strace_or_skip(self):
        strace = shutil.which("strace")
        if strace is None:
            self.skipTest("strace is not installed (Debian package strace): cannot deliver a signal "
                          "at a chosen system call")
        return strace

    def test_signal_while_the_palette_is_written(self):
        # The signal arrives as the converted palette goes to the file in one
        # pwrite.  A pwrite spanning two pages could be cut between them, so
        # the signal is held: the file is complete, the report shown, then the
        # process ends as the signal ends it.  Within one page the write
        # cannot be cut: the signal may end the process at once, and the file
        # holds all of the conversion or none of it (the report, which waits
        # for the end of the process, may then be lost).
        strace = self.strace_or_skip()
        for image, held in [(3800, True), (5000, False)]:   # palette at 3929 or 5129
            original = pcx256(WIDE_PALETTE, image=image)
            for sig in ("SIGTERM", "SIGINT", "SIGHUP"):
                with self.subTest(signal=sig, held=held):
                    self.put("pic.pcx", original)
                    result = subprocess.run([strace, "-f", "-o", os.devnull, "-e", "trace=pwrite64",
                                             "-e", "inject=pwrite64:signal=" + sig, TOOLS["vcut"], "pic.pcx"],
                                            cwd=self.dir, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                            timeout=20)
                    self.assertEqual(result.returncode, -getattr(signal, sig))
                    after = self.read("pic.pcx")
                    if held:
                        self.assertEqual(after, narrowed(original))
                        self.assertEqual(result.stdout, line("pic.pcx"))
                    else:
                        self.assertIn(after, (original, narrowed(original)))
                        self.assertIn(result.stdout, (b"", line("pic.pcx")))
                        if result.stdout:
                            self.assertEqual(after, narrowed(original))

    def test_signal_before_anything_is_written(self):
        strace = self.strace_or_skip()
        original = pcx256(WIDE_PALETTE)
        self.put("pic.pcx", original)
        # The run's first fcntl takes its lock.
        result = subprocess.run([strace, "-f", "-o", os.devnull, "-e", "trace=fcntl",
                                 "-e", "inject=fcntl:signal=SIGTERM", TOOLS["vcut"], "pic.pcx"],
                                cwd=self.dir, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, timeout=20)
        self.assertEqual(result.returncode, -signal.SIGTERM)
        self.assertEqual(result.stdout, b"")
        self.assertEqual(self.read("pic.pcx"), original)

    def test_signals_at_random_times_leave_all_or_nothing(self):
        original = pcx256(WIDE_PALETTE, image=300000)
        for i in range(40):
            self.put("pic.pcx", original)
            proc = subprocess.Popen([TOOLS["vcut"], "pic.pcx"], cwd=self.dir, stdin=subprocess.DEVNULL,
                                    stdout=subprocess.DEVNULL)
            time.sleep((i % 10) * 0.0003)
            proc.send_signal(signal.SIGTERM if i % 2 else signal.SIGINT)
            proc.wait(timeout=20)
            self.assertIn(self.read("pic.pcx"), (original, narrowed(original)), i)


if __name__ == "__main__":
    main()
