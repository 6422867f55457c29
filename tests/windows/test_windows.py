"""The Windows programs (vcut.exe ...) run under wine, on temporary
directories: conversions byte for byte, several arguments, names in another
case, short names as the system reports them, wildcards, missing names,
quoted names, paths over 260 characters, the options (and the Windows rows
of tests/command_line_table.py), output to a pipe, a file and a console, Ctrl+C on a terminal (tmux), files held by another
Windows process, read-only files, the times of a file a run left as it was,
the ZIP and each program's manifest and version information.

    test_windows.py --windows-dir DIR --dist-zip ZIP [--wine WINE64] [TEST...]

WINEPREFIX names the prefix (./run-tests makes it and starts its
wineserver); without it the suite uses, and makes once, its own below
DIR.  Exit status 77 (reported as skipped) when wine or the programs are
missing, unless CI=true, where that fails the suite.
"""

import argparse
import fcntl
import os
import pty
import re
import resource
import select
import shlex
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time
import tty
import unittest
import xml.etree.ElementTree as ElementTree
import zipfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir))
from pcx_support import TOOLS, VARIANTS, converted, expected_conversion  # noqa: E402
from pcx_support import narrow_palette, pcx16, pcx256, wide_palette  # noqa: E402
from pcx_support import licence_text, project_version, version_lines  # noqa: E402
import command_line_table  # noqa: E402
import output_table  # noqa: E402

SKIP_STATUS = 77
HELP_TXT = os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, os.pardir, "docs", "help.txt")
ARGS = None
ENV = {}

# The fixtures: name -> (bytes, {tool: why it is left alone, or None when it
# is converted}).
WIDE = wide_palette(768)
NARROW = narrow_palette(768)
NOT_256 = "a 16-colour image (ecut and ewidens convert it)"
NOT_16 = "a 256-colour image (vcut and vwiden convert it)"
FIXTURES = {
    "wide256.pcx": (pcx256(WIDE), {"vcut": None, "vwiden": "palette not in 0-63", "ecut": NOT_16,
                                   "ewidens": NOT_16}),
    "narrow256.pcx": (pcx256(NARROW), {"vcut": "palette already in 0-63", "vwiden": None, "ecut": NOT_16,
                                       "ewidens": NOT_16}),
    "wide16.pcx": (pcx16(WIDE[:48], image=1024), {"vcut": NOT_256, "vwiden": NOT_256, "ecut": None,
                                      "ewidens": "palette not in 0-63"}),
    "narrow16.pcx": (pcx16(NARROW[:48], image=1024), {"vcut": NOT_256, "vwiden": NOT_256, "ecut": "palette already in 0-63",
                                          "ewidens": None}),
    "version4.pcx": (pcx256(WIDE, version=4), dict.fromkeys(TOOLS, "not a version-5 PCX image")),
    "nomarker.pcx": (pcx256(WIDE, marker=10), {"vcut": "no 256-colour palette marker",
                                               "vwiden": "no 256-colour palette marker", "ecut": NOT_16,
                                               "ewidens": NOT_16}),
    "short.pcx": (pcx256(WIDE)[:600], {"vcut": "too short for a 256-colour palette",
                                            "vwiden": "too short for a 256-colour palette",
                                            "ecut": NOT_16, "ewidens": NOT_16}),
    "text.pcx": (b"not a picture at all\r\n" * 60, dict.fromkeys(TOOLS, "not a version-5 PCX image")),
}
ORDER = sorted(FIXTURES)
# wine draws the console's cursor around what a program writes to it.
CURSOR = re.compile(rb"\x1b\[\?25[lh]")


def skip_or_fail(reason):
    if os.environ.get("CI") == "true":
        print("FAILED: " + reason + "; under CI=true a skipped suite is a failure")
        return 1
    print("SKIPPED: " + reason)
    return SKIP_STATUS


def program(tool):
    return os.path.join(ARGS.windows_dir, tool + ".exe")


def wine(exe, *args, cwd, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, env=None, timeout=120, **kw):
    return subprocess.run([ARGS.wine, exe, *args], cwd=cwd, stdin=stdin, stdout=stdout, stderr=subprocess.PIPE,
                          env=env or ENV, timeout=timeout, **kw)


_MESSAGES = {}


def system_message(error):
    """The system's message for the Win32 error, as the reports give it
    (wine words them its own way): the helper asks FormatMessage."""
    if error not in _MESSAGES:
        result = wine(ARGS.helper, "message", str(error), cwd="/tmp")
        assert result.returncode == 0, result.stderr
        _MESSAGES[error] = result.stdout.decode().strip()
    return _MESSAGES[error]


# Win32 errors behind the reports.
FILE_NOT_FOUND, PATH_NOT_FOUND, ACCESS_DENIED, INVALID_NAME = 2, 3, 5, 123


def wineserver():
    return os.path.join(os.path.dirname(ARGS.wine), "wineserver")


def start_session(env, user=()):
    """Makes the prefix (once, under a lock: suites may share it), then sees
    that one wineserver serves every wine process of the suite, with wine's
    own background processes (services, devices) running before the first
    test: started by a test's process, they would hold its output pipes
    open long after it ended.  Returns whether it started the wineserver
    (./run-tests starts one for the whole run)."""
    quiet = dict(env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=120)
    prefix = env["WINEPREFIX"]
    with open(prefix + ".lock", "a") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        if not os.path.isdir(os.path.join(prefix, "drive_c")):
            os.makedirs(prefix, exist_ok=True)
            subprocess.run([*user, ARGS.wine, "wineboot", "-i"], check=True, **quiet)
            subprocess.run([*user, wineserver(), "-w"], **quiet)
    started = subprocess.run([*user, wineserver(), "-p"], **quiet).returncode == 0
    subprocess.run([*user, ARGS.wine, "cmd", "/c", "exit"], **quiet)
    return started


