"""The .COM programs in a real DOS: DOSBox, headless.

All cases run in one DOSBox start: the suite writes fixtures and one batch file
into a temporary directory mounted as drive C (and a second one mounted as the
read-only CD-ROM drive D), DOSBox runs the batch file and exits, and the tests
then read what the programs left behind: the files, their redirected output,
their exit status (told apart in the batch file with IF ERRORLEVEL) and, for
console output, the text screen saved by DOSTEST.COM.

The conversions are compared byte for byte with the host executables run on
copies of the same files, and with the rescale model of pcx_support.

DOSBox never makes the critical-error call itself, so DOSTEST.COM stands in
for a failing device: it hooks int 21h, starts a tool, and turns one chosen
call of the tool into the int 24h call DOS makes for a hardware failure.  The
DOS version set with VER SET picks the way the call is left: "fail" from DOS
3.10 on, unwound by the tool before that.

Usage: test_dos.py --dos-dir DIR --helper DOSTEST.COM --vcut PATH
                   --vwiden PATH --ecut PATH --ewidens PATH [unittest arguments]
Exit status 77 (reported as skipped) when DOSBox is not installed, unless
CI=true, where a missing DOSBox fails the suite.
"""

import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir))
from pcx_support import DOS_PROGRAMS, TOOLS, VARIANTS, add_tool_arguments, expected_conversion  # noqa: E402
from pcx_support import narrow_palette, pcx, wide_palette  # noqa: E402

SKIP_STATUS = 77
SHAPE = 0x010D  # a cursor shape of our own, not the BIOS default 0607h
HOST = {}
DOS_DIR = None
HELPER = None


# ---- PCX fixtures ---------------------------------------------------------------

def fixtures():
    """name -> bytes; every file any of the four tools may meet."""
    files = {
        "T256W.PCX": pcx(trailer=wide_palette(768)),
        "T256N.PCX": pcx(trailer=narrow_palette(768)),
        "H16W.PCX": pcx(bits=1, planes=4, header_palette=wide_palette(48), width=24),
        "H16N.PCX": pcx(bits=1, planes=4, header_palette=narrow_palette(48), width=24),
        "RGB24.PCX": pcx(planes=3, trailer=wide_palette(768)),
        "VER3.PCX": pcx(version=3, trailer=wide_palette(768)),
        "NOMARK.PCX": pcx(trailer=wide_palette(768), marker=0),
        "SHORT.PCX": pcx(trailer=wide_palette(500), marker=0x0C, width=4, height=1),
    }
    files.update(real_encoder_fixtures())
    return files


def real_encoder_fixtures():
    """Files from independent encoders, where they are installed."""
    made = {}
    try:
        from PIL import Image
    except ImportError:
        print("note: Pillow missing, no Pillow-made fixture", file=sys.stderr)
    else:
        import io
        for tag, palette in (("W", wide_palette(768)), ("N", narrow_palette(768))):
            image = Image.new("P", (20, 10))
            image.putpalette(list(palette))
            image.putdata([(x * y) % 256 for y in range(10) for x in range(20)])
            buffer = io.BytesIO()
            image.save(buffer, format="PCX")
            made["PILLOW%s.PCX" % tag] = buffer.getvalue()
    ppmtopcx = shutil.which("ppmtopcx")
    if ppmtopcx is None:
        print("note: netpbm missing, no ppmtopcx-made 16-colour fixture", file=sys.stderr)
    else:
        # Up to 16 colours: ppmtopcx writes the 16-colour four-plane form.
        for tag, top in (("W", 255), ("N", 63)):
            # Sixteen distinct colours, so that it uses all four planes.
            colours = [(top - i * 3, (i * 41) % (top + 1), i) for i in range(16)]
            ppm = b"P6 16 2 255\n" + b"".join(
                bytes(colours[(x + y) % 16]) for y in range(2) for x in range(16))
            result = subprocess.run([ppmtopcx], input=ppm, capture_output=True)
            if result.returncode == 0:
                made["NETPBM%s.PCX" % tag] = result.stdout
    return made


# ---- Batch files and what they leave behind --------------------------------------

