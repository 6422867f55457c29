"""How the host tools show a name: crafted names (terminal escapes, line
ends, stray bytes, quotes, a name that reads like a completion line) through
the real tools, in every kind of line and report.  What a terminal would
receive holds no control byte but the line ends, each file gets exactly one
line, and each quoted name reads back, through bash, as the file's name;
the quoting is GNU ls's (--quoting-style=shell-escape).

Usage: test_shown_names.py --vcut PATH --vwiden PATH --ecut PATH --ewidens PATH [unittest args]
"""

import os
import re
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from host_case import NARROW_PALETTE, WIDE_PALETTE, HostCase, main, narrowed, pcx256, run  # noqa: E402

# (what, name): shown quoted.
QUOTED = [
    ("clear screen", b"\x1b[2J\x1b[Hx.pcx"),
    ("colour", b"a\x1b[31mred\x1b[0m.pcx"),
    ("window title", b"\x1b]0;owned\x07.pcx"),
    ("title ended by ST", b"\x1b]2;owned\x1b\\.pcx"),
    ("clipboard", b"\x1b]52;c;cm0gLXJmIH4K\x07.pcx"),
    ("carriage return", b"evil.pcx\rgood.pcx"),
    ("line feed", b"a\nb.pcx"),
    ("tab", b"a\tb.pcx"),
    ("delete", b"a\x7fb.pcx"),
    ("bell and backspace", b"a\x07\x08b.pcx"),
    ("c1 csi", "a\u009b2Jb.pcx".encode()),
    ("c1 next line", "a\u0085b.pcx".encode()),
    ("lone csi byte", b"a\x9b2Jb.pcx"),
    ("latin 1", b"caf\xe9.pcx"),
    ("overlong slash", b"a\xc0\xafb.pcx"),
    ("surrogate", b"a\xed\xa0\x80.pcx"),
    ("cut character", b"a\xe2\x82.pcx"),
    ("quote", b"it's.pcx"),
    ("quote and dollar", b"it's $HOME.pcx"),
    ("quote and backslash", b"a'\\b.pcx"),
    ("quote and newline", b"it's\n.pcx"),
    ("quote escape quote", b"\x01'\x01.pcx"),
    ("like an ansi c string", b"$'\\n'.pcx"),
    ("completion line", b"x.pcx demoted.\ny.pcx"),
    ("report", b"x.pcx: No such file or directory\nvcut: y.pcx"),
    ("line end at the end", b"x.pcx\n"),
    ("quote, line end last", b"it's\n"),
    ("control, quote, control", b"\x01'\x01"),
]
# (what, name): shown as given.
PLAIN = [
    ("blanks", b"my picture 01.pcx"),
    ("accents", "caf\u00e9 \u00e0 la cr\u00e8me.pcx".encode()),
    ("no-break space", "a\u00a0b.pcx".encode()),
    ("emoji", "\U0001f3a8.pcx".encode()),
    ("backslash", b"a\\b.pcx"),
    ("double quotes", b'"x".pcx'),
    ("shell marks", b"$HOME;`x`&(y)|!z.pcx"),
    ("dashes", b"-- a -- .pcx"),
]
NAMES = QUOTED + PLAIN
PLAIN_NAMES = {name for _, name in PLAIN}
CONTROL = re.compile("[\x00-\x09\x0b-\x1f\x7f-\x9f]")


def read_back(shown):
    """The name a POSIX shell (bash, for $'...') reads from the shown form."""
    r = subprocess.run(["bash", "-c", b"printf %s " + shown], capture_output=True, check=True)
    return r.stdout