def stop_session(env, user=()):
    subprocess.run([*user, wineserver(), "-k"], env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, timeout=60)


class WineCase(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="w", dir="/tmp")
        self.addCleanup(shutil.rmtree, self.dir, True)

    def put(self, name, data):
        path = os.path.join(self.dir, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
        return path

    def read(self, name):
        with open(os.path.join(self.dir, name), "rb") as f:
            return f.read()

    def put_fixtures(self):
        for name in ORDER:
            self.put(name, FIXTURES[name][0])

    def run_tool(self, tool, *args, **kw):
        return wine(program(tool), *args, cwd=self.dir, **kw)

    def assert_report(self, result, name, message, tool="vcut"):
        self.assertEqual(result.stdout, b"")
        self.assertEqual(result.stderr, f"{tool}: {name}: {message}\r\n".encode())
        self.assertEqual(result.returncode, 1)


class Conversions(WineCase):
    def test_every_fixture_as_the_host_converts_it_in_one_run(self):
        # All the fixtures as the arguments of one run: each is converted or
        # left alone by itself, in the order given, byte for byte.
        for tool in TOOLS:
            with self.subTest(tool=tool):
                self.put_fixtures()
                result = self.run_tool(tool, *ORDER)
                word = VARIANTS[tool][2]
                expected = b"".join(name.encode() + word + b"\r\n" for name in ORDER
                                    if FIXTURES[name][1][tool] is None)
                self.assertEqual((result.stdout, result.stderr, result.returncode), (expected, b"", 0))
                for name in ORDER:
                    data = FIXTURES[name][0]
                    after = expected_conversion(tool, data)
                    self.assertEqual(after is None, FIXTURES[name][1][tool] is not None, name)
                    self.assertEqual(self.read(name), data if after is None else after, name)

    def test_verbose_and_dry_run_give_every_decision(self):
        self.put_fixtures()
        for tool in TOOLS:
            for option, would in (("-v", b""), ("-nv", b" would be")):
                with self.subTest(tool=tool, option=option):
                    before = {name: self.read(name) for name in ORDER}
                    result = self.run_tool(tool, option, *ORDER)
                    word = VARIANTS[tool][2]
                    lines = []
                    for name in ORDER:
                        reason = FIXTURES[name][1][tool]
                        lines.append(name.encode() + (would + word if reason is None
                                                      else b" left alone: " + reason.encode()) + b"\r\n")
                    self.assertEqual((result.stdout, result.stderr, result.returncode), (b"".join(lines), b"", 0))
                    if would:
                        self.assertEqual({name: self.read(name) for name in ORDER}, before)
                    # Back to the fixtures for the next tool.
                    self.put_fixtures()


class Names(WineCase):
    def test_names_reach_the_file_in_any_case_and_spelling(self):
        data = pcx256(WIDE)
        for stored, typed in (("pic.pcx", "PIC.PCX"), ("Pic.Pcx", "pIC.pcx"), ("sub/art/pic.pcx", "SUB\\Art\\PIC.pcx"),
                              ("sub/pic.pcx", "sub/pic.pcx"), ("a name with blanks.pcx", "A NAME with blanks.PCX")):
            with self.subTest(typed=typed):
                self.put(stored, data)
                result = self.run_tool("vcut", typed)
                self.assertEqual((result.stdout, result.stderr, result.returncode),
                                 (typed.encode() + b" demoted.\r\n", b"", 0))
                self.assertEqual(self.read(stored), expected_conversion("vcut", data))
                self.assertEqual(sorted(os.listdir(self.dir)), [stored.split("/")[0]])
                shutil.rmtree(self.dir)
                os.mkdir(self.dir)

    def test_an_absolute_windows_path(self):
        data = pcx256(WIDE)
        self.put("pic.pcx", data)
        typed = "Z:" + os.path.join(self.dir, "PIC.PCX").replace("/", "\\")
        result = self.run_tool("vcut", typed)
        self.assertEqual((result.stdout, result.returncode), (typed.encode() + b" demoted.\r\n", 0))
        self.assertEqual(self.read("pic.pcx"), expected_conversion("vcut", data))

    def test_short_names_as_the_system_reports_them(self):
        data = pcx256(WIDE)
        for long_name in ("a long file name.pcx", "LongPictureName.pcx", "two.dots.pcx"):
            with self.subTest(name=long_name):
                self.put(long_name, data)
                short = wine(ARGS.helper, "short", long_name, cwd=self.dir)
                self.assertEqual(short.returncode, 0, short.stderr)
                short_name = short.stdout.decode().strip()
                self.assertNotEqual(short_name.lower(), long_name.lower())
                self.assertRegex(short_name, r"^[A-Z0-9_~!#$%&'()@^{}-]{1,8}(\.[A-Z0-9_~-]{1,3})?$")
                result = self.run_tool("vcut", short_name)
                self.assertEqual((result.stdout, result.stderr, result.returncode),
                                 (short_name.encode() + b" demoted.\r\n", b"", 0))
                self.assertEqual(self.read(long_name), expected_conversion("vcut", data))
                self.assertEqual(os.listdir(self.dir), [long_name])
                os.unlink(os.path.join(self.dir, long_name))

    def test_wildcards_stand_for_the_files_they_match_in_name_order(self):
        self.put("b.pcx", pcx256(WIDE))
        self.put("A.pcx", pcx256(WIDE))
        self.put("c.pcx", pcx256(NARROW))
        self.put("d.txt", pcx256(WIDE))
        os.mkdir(os.path.join(self.dir, "dir.pcx"))
        result = self.run_tool("vcut", "-v", "*.pcx", "*.xyz")
        # A wildcard that matches nothing: the search found no file.
        not_found = system_message(FILE_NOT_FOUND).encode()
        self.assertEqual(result.stdout, b"A.pcx demoted.\r\nb.pcx demoted.\r\nc.pcx left alone: palette already in 0-63"
                         b"\r\n*.xyz failed: " + not_found + b"\r\n")
        self.assertEqual(result.stderr, b"vcut: *.xyz: " + not_found + b"\r\n")
        self.assertEqual(result.returncode, 1)
        self.assertEqual(self.read("d.txt"), pcx256(WIDE))

    def test_names_that_reach_no_file_are_reported_and_leave_nothing(self):
        os.mkdir(os.path.join(self.dir, "subdir"))
        os.mkdir(os.path.join(self.dir, "sub dir"))
        # "sub dir\" reaches the program quoted, its backslash doubled before
        # the closing quote: CommandLineToArgvW's rules give it back whole.
        # The system's message for the Win32 error behind each, or the tools'
        # own reason for a device.
        for typed, error in (("missing.pcx", FILE_NOT_FOUND), ("subdir\\no pic.pcx", FILE_NOT_FOUND),
                             ("sub dir\\", ACCESS_DENIED), ("nodir\\pic.pcx", PATH_NOT_FOUND),
                             ("nodir/pic.pcx", PATH_NOT_FOUND), ("subdir", ACCESS_DENIED),
                             ("subdir\\", ACCESS_DENIED), ("NUL", "not a regular file"),
                             ("a<b.pcx", INVALID_NAME)):
            message = error if isinstance(error, str) else system_message(error)
            for option in ([], ["-n"]):
                with self.subTest(typed=typed, option=option):
                    self.assert_report(self.run_tool("vcut", *option, typed), typed, message)
                    self.assertEqual(sorted(os.listdir(self.dir)), ["sub dir", "subdir"])
                    self.assertEqual(os.listdir(os.path.join(self.dir, "subdir")), [])

    def test_names_with_controls_or_quotes_are_shown_quoted(self):
        # Windows names may hold DEL, C1 controls and quotes; an argument
        # anything.  Each is shown in the Linux programs' quoting, and no
        # control reaches the output but the line ends.  (Wine turns Linux
        # names and arguments into Windows ones by the locale's character set.)
        utf8 = dict(ENV, LC_ALL="C.UTF-8")
        for stored, typed, shown in (("it's.pcx", "it's.pcx", "\"it's.pcx\""),
                                     ("a\x7fb.pcx", "a\x7fb.pcx", "'a'$'\\177''b.pcx'"),
                                     ("a\u009bb.pcx", "a\u009bb.pcx", "'a'$'\\302\\233''b.pcx'"),
                                     ("it's/b.pcx", "it's\\b.pcx", "'it'\\''s\\b.pcx'")):
            with self.subTest(typed=typed):
                self.put(stored, pcx256(WIDE))
                result = self.run_tool("vcut", typed, env=utf8)
                self.assertEqual((result.stdout, result.stderr, result.returncode),
                                 (shown.encode() + b" demoted.\r\n", b"", 0))
                self.assertEqual(self.read(stored), expected_conversion("vcut", pcx256(WIDE)))
        for typed, shown in (("x\x1b]0;t\x07.pcx", "'x'$'\\033'']0;t'$'\\a''.pcx'"),
                             ("a.pcx demoted.\nb.pcx", "'a.pcx demoted.'$'\\n''b.pcx'"),
                             ("a\rb\tc", "'a'$'\\r''b'$'\\t''c'")):
            with self.subTest(typed=typed):
                result = self.run_tool("vcut", "-v", typed, env=utf8)
                invalid = system_message(INVALID_NAME).encode()
                self.assertEqual((result.stdout, result.stderr, result.returncode),
                                 (shown.encode() + b" failed: " + invalid + b"\r\n",
                                  b"vcut: " + shown.encode() + b": " + invalid + b"\r\n", 1))

    def test_a_path_over_260_characters(self):
        # The manifest declares the programs long-path aware; wine sets no
        # limit of its own either way.
        folder = "\\".join("level %d %s" % (i, "x" * 50) for i in range(6))
        self.put(folder.replace("\\", "/") + "/pic.pcx", pcx256(WIDE))
        absolute = "Z:" + self.dir.replace("/", "\\") + "\\" + folder + "\\PIC.PCX"
        self.assertGreater(len(absolute), 300)
        for tool, typed in (("vcut", folder + "\\pic.pcx"), ("vwiden", absolute), ("vcut", folder + "\\*.pcx")):
            with self.subTest(typed=typed[-20:]):
                result = self.run_tool(tool, typed)
                shown = typed.replace("*", "pic").encode() + VARIANTS[tool][2] + b"\r\n"
                self.assertEqual((result.stdout, result.stderr, result.returncode), (shown, b"", 0))
        self.assertEqual(self.read(folder.replace("\\", "/") + "/pic.pcx"), expected_conversion("vcut", pcx256(WIDE)))

    def test_a_bad_name_stops_no_later_argument(self):
        self.put("pic.pcx", pcx256(WIDE))
        result = self.run_tool("vcut", "missing.pcx", "pic.pcx")
        self.assertEqual((result.stdout, result.stderr, result.returncode),
                         (b"pic.pcx demoted.\r\n", b"vcut: missing.pcx: %s\r\n" % system_message(FILE_NOT_FOUND).encode(),
                          1))


class Options(WineCase):
    def help_text(self, tool):
        descriptions = {"vcut": "Narrow the 256-colour", "vwiden": "Widen the 256-colour",
                        "ecut": "Narrow the 16-colour", "ewidens": "Widen the 16-colour"}
        with open(HELP_TXT, "rb") as f:
            host_options = "".join(line + "\n" for line in command_line_table.WINDOWS_HOST_OPTIONS).encode()
            text = f.read().replace(b"HOST_OPTIONS\n", host_options)
            text = text.replace(b"MANUAL", b"README.TXT, beside TOOL.exe").replace(b"TOOL", tool.encode())
        return text, descriptions[tool].encode()

    def test_help_by_every_spelling_and_version(self):
        for tool in TOOLS:
            text, description = self.help_text(tool)
            for option in ("/?", "-h", "--help"):
                with self.subTest(tool=tool, option=option):
                    result = self.run_tool(tool, option, "never.pcx")
                    self.assertEqual((result.stderr, result.returncode), (b"", 0))
                    self.assertNotIn(b"\n", result.stdout.replace(b"\r\n", b""))
                    lines = result.stdout.replace(b"\r\n", b"\n")
                    self.assertEqual(lines.split(b"\n")[1][:len(description)], description)
                    before, after = text.split(b"DESCRIPTION")
                    self.assertTrue(lines.startswith(before) and lines.endswith(after), lines)
            result = self.run_tool(tool, "--version")
            self.assertEqual((result.stdout, result.returncode),
                             ("".join(l + "\r\n" for l in version_lines(tool)).encode(), 0))

    def test_usage_errors_touch_nothing(self):
        self.put("pic.pcx", pcx256(WIDE))
        try_line = b"Try 'vcut --help' for more information.\r\n"
        for args, stderr in ((["-x", "pic.pcx"], b"vcut: invalid option -- 'x'\r\n" + try_line),
                             (["--frob", "pic.pcx"], b"vcut: unrecognized option '--frob'\r\n" + try_line),
                             ([], b"Usage: vcut [OPTION]... FILE...\r\n" + try_line),
                             (["-v"], b"Usage: vcut [OPTION]... FILE...\r\n" + try_line)):
            with self.subTest(args=args):
                result = self.run_tool("vcut", *args)
                self.assertEqual((result.stdout, result.stderr, result.returncode), (b"", stderr, 2))
                self.assertEqual(self.read("pic.pcx"), pcx256(WIDE))

    def test_options_end_at_double_dash_or_with_posixly_correct_at_the_first_file(self):
        self.put("-v.pcx", pcx256(WIDE))
        self.put("pic.pcx", pcx256(WIDE))
        result = self.run_tool("vcut", "--", "-v.pcx", "pic.pcx")
        self.assertEqual((result.stdout, result.returncode), (b"-v.pcx demoted.\r\npic.pcx demoted.\r\n", 0))
        result = self.run_tool("vcut", "pic.pcx", "-v", env=dict(ENV, POSIXLY_CORRECT="1"))
        self.assertEqual((result.stdout, result.stderr, result.returncode),
                         (b"", b"vcut: -v: %s\r\n" % system_message(FILE_NOT_FOUND).encode(), 1))


class CommandLines(WineCase):
    """The Windows rows of tests/command_line_table.py: each checks the
    output, the reports, the status, every file's bytes and the directory's
    entries."""

    def lay_out(self):
        shutil.rmtree(self.dir)
        os.mkdir(self.dir)
        for name, data in command_line_table.FIXTURES.items():
            self.put(name, data)
        os.mkdir(os.path.join(self.dir, command_line_table.FOLDER))

    def test_every_row(self):
        table = command_line_table
        words = {table.NOT_FOUND: system_message(FILE_NOT_FOUND), table.A_DIRECTORY: system_message(ACCESS_DENIED)}
        environment = {k: v for k, v in ENV.items() if k != "POSIXLY_CORRECT"}
        for row in table.rows_for("windows"):
            with self.subTest(row.what, tool=row.tool, args=row.args):
                self.lay_out()
                result = self.run_tool(row.tool, *row.args, env=dict(environment, **row.env))
                out = row.out
                if out == table.HELP:
                    out = table.help_lines(row.tool, table.WINDOWS_HOST_OPTIONS, "README.TXT, beside TOOL.exe")
                self.assertEqual((result.stdout.decode(), result.stderr.decode(), result.returncode),
                                 ("".join(line + "\r\n" for line in out),
                                  "".join(line + "\r\n" for line in table.worded(row.err, words)), row.status))
                self.assertEqual(sorted(os.listdir(self.dir)), sorted([*table.FIXTURES, table.FOLDER]))
                self.assertEqual(os.listdir(os.path.join(self.dir, table.FOLDER)), [])
                for name, data in table.FIXTURES.items():
                    after = converted(row.tool, data) if name in row.converted else data
                    self.assertEqual(self.read(name), after, name)


class Output(WineCase):
    def test_output_to_a_file(self):
        self.put("pic.pcx", pcx256(WIDE))
        self.put("other.pcx", pcx256(NARROW))
        with open(os.path.join(self.dir, "out.txt"), "wb") as out:
            result = self.run_tool("vcut", "-v", "pic.pcx", "other.pcx", stdout=out)
        self.assertEqual((result.stderr, result.returncode), (b"", 0))
        self.assertEqual(self.read("out.txt"), b"pic.pcx demoted.\r\nother.pcx left alone: palette already in 0-63\r\n")

    def test_output_to_a_console(self):
        # Under a pseudo-terminal the standard handles are wine's console:
        # the lines come through WriteConsoleW, and no key is waited for.
        self.put("pic.pcx", pcx256(WIDE))
        master, slave = pty.openpty()
        tty.setraw(slave)
        process = subprocess.Popen([ARGS.wine, program("vcut"), "pic.pcx", "missing.pcx"], cwd=self.dir,
                                   stdin=slave, stdout=slave, stderr=slave, env=ENV)
        os.close(slave)
        shown = b""
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline:
            ready, _, _ = select.select([master], [], [], 1)
            if not ready:
                if process.poll() is not None:
                    break
                continue
            try:
                data = os.read(master, 4096)
            except OSError:  # the last handle of the terminal closed
                break
            if not data:
                break
            shown += data
        os.close(master)
        self.assertEqual(process.wait(timeout=60), 1)
        self.assertEqual(CURSOR.sub(b"", shown),
                         b"pic.pcx demoted.\r\nvcut: missing.pcx: %s\r\n" % system_message(FILE_NOT_FOUND).encode())
        self.assertEqual(self.read("pic.pcx"), expected_conversion("vcut", pcx256(WIDE)))


class OutputTable(WineCase):
    """The rows of tests/output_table.py that Windows shares: -o to a file,
    over one, to and from "-", a FILE that is no PCX or is cut already, OUT
    that is FILE, two FILEs; every file, the listing, both outputs and the
    status."""

    def tree(self):
        found = {}
        for where, dirs, files in os.walk(self.dir):
            for d in dirs:
                found[os.path.relpath(os.path.join(where, d), self.dir) + "/"] = None
            for f in files:
                with open(os.path.join(where, f), "rb") as h:
                    found[os.path.relpath(os.path.join(where, f), self.dir)] = h.read()
        return found

    def test_every_command_line(self):
        for row in output_table.ROWS:
            if "windows" not in row.hosts:
                continue
            with self.subTest(row=row.name):
                shutil.rmtree(self.dir)
                os.mkdir(self.dir)
                for name, data in row.before.items():
                    if name.endswith("/"):
                        os.makedirs(os.path.join(self.dir, name), exist_ok=True)
                    else:
                        self.put(name, data)
                kw = {"input": row.stdin} if row.stdin is not None else {}
                if kw:
                    kw["stdin"] = None
                result = self.run_tool(row.tool, *row.args, **kw)
                self.assertIn(result.stderr, output_table.fills(row.stderr, "windows"))
                self.assertEqual(result.stdout, output_table.fill(row.stdout, "windows"))
                self.assertEqual(result.returncode, row.status)
                self.assertEqual(self.tree(), row.before if row.after is None else row.after)


class Interrupt(WineCase):
    INTERRUPTED = 0xC000013A  # STATUS_CONTROL_C_EXIT; wine's own status keeps its low byte

    def test_ctrl_c_lets_the_file_being_converted_finish_then_ends_the_program(self):
        # Ctrl+C typed on a terminal: tmux runs the program on a terminal of
        # its own, where wine's console takes ^C for a CTRL_C_EVENT, and types
        # it once the first lines are out.
        if shutil.which("tmux") is None:
            if os.environ.get("CI") == "true":
                self.fail("tmux is not installed (apt-get install tmux)")
            self.skipTest("tmux is not installed (apt-get install tmux)")
        names = ["f%04d.pcx" % i for i in range(3000)]
        for name in names:
            self.put(name, pcx256(WIDE))
        tmux = ["tmux", "-f", "/dev/null", "-S", os.path.join(self.dir, "tmux")]
        command = shlex.join(["env", "WINEPREFIX=" + ENV["WINEPREFIX"], "WINEDEBUG=-all", ARGS.wine,
                              program("vcut"), "*.pcx"]) + " >out.txt 2>err.txt; echo $? >status.txt"
        subprocess.run([*tmux, "new-session", "-d", "-s", "pcx", "-x", "120", "-y", "40", "-c", self.dir, command],
                       env=ENV, check=True, timeout=60)
        self.addCleanup(subprocess.run, [*tmux, "kill-server"], stderr=subprocess.DEVNULL, timeout=60)

        def wait_for(condition):
            deadline = time.monotonic() + 60
            while not condition():
                self.assertLess(time.monotonic(), deadline)
                time.sleep(0.05)

        def lines():
            path = os.path.join(self.dir, "out.txt")
            return self.read("out.txt").count(b"\n") if os.path.exists(path) else 0

        wait_for(lambda: lines() >= 3)
        subprocess.run([*tmux, "send-keys", "-t", "pcx", "C-c"], check=True, timeout=60)
        wait_for(lambda: os.path.exists(os.path.join(self.dir, "status.txt"))
                 and self.read("status.txt").endswith(b"\n"))
        self.assertEqual(int(self.read("status.txt")), self.INTERRUPTED & 0xFF)
        self.assertEqual(self.read("err.txt"), b"")
        # Each file that was started was finished and named; the next one
        # was never started.
        shown = self.read("out.txt")
        done = shown.count(b"\n")
        self.assertLess(done, len(names))
        self.assertEqual(shown, b"".join(name.encode() + b" demoted.\r\n" for name in names[:done]))
        for i, name in enumerate(names):
            self.assertEqual(self.read(name), expected_conversion("vcut", pcx256(WIDE)) if i < done else pcx256(WIDE),
                             name)


class Sharing(WineCase):
    def test_a_file_another_windows_process_holds(self):
        # The program opens with read and write access and lets others only
        # read: a holder that writes, or lets nobody write, keeps it off.
        data = pcx256(WIDE)
        for access, share, converts in (("rw", "-", False), ("r", "r", False), ("rw", "rw", False),
                                        ("r", "rw", True), ("-", "-", True)):
            with self.subTest(access=access, share=share):
                self.put("pic.pcx", data)
                holder = subprocess.Popen([ARGS.wine, ARGS.helper, "hold", "pic.pcx", access, share], cwd=self.dir,
                                          stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=ENV)
                try:
                    self.assertEqual(holder.stdout.readline().strip(), b"held")
                    result = self.run_tool("vcut", "pic.pcx")
                finally:
                    holder.stdin.close()
                    holder.wait(timeout=60)
                    holder.stdout.close()
                if converts:
                    self.assertEqual((result.stdout, result.stderr, result.returncode), (b"pic.pcx demoted.\r\n", b"", 0))
                    self.assertEqual(self.read("pic.pcx"), expected_conversion("vcut", data))
                else:
                    self.assert_report(result, "pic.pcx", "locked by another program")
                    self.assertEqual(self.read("pic.pcx"), data)


class Times(WineCase):
    """A run that converts nothing leaves the file's modification time as it
    was: an end with nothing to do, a dry run, and a write-back cut short by
    a file-size limit (the wineserver, started without one, serves on),
    whose palette is put back.  wine reads a file as it opens it: the
    access time is wine's.  Times in whole microseconds, which Windows'
    100-nanosecond times hold exactly."""

    MTIME = 1_500_000_000_123_456_000

    def test_the_modification_time_of_a_run_that_converts_nothing(self):
        data = pcx256(WIDE, image=256)  # 1,153 bytes, the palette at 385-1152

        def limited():
            resource.setrlimit(resource.RLIMIT_FSIZE, (1024, 1024))
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        for options, fixture, child, failed in ((("-v",), pcx256(NARROW), None, False),
                                                (("-n",), data, None, False),
                                                ((), data, limited, True)):
            with self.subTest(options=options, limit=child is not None):
                path = self.put("pic.pcx", fixture)
                os.utime(path, ns=(self.MTIME, self.MTIME))
                result = self.run_tool("vcut", *options, "pic.pcx", preexec_fn=child)
                self.assertEqual(result.returncode, 1 if failed else 0, result.stderr)
                self.assertEqual(result.stdout == b"", failed)
                self.assertEqual(self.read("pic.pcx"), fixture)
                self.assertEqual(os.stat(path).st_mtime_ns, self.MTIME)


class Reasons(WineCase):
    """Why a file cannot be converted, in Windows' words: each cause for real
    and as a dry run, which fails the same file with the same report, and
    says "would fail" where it foresaw the failure rather than met it.  The
    read-only file is ReadOnly's (it needs a user of its own)."""

    def held(self, name, share):
        holder = subprocess.Popen([ARGS.wine, ARGS.helper, "hold", name, "rw", share], cwd=self.dir,
                                  stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=ENV)
        self.assertEqual(holder.stdout.readline().strip(), b"held")

        def release():
            holder.stdin.close()
            holder.wait(timeout=60)
            holder.stdout.close()
        self.addCleanup(release)

    def too_large(self, name):
        path = os.path.join(self.dir, name)
        data = self.read(name)
        with open(path, "r+b") as f:
            f.truncate(5 << 30)
            f.seek((5 << 30) - 769)
            f.write(data[-769:])

    def test_every_cause_for_real_and_as_a_dry_run(self):
        causes = [
            # what, the name given, how, the reason (a Win32 error or the tools' words), foreseen by the dry run
            ("a directory", "pic.pcx", lambda n: (os.unlink(os.path.join(self.dir, n)),
                                                  os.mkdir(os.path.join(self.dir, n))), ACCESS_DENIED, False),
            ("a missing file", "missing.pcx", lambda n: None, FILE_NOT_FOUND, False),
            ("a missing directory", "nodir\\pic.pcx", lambda n: None, PATH_NOT_FOUND, False),
            # The dry run's own open for reading meets a holder that lets
            # nobody read; it foresees the refusal of one that lets others read.
            ("a file another program holds, sharing nothing", "pic.pcx", lambda n: self.held(n, "-"),
             "locked by another program", False),
            ("a file another program writes", "pic.pcx", lambda n: self.held(n, "r"),
             "locked by another program", True),
            ("a file over 4 GiB", "pic.pcx", self.too_large, "2 GiB or larger: too large", False),
        ]
        for what, name, make, error, foreseen in causes:
            with self.subTest(what):
                self.put("pic.pcx", pcx256(WIDE))
                make(name)
                reason = (error if isinstance(error, str) else system_message(error)).encode()
                listing = sorted(os.listdir(self.dir))
                size = os.path.getsize(os.path.join(self.dir, "pic.pcx"))
                report = b"vcut: " + name.encode() + b": " + reason + b"\r\n"
                dry = self.run_tool("vcut", "-n", name)
                would = name.encode() + b" would fail: " + reason + b"\r\n" if foreseen else b""
                self.assertEqual((dry.stdout, dry.stderr, dry.returncode), (would, report, 1), "the dry run")
                real = self.run_tool("vcut", name)
                self.assertEqual((real.stdout, real.stderr, real.returncode), (b"", report, 1), "the real run")
                self.assertEqual(sorted(os.listdir(self.dir)), listing)
                self.assertEqual(os.path.getsize(os.path.join(self.dir, "pic.pcx")), size)
                if os.path.isfile(os.path.join(self.dir, "pic.pcx")) and size < (1 << 20):
                    self.assertEqual(self.read("pic.pcx"), pcx256(WIDE))
            self.doCleanups()
            self.setUp()


class ReadOnly(WineCase):
    # Run as root, wine opens a read-only file for writing: the programs run
    # as an unprivileged user, with a prefix and a wineserver of its own.
    USER = 65534

    def test_a_read_only_file_is_reported_and_unchanged(self):
        if os.getuid() != 0:
            self.skipTest("needs root to run wine as another user (setpriv)")
        home = tempfile.mkdtemp(prefix="wro", dir="/tmp")
        self.addCleanup(shutil.rmtree, home, True)
        os.chown(home, self.USER, self.USER)
        os.chmod(self.dir, 0o777)
        env = {"PATH": "/usr/bin:/bin", "HOME": home, "WINEDEBUG": "-all", "WINEPREFIX": os.path.join(home, "prefix")}
        user = ["setpriv", f"--reuid={self.USER}", f"--regid={self.USER}", "--clear-groups"]

        def as_user(*command):
            return subprocess.run([*user, *command], cwd=self.dir, env=env, stdin=subprocess.DEVNULL,
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)

        os.mkdir(env["WINEPREFIX"])
        os.chown(env["WINEPREFIX"], self.USER, self.USER)
        start_session(env, user)
        self.addCleanup(stop_session, env, user)
        exe_dir = os.path.join(home, "bin")
        shutil.copytree(ARGS.windows_dir, exe_dir, ignore=shutil.ignore_patterns("*[!e]"))
        data = pcx256(WIDE)
        self.put("ro.pcx", data)
        self.put("rw.pcx", data)
        os.chmod(os.path.join(self.dir, "ro.pcx"), 0o444)
        os.chmod(os.path.join(self.dir, "rw.pcx"), 0o666)
        result = as_user(ARGS.wine, os.path.join(exe_dir, "vcut.exe"), "ro.pcx", "rw.pcx")
        denied = system_message(ACCESS_DENIED).encode()
        self.assertEqual((result.stdout, result.stderr, result.returncode),
                         (b"rw.pcx demoted.\r\n", b"vcut: ro.pcx: " + denied + b"\r\n", 1))
        self.assertEqual(self.read("ro.pcx"), data)
        self.assertEqual(self.read("rw.pcx"), expected_conversion("vcut", data))
        # A dry run only reads, and foresees the refusal.
        result = as_user(ARGS.wine, os.path.join(exe_dir, "vcut.exe"), "-n", "ro.pcx")
        self.assertEqual((result.stdout, result.stderr, result.returncode),
                         (b"ro.pcx would fail: " + denied + b"\r\n", b"vcut: ro.pcx: " + denied + b"\r\n", 1))
        self.assertEqual(self.read("ro.pcx"), data)


def pe_resources(image):
    """The resources of a PE image: {(type id, name id): bytes}."""
    pe = struct.unpack_from("<I", image, 0x3C)[0]
    assert image[pe:pe + 4] == b"PE\0\0"
    sections, optional_size = struct.unpack_from("<2xH12xH", image, pe + 4)
    optional = pe + 24
    pe32_plus = struct.unpack_from("<H", image, optional)[0] == 0x20B
    rva = struct.unpack_from("<I", image, optional + (112 if pe32_plus else 96) + 2 * 8)[0]

    def offset(address):
        for i in range(sections):
            size, start, raw_size, raw = struct.unpack_from("<IIII", image, optional + optional_size + 40 * i + 8)
            if start <= address < start + max(size, raw_size):
                return address - start + raw
        raise ValueError(hex(address))

    root = offset(rva)

    def entries(table):
        named, numbered = struct.unpack_from("<12xHH", image, root + table)
        return [struct.unpack_from("<II", image, root + table + 16 + 8 * i) for i in range(named + numbered)]

    found = {}
    for kind, names in entries(0):
        for name, languages in entries(names & 0x7FFFFFFF):
            for _, entry in entries(languages & 0x7FFFFFFF):
                address, size = struct.unpack_from("<II", image, root + entry)
                found[(kind, name)] = image[offset(address):offset(address) + size]
    return found


def version_info(block):
    """A VS_VERSIONINFO resource: its fixed part's file and product versions
    (each as four numbers) and the strings of its string tables."""
    strings, fixed = {}, []

    def walk(at, end):
        while at + 6 <= end:
            length, value_length, text = struct.unpack_from("<HHH", block, at)
            key_end = at + 6
            while block[key_end:key_end + 2] != b"\0\0":
                key_end += 2
            key = block[at + 6:key_end].decode("utf-16-le")
            value = (key_end + 2 + 3) & ~3
            size = value_length * 2 if text else value_length
            if key == "VS_VERSION_INFO":
                signature, _, file_ms, file_ls, product_ms, product_ls = struct.unpack_from("<6I", block, value)
                assert signature == 0xFEEF04BD
                fixed.extend([(file_ms >> 16, file_ms & 0xFFFF, file_ls >> 16, file_ls & 0xFFFF),
                              (product_ms >> 16, product_ms & 0xFFFF, product_ls >> 16, product_ls & 0xFFFF)])
            elif text and value_length:
                strings[key] = block[value:value + size].decode("utf-16-le").rstrip("\0")
            walk((value + size + 3) & ~3, at + length)
            at = (at + length + 3) & ~3

    walk(0, len(block))
    return fixed, strings


class Package(unittest.TestCase):
    def test_each_program_carries_its_manifest_and_version_information(self):
        version = project_version()
        numbers = tuple(int(n) for n in version.split(".")) + (0,)
        ns = {"v1": "urn:schemas-microsoft-com:asm.v1", "v3": "urn:schemas-microsoft-com:asm.v3",
              "compat": "urn:schemas-microsoft-com:compatibility.v1",
              "ws": "http://schemas.microsoft.com/SMI/2016/WindowsSettings"}
        windows_7_to_11 = {"{35138b9a-5d96-4fbd-8e2d-a2440225f93a}", "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}",
                           "{1f676c76-80e1-4239-95bb-83d0f6d0da78}", "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"}
        for tool in TOOLS:
            with self.subTest(tool=tool):
                with open(program(tool), "rb") as f:
                    resources = pe_resources(f.read())
                # RT_MANIFEST 1: the one Windows reads when it starts a program.
                manifest = ElementTree.fromstring(resources[(24, 1)])
                level = manifest.find("v3:trustInfo/v3:security/v3:requestedPrivileges/v3:requestedExecutionLevel", ns)
                self.assertEqual(level.get("level"), "asInvoker")
                self.assertEqual({e.get("Id") for e in manifest.findall("compat:compatibility/compat:application/"
                                                                          "compat:supportedOS", ns)}, windows_7_to_11)
                self.assertEqual(manifest.find("v3:application/v3:windowsSettings/ws:longPathAware", ns).text, "true")
                # RT_VERSION 1.
                fixed, strings = version_info(resources[(16, 1)])
                self.assertEqual(fixed, [numbers, numbers])
                self.assertEqual(strings["ProductName"], "PCX palette tools")
                self.assertEqual(strings["FileVersion"], version)
                self.assertEqual(strings["ProductVersion"], version)
                self.assertEqual(strings["OriginalFilename"], tool + ".exe")
                self.assertEqual(strings["LegalCopyright"], "Copyright (C) 2026 The PCX palette tools authors")
                self.assertIn("palette of PCX images", strings["FileDescription"])

    def test_the_zip_holds_the_programs_a_windows_readme_and_the_licence(self):
        with zipfile.ZipFile(ARGS.dist_zip) as z:
            self.assertEqual(sorted(z.namelist()), sorted(["README.TXT", "LICENSE.TXT"] + [t + ".exe" for t in TOOLS]))
            readme = z.read("README.TXT")
            # The licence as LICENSE has it, in CR LF line ends.
            self.assertEqual(z.read("LICENSE.TXT"), licence_text().replace(b"\n", b"\r\n"))
            for tool in TOOLS:
                self.assertEqual(z.read(tool + ".exe")[:2], b"MZ")
        self.assertNotIn(b"\n", readme.replace(b"\r\n", b""))
        self.assertTrue(readme.endswith(b"\r\n"))
        self.assertIn(f"VERSION {project_version()}".encode(), readme)
        self.assertIn(b"MIT", readme)
        self.assertIn(b"LICENSE.TXT", readme)


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--windows-dir", required=True)
    parser.add_argument("--dist-zip", required=True)
    parser.add_argument("--wine", default="/usr/lib/wine/wine64")
    ARGS, rest = parser.parse_known_args()
    ARGS.windows_dir = os.path.abspath(ARGS.windows_dir)
    ARGS.helper = os.path.join(ARGS.windows_dir, "wintest.exe")
    if not os.access(ARGS.wine, os.X_OK):
        return skip_or_fail(f"wine is not installed ({ARGS.wine}; apt-get install wine wine64)")
    missing = [p for p in [program(t) for t in TOOLS] + [ARGS.helper, ARGS.dist_zip] if not os.path.exists(p)]
    if missing:
        return skip_or_fail("the Windows programs were not built (the cross compiler g++-mingw-w64-x86-64-posix "
                            "is missing): " + " ".join(missing))
    ENV.update(os.environ)
    ENV["WINEDEBUG"] = "-all"
    ENV.setdefault("WINEPREFIX", os.path.join(ARGS.windows_dir, "wine-prefix"))
    started = start_session(ENV)
    try:
        program_result = unittest.main(module="__main__", argv=[sys.argv[0], *rest], verbosity=2, exit=False).result
    finally:
        if started:
            stop_session(ENV)
    return 0 if program_result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