def status_lines(n, redirect=" > "):
    """Batch lines that write the exit status of the command before them to
    STn.TXT ("status 0", "status 1" or "status 2 or more")."""
    # IF ERRORLEVEL k is true for every status of k or more.
    return [
        "if errorlevel 2 goto S%sB" % n,
        "if errorlevel 1 goto S%sA" % n,
        "echo status 0%sST%s.TXT" % (redirect, n),
        "goto S%sZ" % n,
        ":S%sA" % n,
        "echo status 1%sST%s.TXT" % (redirect, n),
        "goto S%sZ" % n,
        ":S%sB" % n,
        "echo status 2 or more%sST%s.TXT" % (redirect, n),
        ":S%sZ" % n,
    ]


class Results:
    """Reads what the cases of one run left behind, through read(name): the
    redirected output OUTn.TXT, the exit status STn.TXT and the text screen
    SCRn.BIN saved by DOSTEST.COM."""

    def read(self, name):
        raise NotImplementedError

    def output(self, n):
        return self.read("OUT%s.TXT" % n)

    def exit_status(self, n):
        text = self.read("ST%s.TXT" % n).decode("ascii")
        match = re.match(r"status (\d)", text)
        if match is None:
            raise AssertionError("status file %s: %r" % (n, text))
        return int(match.group(1))

    def screen(self, n, columns):
        """The saved screen: a (characters, attribute bytes) pair a row."""
        data = self.read("SCR%s.BIN" % n)
        rows = [data[i:i + columns * 2] for i in range(0, len(data), columns * 2)]
        return [(row[0::2].decode("latin-1"), row[1::2]) for row in rows]