def gnu_form(name):
    """GNU ls's shell-escape form of the name, where GNU gets it right: when
    a name with a quote ends in an escape, ls scans it twice and may put a
    needless '' in front, or leave out a $' (then its form reads back as some
    other name, and None is returned)."""
    with tempfile.TemporaryDirectory(dir="/tmp") as d:
        path = os.path.join(d.encode(), name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        open(path, "wb").close()
        r = subprocess.run(["ls", "--quoting-style=shell-escape", "-d", "--", name], cwd=d, capture_output=True,
                           check=True, env=dict(os.environ, LC_ALL="C.UTF-8"))
    form = r.stdout[:-1]
    if form.startswith(b"'''"):
        form = form[2:]
    return form if read_back(form) == name else None


class ShownNames(HostCase):
    def assert_clean(self, output, lines):
        """Output a terminal can take: valid UTF-8, no control character but
        the line ends, exactly the given count of lines."""
        text = output.decode("utf-8")
        self.assertIsNone(CONTROL.search(text), text)
        self.assertEqual(text.count("\n"), lines, text)
        self.assertTrue(text.endswith("\n") or lines == 0, text)

    def assert_names(self, shown, name):
        """The shown form is the name as given when plain, GNU's form else,
        and reads back as the name."""
        if name in PLAIN_NAMES:
            self.assertEqual(shown, name)
            return
        self.assertNotEqual(shown, name)
        self.assertEqual(read_back(shown), name)
        gnu = gnu_form(name)
        if gnu is not None:
            self.assertEqual(shown, gnu)

    def test_every_line_and_report(self):
        for what, name in NAMES:
            with self.subTest(what=what):
                path = os.path.join(self.dir.encode(), name)
                with open(path, "wb") as f:
                    f.write(pcx256(WIDE_PALETTE))
                for options, suffix in ((["-n"], b" would be demoted."), ([], b" demoted.")):
                    result = run("vcut", *options, "--", name, cwd=self.dir)
                    self.assert_clean(result.stdout, 1)
                    self.assertEqual((result.stderr, result.returncode), (b"", 0))
                    self.assertTrue(result.stdout.endswith(suffix + b"\n"), result.stdout)
                    self.assert_names(result.stdout[:-len(suffix) - 1], name)
                with open(path, "rb") as f:
                    self.assertEqual(f.read(), narrowed(pcx256(WIDE_PALETTE)))

                result = run("vcut", "-v", "--", name, cwd=self.dir)
                self.assert_clean(result.stdout, 1)
                m = re.fullmatch(rb"(.*) left alone: palette already in 0-63\n", result.stdout, re.S)
                self.assertIsNotNone(m, result.stdout)
                self.assert_names(m.group(1), name)

                os.unlink(path)
                result = run("vcut", "-v", "--", name, cwd=self.dir)
                self.assertEqual(result.returncode, 1)
                self.assert_clean(result.stdout, 1)
                self.assert_clean(result.stderr, 1)
                # A backslash is a DOS directory separator too.
                m = re.fullmatch(rb"(.*) failed: No such file or directory\n", result.stdout, re.S)
                self.assertIsNotNone(m, result.stdout)
                self.assert_names(m.group(1), name)
                m = re.fullmatch(rb"vcut: (.*): No such file or directory\n", result.stderr, re.S)
                self.assertIsNotNone(m, result.stderr)
                self.assert_names(m.group(1), name)

    def test_one_line_per_file(self):
        # All the names in one run, each a file, some to convert, some not.
        for i, (_, name) in enumerate(NAMES):
            self.put(os.fsdecode(name), pcx256(WIDE_PALETTE if i % 2 else NARROW_PALETTE))
        names = [name for _, name in NAMES]
        result = run("vcut", "-v", "--", *names, cwd=self.dir)
        self.assertEqual((result.stderr, result.returncode), (b"", 0))
        self.assert_clean(result.stdout, len(names))
        lines = result.stdout.split(b"\n")[:-1]
        for i, (name, line) in enumerate(zip(names, lines)):
            with self.subTest(name=name):
                tail = b" demoted." if i % 2 else b" left alone: palette already in 0-63"
                self.assertTrue(line.endswith(tail), line)
                self.assert_names(line[:-len(tail)], name)

    def test_a_name_too_long_for_one_write(self):
        # Over the line buffer once quoted: written in parts, still one line.
        folder = b"/".join([b"\x1b[2J" * 60] * 4)
        os.makedirs(os.path.join(self.dir.encode(), folder))
        name = folder + b"/x\n.pcx"
        self.put(os.fsdecode(name), pcx256(WIDE_PALETTE))
        result = run("vcut", name, cwd=self.dir)
        self.assert_clean(result.stdout, 1)
        self.assertGreater(len(result.stdout), 2048)
        self.assert_names(result.stdout[:-len(b" demoted.\n")], name)

    def test_unknown_options(self):
        # The word typed is always quoted; one with a control in GNU's form.
        for option, message, shown, word in (
                (b"--frob", b"unrecognized option ", b"'--frob'", b"--frob"),
                (b"--\x1b]0;x\x07", b"unrecognized option ", b"'--'$'\\033'']0;x'$'\\a'", b"--\x1b]0;x\x07"),
                (b"-\x1b", b"invalid option -- ", b"''$'\\033'", b"\x1b"),
                (b"--a\nb", b"unrecognized option ", b"'--a'$'\\n''b'", b"--a\nb")):
            with self.subTest(option=option):
                result = run("vcut", option, "pic.pcx", cwd=self.dir)
                self.assertEqual((result.stdout, result.returncode), (b"", 2))
                self.assert_clean(result.stderr, 2)
                self.assertEqual(result.stderr.split(b"\n")[0], b"vcut: " + message + shown)
                self.assertEqual(read_back(shown), word)


if __name__ == "__main__":
    main()