def memory_cases(image):
    """(label, paragraphs) for a program of image bytes started by DOSTEST X:
    "short" leaves too little room for the C++ start-up to run at all;
    "tight" lets it run and find its stack cut short; "enough" is a whole
    segment's worth."""
    return [("short", (image + 0x100 + 2048) // 16),
            ("tight", (image + 0x100 + 8192) // 16),
            ("enough", 0x1000 + 0x80)]


def check_memory_case(test, results, n, label, name, original):
    """VCUT on name, started with the memory of the label: "Out of memory"
    and the file untouched, or (enough) the file converted."""
    if label == "enough":
        test.assertEqual(results.output(n), b"\r\n" + name.encode() + b" demoted.\r\n")
        test.assertEqual(results.exit_status(n), 0)
        test.assertEqual(results.read(name), expected_conversion("vcut", original))
    else:
        test.assertEqual(results.output(n), b"\r\nOut of memory\r\n")
        test.assertEqual(results.exit_status(n), 1)
        test.assertEqual(results.read(name), original)


def check_conversion(test, results, n, tool, name, original, host_dir, host_tail):
    """One case of the matrix: the file and the redirected report match the
    model, and the host tool run on a copy in host_dir with host_tail leaves
    the same bytes.  True when the tool converted the file."""
    after = results.read(name)
    expected = expected_conversion(tool, original)
    test.assertEqual(after, original if expected is None else expected)
    word = VARIANTS[tool][2]
    test.assertEqual(results.output(n),
                     b"" if expected is None else b"\r\n" + name.encode() + word + b"\r\n")
    test.assertEqual(results.exit_status(n), 0)
    host_copy = os.path.join(host_dir, name)
    with open(host_copy, "wb") as f:
        f.write(original)
    # The host tool converts the same files to the same bytes; what it says
    # is its own (one line naming the file as given), not the DOS console's.
    status, stdout = run_host(tool, host_dir, host_tail)
    with open(host_copy, "rb") as f:
        test.assertEqual(after, f.read(), "DOS and host files differ")
    test.assertEqual(stdout, b"" if expected is None else host_tail.encode() + word + b"\n")
    test.assertEqual(status, 0)
    return expected is not None


def missing_tools_status(reason):
    """The exit status of a suite whose emulator is missing: skipped, or
    failed under CI=true."""
    if os.environ.get("CI") == "true":
        print("FAILED: " + reason + "; under CI=true a skipped suite is a failure")
        return 1
    print("SKIPPED: " + reason)
    return SKIP_STATUS


# ---- The one DOSBox run -----------------------------------------------------------

class Batch:
    """Collects the batch file's lines; each case gets a number for its files."""

    def __init__(self):
        self.lines = ["@echo off"]
        self.count = 0

    def number(self):
        self.count += 1
        return "%03d" % self.count

    def run_redirected(self, command, n, mode=None):
        """Runs command with standard output to OUTn.TXT, its status to STn.TXT;
        in BIOS video mode mode, when given."""
        if mode:
            self.lines.append("DOSTEST M %s" % mode)
        self.lines.append("%s > OUT%s.TXT" % (command, n))
        self.status(n)
        if mode:
            self.lines.append("DOSTEST M 3")

    def run_on_console(self, command, n, mode=None):
        """Runs command on a cleared screen and saves the screen to SCRn.BIN."""
        self.lines.append("DOSTEST M %s" % mode if mode else "DOSTEST C")
        self.lines.append(command)
        self.status(n)
        self.lines.append("DOSTEST S SCR%s.BIN" % n)
        if mode:
            self.lines.append("DOSTEST M 3")

    def status(self, n):
        self.lines += status_lines(n)


def dosbox_config(autoexec):
    """A DOSBox configuration for a run without a window or sound, which runs
    the lines of autoexec at its start."""
    return """[sdl]
fullscreen=false
output=surface
[dosbox]
machine=svga_s3
memsize=16
[cpu]
core=normal
cputype=386
cycles=max
[mixer]
nosound=true
[speaker]
pcspeaker=false
[autoexec]
""" + "".join(line + "\n" for line in autoexec)


def dosbox_env(home):
    """DOSBox's environment: no display or audio device, its own home."""
    return dict(os.environ, SDL_VIDEODRIVER="dummy", SDL_AUDIODRIVER="dummy", HOME=home)


def run_dosbox(work, drive_c, drive_d, batch):
    with open(os.path.join(drive_c, "SUITE.BAT"), "w", newline="\r\n") as f:
        f.write("\n".join(batch.lines) + "\n")
    config = os.path.join(work, "dosbox.conf")
    with open(config, "w") as f:
        f.write(dosbox_config(['mount c "%s"' % drive_c, 'mount d "%s" -t cdrom' % drive_d,
                               "c:", "call SUITE.BAT", "exit"]))
    env = dosbox_env(work)
    try:
        result = subprocess.run(
            ["dosbox", "-conf", config, "-exit"], env=env, cwd=work,
            stdin=subprocess.DEVNULL, capture_output=True, timeout=240)
    except subprocess.TimeoutExpired:
        done = sorted(f for f in os.listdir(drive_c) if re.match(r"ST\d+\.TXT$", f))
        raise RuntimeError("DOSBox did not finish within 240 s: a program hung or waited "
                           "for a key; the last case that ended: %s" % (done[-1:] or "none"))
    if result.returncode != 0:
        raise RuntimeError("dosbox failed: %r" % result.stderr[-2000:])


def run_host(tool, directory, tail):
    """The host executable on its own copy, output redirected to a pipe."""
    result = subprocess.run([HOST[tool], tail], cwd=directory, stdin=subprocess.DEVNULL,
                            capture_output=True, timeout=60)
    return result.returncode, result.stdout


class DosSuite(Results, unittest.TestCase):
    """Sets up every case, runs DOSBox once, and keeps what each case needs."""

    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="pcx-dos-")
        cls.c = os.path.join(cls.work, "c")
        cls.d = os.path.join(cls.work, "d")
        os.makedirs(cls.c)
        os.makedirs(cls.d)
        for name in DOS_PROGRAMS:
            shutil.copy(os.path.join(DOS_DIR, name), cls.c)
        shutil.copy(HELPER, os.path.join(cls.c, "DOSTEST.COM"))
        cls.fixtures = fixtures()
        batch = Batch()
        # First, so that every later case also shows that the machine came
        # through the critical-error paths intact.
        cls.critical = cls.plan_critical(batch)
        cls.injected = cls.plan_injected(batch)
        cls.matrix = cls.plan_matrix(batch)
        cls.quiet = cls.plan_quiet(batch)
        cls.reports = cls.plan_reports(batch)
        cls.screens = cls.plan_screens(batch)
        cls.scrolls = cls.plan_scrolls(batch)
        cls.graphics = cls.plan_graphics(batch)
        cls.prompt = cls.plan_prompt(batch)
        cls.settings = cls.plan_settings(batch)
        cls.fatal = cls.plan_fatal(batch)
        cls.versions = cls.plan_versions(batch)
        cls.memory = cls.plan_memory(batch)
        run_dosbox(cls.work, cls.c, cls.d, batch)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work, ignore_errors=True)

    @classmethod
    def place(cls, name, data, drive=None):
        with open(os.path.join(drive or cls.c, name), "wb") as f:
            f.write(data)

    # -- planning: each returns what its test checks later ----------------------

    @classmethod
    def plan_critical(cls, batch):
        """The int 24h entry, driven by DOSTEST's stand-in for a failing DOS
        call (DOSBox itself never makes the critical-error call)."""
        cases = []
        for argument, version, outcome in [
            ("I38", None, "returned"),    # ignore: the call returns to its caller
            ("A38", None, "failed"),      # abandon on DOS 5: DOS fails the call
            ("A38", (3, 10), "failed"),   # "fail" exists from DOS 3.10 on
            ("A38", (3, 0), "unwound"),   # before it the entry unwinds DOS itself
            ("A30", None, "unwound"),     # "fail" not offered for this error
            ("A80", None, "unwound"),     # a non-disk error, no action offered
            # a second critical error inside the handler's own DOS call
            ("N38", None, "inner=returned failed"),
            ("N38", (3, 0), "inner=returned unwound"),
        ]:
            n = batch.number()
            if version:
                batch.lines.append("ver set %d %d" % version)
            batch.run_redirected("DOSTEST K %s" % argument, n)
            if version:
                batch.lines.append("ver set 5 0")
            cases.append((n, argument, version, outcome))
        return cases

    # Critical errors met by the tools' own calls: (what, DOS version, DOS
    # function, int 24h AH, error code, which call of the function, the file
    # or None for a missing name, the error report's text, the file after).
    INJECTED = [
        ("first palette write, write-protected", None, 0x40, 0x38, 0x00, 1,
         "T256W.PCX", "Permission denied", "unchanged"),
        ("200th palette write, write-protected", None, 0x40, 0x38, 0x00, 200,
         "T256W.PCX", "Permission denied", "unchanged"),
        ("first palette write, before DOS 3.10", (3, 0), 0x40, 0x38, 0x00, 1,
         "T256W.PCX", "Permission denied", "unchanged"),
        ("probe's create, drive not ready", None, 0x5B, 0x38, 0x02, 1,
         None, "Disk not ready", "absent"),
        ("probe's create, write-protected", None, 0x5B, 0x39, 0x00, 1,
         None, "Permission denied", "absent"),
        ("open, not ready on a character device", None, 0x3D, 0xB8, 0x02, 1,
         "T256W.PCX", "Device timeout", "unchanged"),
        ("fifth read, unknown media, before DOS 3.10", (3, 0), 0x3F, 0x38, 0x07, 5,
         "T256W.PCX", "Disk-media error", "unchanged"),
        # The close comes before the completion report: its failure is the
        # one report, and the palette is put back.
        ("close of file 1, write fault", None, 0x3E, 0x38, 0x0A, 1,
         "T256W.PCX", "Device fault", "unchanged"),
    ]

    @classmethod
    def plan_injected(cls, batch):
        """VCUT started by DOSTEST E, which makes one of its DOS calls meet a
        critical error: the whole road from int 24h to the error report."""
        cases = []
        for case in cls.INJECTED:
            label, version, function, ah, code, nth, fixture, message, after = case
            n = batch.number()
            name = "I%s.PCX" % n
            if fixture:
                cls.place(name, cls.fixtures[fixture])
            if version:
                batch.lines.append("ver set %d %d" % version)
            batch.run_redirected("DOSTEST E %X %X %X %X VCUT.COM %s" % (
                function, ah, code, nth, name), n)
            if version:
                batch.lines.append("ver set 5 0")
            cases.append((n, name, case))
        return cases

    @classmethod
    def plan_matrix(cls, batch):
        """Every tool on its own copy of every fixture, output redirected."""
        cases = []
        for tool in TOOLS:
            for fixture, data in sorted(cls.fixtures.items()):
                n = batch.number()
                name = "M%s.PCX" % n
                cls.place(name, data)
                batch.run_redirected("%s %s" % (tool.upper(), name), n)
                cases.append((n, tool, fixture, name, data))
        return cases

    @classmethod
    def plan_quiet(cls, batch):
        """Runs that must end with no output, status 0 and files unchanged."""
        cases = []
        for label, tail, files in [
            ("empty tail", "", {}),
            ("blank tail", "    ", {}),
            ("wrong layout", "Q%s.PCX", {"Q%s.PCX": cls.fixtures["H16W.PCX"]}),
            ("missing file", "NOSUCH.PCX", {}),
            ("missing file, lower case", "absent.pcx", {}),
            ("path that does not exist", "NODIR\\X.PCX", {}),
        ]:
            n = batch.number()
            placed = {pattern % n: data for pattern, data in files.items()}
            for name, data in placed.items():
                cls.place(name, data)
            batch.run_redirected("VCUT " + (tail % n if "%" in tail else tail), n)
            cases.append((n, label, placed))
        return cases

    @classmethod
    def plan_reports(cls, batch):
        """Completion reports redirected to a file: the exact bytes."""
        cases = []
        for tool, length, mode, columns in [
            ("vcut", 71, None, 80), ("vcut", 72, None, 80),
            ("vwiden", 70, None, 80), ("vwiden", 71, None, 80),
            ("ewidens", 12, None, 80),
            ("ecut", 50, "1", 40),  # 40 columns: the tail is not wrapped
        ]:
            n = batch.number()
            name, tail = cls.padded_name(n, length, tool)
            batch.run_redirected("%s %s" % (tool.upper(), tail.lower()), n, mode)
            cases.append((n, tool, tail, columns))
        return cases

    @classmethod
    def plan_screens(cls, batch):
        """Completion reports on the console, read back from screen memory."""
        cases = []
        for tool, length, mode, columns in [
            ("vcut", 7 + 4, None, 80),      # a short name
            ("vcut", 71, None, 80),         # the word just fits
            ("vcut", 72, None, 80),         # the word goes to the next row
            ("vwiden", 71, None, 80),       # " promoted." is one longer
            ("ecut", 50, "1", 40),          # 40-column mode wraps at 40
            ("vwiden", 78, "1", 40),        # wrapped, then the word moves on
            ("vcut", 20, "7", 80),          # monochrome mode: screen memory at B000h
        ]:
            n = batch.number()
            name, tail = cls.padded_name(n, length, tool)
            batch.run_on_console("%s %s" % (tool.upper(), tail), n, mode)
            cases.append((n, tool, tail, columns))
        return cases

    @classmethod
    def plan_scrolls(cls, batch):
        """A report that starts low on a full screen: the text window (all rows
        but the bottom one) scrolls, the bottom row is never touched."""
        cases = []
        # The last row of the window, and the bottom row, in 25 and 50 rows.
        for rows, start_row in ((25, 23), (25, 24), (50, 48), (50, 49)):
            n = batch.number()
            name = "S%s.PCX" % n
            cls.place(name, cls.fixtures["T256W.PCX"])
            if rows == 50:
                batch.lines.append("DOSTEST L")
            batch.lines.append("DOSTEST F %02X" % start_row)
            batch.lines.append("VCUT %s" % name)
            batch.status(n)
            batch.lines.append("DOSTEST S SCR%s.BIN" % n)
            if rows == 50:
                batch.lines.append("DOSTEST M 3")
            cases.append((n, rows, start_row, name))
        return cases

    @classmethod
    def plan_prompt(cls, batch):
        """A fatal error with both standard handles on the console: the exit
        prompt, its key typed at once by DOSTEST P."""
        n = batch.number()
        name = "K%s.PCX" % n
        cls.place(name, cls.fixtures["T256N.PCX"], cls.d)
        batch.lines.append("DOSTEST C")
        batch.lines.append("DOSTEST P VWIDEN.COM D:\\%s" % name)
        batch.status(n)
        batch.lines.append("DOSTEST S SCR%s.BIN" % n)
        return n

    @classmethod
    def plan_settings(cls, batch):
        """Break checking and cursor shape before and after a run on the
        console, a quiet one, and one that ends with an error report."""
        cases = []
        for setting, command in [("on", "VCUT %s"), ("off", "VCUT %s"),
                                 ("on", "VCUT NOSUCH.PCX"),
                                 ("on", "VWIDEN D:\\N%s.PCX < EMPTY.TXT")]:
            n = batch.number()
            name = "B%s.PCX" % n
            cls.place(name, cls.fixtures["T256W.PCX"])
            batch.lines += ["DOSTEST B %d %X" % (setting == "on", SHAPE), "DOSTEST C", "DOSTEST Q > BEF%s.TXT" % n,
                            command % name if "%s" in command else command,
                            "DOSTEST Q > AFT%s.TXT" % n]
            cases.append((n, setting))
        batch.lines.append("DOSTEST B 0 0607")
        return cases

    @classmethod
    def plan_graphics(cls, batch):
        """A report in a graphics mode goes through the BIOS character service."""
        n = batch.number()
        name = "G%s.PCX" % n
        cls.place(name, cls.fixtures["T256W.PCX"])
        batch.lines += ["DOSTEST M 13", "VCUT %s" % name]
        batch.status(n)
        batch.lines.append("DOSTEST M 3")
        return n, name

    @classmethod
    def plan_fatal(cls, batch):
        """A file on the read-only drive D whose palette needs converting."""
        n = batch.number()
        name = "RO%s.PCX" % n
        cls.place(name, cls.fixtures["T256W.PCX"], cls.d)
        batch.run_redirected("VCUT D:\\%s" % name, n)
        # The same on the console, standard input redirected from a file so
        # that no exit prompt waits for a key.
        m = batch.number()
        cls.place("EMPTY.TXT", b"")
        batch.run_on_console("VWIDEN D:\\N%s.PCX < EMPTY.TXT" % m, m)
        cls.place("N%s.PCX" % m, cls.fixtures["T256N.PCX"], cls.d)
        return n, name, m

    @classmethod
    def plan_versions(cls, batch):
        """Start-up under older DOS versions (DOSBox's VER SET), then back to 5.0."""
        cases = []
        for major, minor in [(2, 0), (1, 0), (2, 10), (3, 0)]:
            n = batch.number()
            name = "V%s.PCX" % n
            cls.place(name, cls.fixtures["T256W.PCX"])
            batch.lines.append("ver set %d %d" % (major, minor))
            batch.run_redirected("VCUT %s" % name, n)
            # The probe of a name that does not exist (no create-new before 3.0).
            batch.run_redirected("VCUT NEW%s.PCX" % n, n + "N")
            batch.lines.append("ver set 5 0")
            cases.append((n, major, minor, name))
        return cases

    @classmethod
    def plan_memory(cls, batch):
        """VCUT started (by DOSTEST's EXEC) with memory for its image but not
        for its data and stack, and with a whole segment's worth."""
        image = os.path.getsize(os.path.join(DOS_DIR, "VCUT.COM"))
        cases = []
        for label, paragraphs in memory_cases(image):
            n = batch.number()
            name = "X%s.PCX" % n
            cls.place(name, cls.fixtures["T256W.PCX"])
            batch.run_redirected("DOSTEST X %X VCUT.COM %s" % (paragraphs, name), n)
            cases.append((n, label, name))
        return cases

    @classmethod
    def padded_name(cls, n, length, tool):
        """A file C:\\Pn.PCX and a tail of exactly length characters naming it,
        padded with ".\\" components."""
        name = "P%s.PCX" % n
        layout, direction, _ = VARIANTS[tool]
        fixture = ("T256" if layout == "256" else "H16") + ("W" if direction == "narrow" else "N")
        cls.place(name, cls.fixtures[fixture + ".PCX"])
        padding = length - len(name)
        if padding % 2 == 0:
            tail = ".\\" * (padding // 2) + name
        else:
            tail = "C:\\" + ".\\" * ((padding - 3) // 2) + name
        assert len(tail) == length, (tail, length)
        return name, tail

    # -- reading results -------------------------------------------------------

    def read(self, name, drive=None):
        with open(os.path.join(drive or self.c, name), "rb") as f:
            return f.read()

    def screen_rows(self, n, columns):
        rows = self.screen(n, columns)
        for _, attributes in rows:
            self.assertEqual(set(attributes) - {0x07}, set(), "attribute other than 07h")
        return [text for text, _ in rows]

    # -- the tests -------------------------------------------------------------

    def test_critical_error_entry_paths(self):
        for n, argument, version, outcome in self.critical:
            with self.subTest(argument=argument, version=version):
                # What DOS handed over reaches the handler: AH, DI and the
                # attribute word of the device header at BP:SI; a DOS call from
                # inside the handler works.
                expected = "ah=%s di=0002 attribute=8000 nested=ok %s\r\n" % (argument[1:], outcome)
                self.assertEqual(self.output(n).decode("ascii"), expected)
                self.assertEqual(self.exit_status(n), 0)

    def test_critical_errors_in_the_tools_calls(self):
        for n, name, case in self.injected:
            label, version, function, ah, code, nth, fixture, message, after = case
            with self.subTest(label):
                report = ("\r\n%s in module VCUT     at address [0-9A-F]{4}:[0-9A-F]{4}\r\n"
                          % message).encode()
                self.assertRegex(self.output(n), b"^" + report + b"$")
                self.assertEqual(self.exit_status(n), 1)
                path = os.path.join(self.c, name)
                if after == "absent":
                    self.assertFalse(os.path.exists(path))
                else:
                    original = self.fixtures[fixture]
                    self.assertEqual(self.read(name), original if after == "unchanged"
                                     else expected_conversion("vcut", original))

    def test_conversions_match_the_model_and_the_host_tools(self):
        host_dir = os.path.join(self.work, "host")
        os.makedirs(host_dir)
        converted = 0
        for n, tool, fixture, name, original in self.matrix:
            with self.subTest(tool=tool, fixture=fixture):
                converted += check_conversion(self, self, n, tool, name, original, host_dir, name)
        # Each tool converts at least its own two fixtures.
        self.assertGreaterEqual(converted, 4)

    def test_quiet_ends_print_nothing_and_leave_no_file(self):
        for n, label, placed in self.quiet:
            with self.subTest(label):
                self.assertEqual(self.output(n), b"")
                self.assertEqual(self.exit_status(n), 0)
                for name, data in placed.items():
                    self.assertEqual(self.read(name), data)
        names = set(os.listdir(self.c))
        self.assertNotIn("NOSUCH.PCX", names)
        self.assertNotIn("ABSENT.PCX", names)
        self.assertFalse(os.path.exists(os.path.join(self.c, "NODIR")))

    def test_redirected_reports_are_exact_and_never_wrap(self):
        for n, tool, tail, columns in self.reports:
            with self.subTest(tool=tool, length=len(tail), columns=columns):
                word = VARIANTS[tool][2]
                # The fit test: the word moves to a new line when it does not
                # fit in what is left of the line.
                line_end = b"\r\n" if len(tail) + len(word) > columns else b""
                self.assertEqual(self.output(n), b"\r\n" + tail.encode() + line_end + word + b"\r\n")
                self.assertEqual(self.exit_status(n), 0)

    def test_console_reports_follow_the_fit_and_wrap_rules(self):
        for n, tool, tail, columns in self.screens:
            with self.subTest(tool=tool, length=len(tail), columns=columns):
                word = VARIANTS[tool][2].decode()
                rows = self.screen_rows(n, columns)
                # Where the text lands: the empty line, then the tail wrapped
                # at the width, then the word, moved to a new row when it did
                # not fit (the fit test only looks at a tail that did not
                # reach the last column).
                expected = [""]
                text = tail
                while len(text) > columns:
                    expected.append(text[:columns])
                    text = text[columns:]
                if len(text) + len(word) <= columns:
                    expected.append(text + word)
                else:
                    expected += [text, word]
                shown = [row.rstrip() for row in rows[:len(expected) + 1]]
                self.assertEqual(shown, expected + [""])
                self.assertEqual(self.exit_status(n), 0)

    def test_console_scrolls_the_text_window_only(self):
        for n, rows, start_row, name in self.scrolls:
            with self.subTest(rows=rows, start_row=start_row):
                last = rows - 2  # the window's last row, 0-based
                window = [chr(ord("A") + r) * 80 for r in range(rows - 1)]
                row = start_row

                def line_end():
                    nonlocal row
                    if row == last:
                        window.pop(0)
                        window.append("")
                    else:
                        row += 1

                if row == last + 1:  # taken over from the bottom row: one scroll more
                    row = last
                    line_end()
                line_end()  # the empty line
                window[row] = name + " demoted."
                line_end()
                shown = self.screen_rows(n, 80)
                self.assertEqual(len(shown), rows)
                self.assertEqual([r.rstrip() for r in shown[:-1]], [w.rstrip() for w in window])
                self.assertEqual(shown[-1], chr(ord("A") + rows - 1) * 80)
                self.assertEqual(self.exit_status(n), 0)

    def test_settings_are_put_back(self):
        for n, setting in self.settings:
            with self.subTest(n=n, setting=setting):
                before = self.read("BEF%s.TXT" % n)
                self.assertEqual(before, b"break=%d shape=%04X\r\n" % (setting == "on", SHAPE))
                self.assertEqual(self.read("AFT%s.TXT" % n), before)

    def test_exit_prompt_when_both_handles_are_the_console(self):
        rows = self.screen_rows(self.prompt, 80)
        self.assertEqual(rows[0].rstrip(), "")
        self.assertRegex(rows[1].rstrip(),
                         r"^Path/File access error in module VWIDEN   at address [0-9A-F]{4}:[0-9A-F]{4}$")
        self.assertEqual([r.rstrip() for r in rows[2:5]], ["", "Hit any key to return to system", ""])
        # 1 is VWIDEN's own status: DOSTEST gives 9 unless exactly one key was read.
        self.assertEqual(self.exit_status(self.prompt), 1)

    def test_graphics_mode_report_converts(self):
        n, name = self.graphics
        self.assertEqual(self.exit_status(n), 0)
        self.assertEqual(self.read(name), expected_conversion("vcut", self.fixtures["T256W.PCX"]))

    def test_fatal_error_report_and_exit_status(self):
        n, name, m = self.fatal
        report = rb"\r\nPath/File access error in module VCUT     at address [0-9A-F]{4}:[0-9A-F]{4}\r\n"
        self.assertRegex(self.output(n), b"^" + report + b"$")
        self.assertEqual(self.exit_status(n), 1)
        self.assertEqual(self.read(name, self.d), self.fixtures["T256W.PCX"])
        rows = self.screen_rows(m, 80)
        self.assertEqual(rows[0].rstrip(), "")
        self.assertRegex(rows[1].rstrip(),
                         r"^Path/File access error in module VWIDEN   at address [0-9A-F]{4}:[0-9A-F]{4}$")
        self.assertNotIn("Hit any key", "".join(rows))
        self.assertEqual(self.exit_status(m), 1)

    def test_start_up_with_too_little_memory(self):
        self.assertEqual([label for _, label, _ in self.memory], ["short", "tight", "enough"])
        for n, label, name in self.memory:
            check_memory_case(self, self, n, label, name, self.fixtures["T256W.PCX"])

    def test_start_up_on_old_dos_versions(self):
        for n, major, minor, name in self.versions:
            with self.subTest(version="%d.%d" % (major, minor)):
                original = self.fixtures["T256W.PCX"]
                if major == 1:
                    # Ends at once, writing nothing (no exit status on DOS 1).
                    self.assertEqual(self.output(n), b"")
                    self.assertEqual(self.read(name), original)
                elif (major, minor) < (2, 10):
                    self.assertEqual(self.output(n), b"\r\nRequires DOS 2.10 or later\r\n")
                    self.assertEqual(self.exit_status(n), 1)
                    self.assertEqual(self.read(name), original)
                else:
                    self.assertEqual(self.output(n), b"\r\n" + name.encode() + b" demoted.\r\n")
                    self.assertEqual(self.exit_status(n), 0)
                    self.assertEqual(self.read(name), expected_conversion("vcut", original))
                    self.assertEqual(self.output(n + "N"), b"")
                    self.assertEqual(self.exit_status(n + "N"), 0)
                self.assertFalse(os.path.exists(os.path.join(self.c, "NEW%s.PCX" % n)))


def parse_arguments(parser):
    """Adds the arguments of every DOS suite (the DOS programs, DOSTEST.COM,
    the host tools) to parser and reads the command line: the arguments and
    the ones left for unittest.  The host tools go into HOST."""
    parser.add_argument("--dos-dir", required=True)
    parser.add_argument("--helper", required=True)
    add_tool_arguments(parser)
    args, rest = parser.parse_known_args()
    HOST.update({tool: getattr(args, tool) for tool in TOOLS})
    return args, rest


def main():
    global DOS_DIR, HELPER
    args, rest = parse_arguments(argparse.ArgumentParser())
    DOS_DIR = args.dos_dir
    HELPER = args.helper
    if shutil.which("dosbox") is None:
        return missing_tools_status("the DOS suite needs DOSBox (Debian package dosbox), which is "
                                    "not installed; the README's test command installs it")
    program = unittest.main(argv=[sys.argv[0]] + rest, exit=False, verbosity=2)
    return 0 if program.result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
