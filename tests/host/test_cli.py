"""The host tools' command line: options, the lines they write, the reports
and the exit statuses, run as real processes on temporary directories.

Usage: test_cli.py --vcut PATH --vwiden PATH --ecut PATH --ewidens PATH [unittest args]
"""

import os
import random
import resource
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from host_case import NARROW_PALETTE, TOOLS, WIDE_PALETTE, HostCase, main  # noqa: E402
from host_case import line, narrowed, pcx16, pcx256, run  # noqa: E402

from pcx_support import TOOLS as TOOL_NAMES, version_lines  # noqa: E402

SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
WORD = {"vcut": b" demoted.", "ecut": b" demoted.", "vwiden": b" promoted.", "ewidens": b" promoted."}


def help_text():
    with open(os.path.join(SOURCE, "docs", "help.txt")) as f:
        return f.read()


class Options(HostCase):
    def test_help_and_version(self):
        self.put("pic.pcx", pcx256(WIDE_PALETTE))
        for tool in TOOL_NAMES:
            for args in (["--help"], ["-h"], ["--help", "pic.pcx"], ["-v", "--help"]):
                with self.subTest(tool=tool, args=args):
                    result = run(tool, *args, cwd=self.dir)
                    self.assertEqual((result.stderr, result.returncode), (b"", 0))
                    # docs/help.txt, which the manual's test reads too, with
                    # the tool's name and its own line of description.
                    lines = result.stdout.decode().splitlines()
                    # Linux has no options of its own (HOST_OPTIONS).
                    expected = [l.replace("MANUAL", "man TOOL").replace("TOOL", tool)
                                for l in help_text().splitlines() if l != "HOST_OPTIONS"]
                    self.assertEqual(lines[:1] + lines[2:], expected[:1] + expected[2:])
                    self.assertTrue(lines[1].startswith("Narrow" if tool.endswith("cut") else "Widen"), lines[1])
                    self.assertLessEqual(max(len(l) for l in lines), 79)
            # The version, then the copyright and the licence.
            result = run(tool, "--version", cwd=self.dir)
            self.assertEqual((result.stdout, result.stderr, result.returncode),
                             ("".join(l + "\n" for l in version_lines(tool)).encode(), b"", 0))
        self.assertEqual(self.read("pic.pcx"), pcx256(WIDE_PALETTE))

    def test_usage_errors_touch_nothing(self):
        self.put("pic.pcx", pcx256(WIDE_PALETTE))
        try_help = b"Try 'vcut --help' for more information.\n"
        usage = b"Usage: vcut [OPTION]... FILE...\n" + try_help
        for args, err in [(["-x", "pic.pcx"], b"vcut: invalid option -- 'x'\n" + try_help),
                          (["--frob", "pic.pcx"], b"vcut: unrecognized option '--frob'\n" + try_help),
                          (["-vy", "pic.pcx"], b"vcut: invalid option -- 'y'\n" + try_help),
                          (["-pic.pcx"], b"vcut: invalid option -- 'p'\n" + try_help),
                          ([], usage), (["-v"], usage), (["-n", "--"], usage)]:
            with self.subTest(args=args):
                result = run("vcut", *args, cwd=self.dir)
                self.assertEqual((result.stdout, result.stderr, result.returncode), (b"", err, 2))
        self.assertEqual(self.read("pic.pcx"), pcx256(WIDE_PALETTE))
        self.assertEqual(self.listing(), ["pic.pcx"])

    def test_names_that_look_like_options(self):
        original = pcx256(WIDE_PALETTE)
        self.put("-pic.pcx", original)
        self.put("pic.pcx", original)
        result = run("vcut", "--", "-pic.pcx", cwd=self.dir)
        self.assertEqual((result.stdout, result.returncode), (line("-pic.pcx"), 0))
        self.put("-pic.pcx", original)
        result = run("vcut", "./-pic.pcx", cwd=self.dir)
        self.assertEqual((result.stdout, result.returncode), (line("./-pic.pcx"), 0))
        # An option after a file is an option; with POSIXLY_CORRECT set,
        # options end at the first file and what follows it is a file name.
        result = run("vcut", "-n.pcx", "pic.pcx", "-v", cwd=self.dir)
        self.assertEqual((result.stdout, result.stderr, result.returncode),
                         (b"", b"vcut: invalid option -- '.'\nTry 'vcut --help' for more information.\n", 2))
        result = run("vcut", "pic.pcx", "-v", cwd=self.dir, env=dict(os.environ, POSIXLY_CORRECT="1"))
        self.assertEqual((result.stdout, result.stderr, result.returncode),
                         (line("pic.pcx"), b"vcut: -v: No such file or directory\n", 1))


class Verbose(HostCase):
    """One line for every file: converted, why it was left alone, or what failed."""

    def test_a_line_for_every_file(self):
        bad_version = bytearray(pcx256(WIDE_PALETTE))
        bad_version[1] = 3
        no_marker = bytearray(pcx256(WIDE_PALETTE))
        no_marker[-769] = 10
        true_colour = bytearray(pcx256(WIDE_PALETTE))
        true_colour[65] = 3
        files = {
            "wide.pcx": pcx256(WIDE_PALETTE), "narrow.pcx": pcx256(NARROW_PALETTE),
            # Long enough that the 256-colour tools look at their header.
            "wide16.pcx": pcx16(WIDE_PALETTE[200:248]) + bytes(1000),
            "narrow16.pcx": pcx16(NARROW_PALETTE[:48]) + bytes(1000),
            "old.pcx": bytes(bad_version), "nomark.pcx": bytes(no_marker), "rgb.pcx": bytes(true_colour),
            "short.pcx": pcx256(WIDE_PALETTE)[:768], "text.txt": b"not a picture\n" * 100,
        }
        reasons = {
            "narrow.pcx": {"vcut": "palette already in 0-63"},
            "wide.pcx": {"vwiden": "palette not in 0-63"},
            "wide16.pcx": {"ewidens": "palette not in 0-63"},
            "narrow16.pcx": {"ecut": "palette already in 0-63"},
            "old.pcx": "not a version-5 PCX image",
            "text.txt": "not a version-5 PCX image",
            "rgb.pcx": "neither a 256-colour nor a 16-colour image",
            "nomark.pcx": {"vcut": "no 256-colour palette marker", "vwiden": "no 256-colour palette marker",
                           "ecut": "a 256-colour image (vcut and vwiden convert it)",
                           "ewidens": "a 256-colour image (vcut and vwiden convert it)"},
            "short.pcx": {"vcut": "too short for a 256-colour palette",
                          "vwiden": "too short for a 256-colour palette"},
        }
        converts = {"vcut": "wide.pcx", "vwiden": "narrow.pcx", "ecut": "wide16.pcx", "ewidens": "narrow16.pcx"}
        for tool in TOOL_NAMES:
            with self.subTest(tool=tool):
                for name, data in files.items():
                    self.put(name, data)
                names = sorted(files) + ["missing.pcx"]
                result = run(tool, "-v", *names, cwd=self.dir)
                expected = []
                for name in names:
                    reason = reasons.get(name)
                    if isinstance(reason, dict):
                        reason = reason.get(tool)
                    if reason is None:   # the other layout's fixtures
                        reason = ("a 16-colour image (ecut and ewidens convert it)" if "16" in name
                                  else "a 256-colour image (vcut and vwiden convert it)")
                    if name == "missing.pcx":
                        expected.append(b"missing.pcx failed: No such file or directory\n")
                    elif name == converts[tool]:
                        expected.append(line(name, WORD[tool]))
                    else:
                        expected.append(("%s left alone: %s\n" % (name, reason)).encode())
                self.assertEqual(result.stdout.decode().splitlines(), b"".join(expected).decode().splitlines())
                self.assertEqual((result.stderr, result.returncode), (b"%s: missing.pcx: No such file or directory\n"
                                                                      % tool.encode(), 1))


class DryRun(HostCase):
    def test_every_decision_nothing_written(self):
        wide, narrow = pcx256(WIDE_PALETTE), pcx256(NARROW_PALETTE)
        self.put("wide.pcx", wide)
        self.put("narrow.pcx", narrow)
        for tool, args, out in [
                ("vcut", ["-n", "wide.pcx", "narrow.pcx"], b"wide.pcx would be demoted.\n"),
                ("vwiden", ["--dry-run", "wide.pcx", "narrow.pcx"], b"narrow.pcx would be promoted.\n"),
                ("vcut", ["-nv", "narrow.pcx", "wide.pcx"],
                 b"narrow.pcx left alone: palette already in 0-63\nwide.pcx would be demoted.\n")]:
            with self.subTest(tool=tool, args=args):
                result = run(tool, *args, cwd=self.dir)
                self.assertEqual((result.stdout, result.stderr, result.returncode), (out, b"", 0))
                self.assertEqual((self.read("wide.pcx"), self.read("narrow.pcx")), (wide, narrow))
        # A name that reaches no file is reported as in a real run.
        self.assert_report(run("vcut", "-n", "missing.pcx", cwd=self.dir), b"No such file or directory")
        self.assertEqual(self.listing(), ["narrow.pcx", "wide.pcx"])


class Output(HostCase):
    def test_a_line_that_cannot_be_written(self):
        # A full device: every file converted, the loss reported, status 1.
        original = pcx256(WIDE_PALETTE)
        for name in ("a.pcx", "b.pcx"):
            self.put(name, original)
        with open("/dev/full", "wb") as full:
            result = subprocess.run([TOOLS["vcut"], "a.pcx", "b.pcx"], cwd=self.dir, stdin=subprocess.DEVNULL,
                                    stdout=full, stderr=subprocess.PIPE, timeout=20)
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stderr.splitlines()[0], b"vcut: write error: No space left on device")
        self.assertEqual([self.read(n) for n in ("a.pcx", "b.pcx")], [narrowed(original)] * 2)

    def test_a_closed_pipe_stops_no_file(self):
        original = pcx256(WIDE_PALETTE)
        names = ["p%d.pcx" % i for i in range(5)]
        for name in names:
            self.put(name, original)
        read_end, write_end = os.pipe()
        os.close(read_end)
        try:
            result = subprocess.run([TOOLS["vcut"], *names], cwd=self.dir, stdin=subprocess.DEVNULL,
                                    stdout=write_end, stderr=subprocess.PIPE, timeout=20)
        finally:
            os.close(write_end)
        self.assertEqual(result.returncode, 1)
        self.assertIn(b"vcut: write error: Broken pipe", result.stderr)
        self.assertEqual([self.read(n) for n in names], [narrowed(original)] * len(names))


class ManyArguments(HostCase):
    """N arguments in one call give, file by file, the same bytes, lines and
    status as N separate calls."""

    LIMIT = 4096  # a file-size limit that only the large file's write-back meets

    def kinds(self):
        big = pcx256(WIDE_PALETTE, image=6000)
        return {
            "converts": lambda n: self.put(n, pcx256(WIDE_PALETTE, image=len(n))),
            "quiet": lambda n: self.put(n, pcx256(NARROW_PALETTE)),
            "missing": lambda n: None,
            "read-only": lambda n: os.chmod(self.put(n, pcx256(WIDE_PALETTE)), 0o444),
            "not a pcx": lambda n: self.put(n, b"GIF89a" * 300),
            "dos spelling": lambda n: self.put(n.lower(), pcx256(WIDE_PALETTE)),
            "failing write": lambda n: self.put(n, big),
        }

    def lay_out(self, rng, count):
        for name in os.listdir(self.dir):
            path = self.path(name)
            os.chmod(path, 0o644)
            os.unlink(path)
        kinds = self.kinds()
        args = []
        for i in range(count):
            kind = rng.choice(sorted(kinds))
            name = "F%02d.PCX" % i if kind == "dos spelling" else "f%02d.pcx" % i
            kinds[kind](name)
            args.append(name)
        return args

    def call(self, args):
        def limited():
            resource.setrlimit(resource.RLIMIT_FSIZE, (self.LIMIT, self.LIMIT))
        return subprocess.run([TOOLS["vcut"], *args], cwd=self.dir, stdin=subprocess.DEVNULL,
                              capture_output=True, timeout=60, preexec_fn=limited)

    def state(self):
        return {n: self.read(n) for n in sorted(os.listdir(self.dir))}

    def test_one_call_is_the_separate_calls(self):
        rng = random.Random(20261224)
        for trial in range(12):
            count = rng.randint(1, 9)
            args = self.lay_out(random.Random(trial), count)
            separate = [self.call([a]) for a in args]
            after_separate = self.state()
            self.lay_out(random.Random(trial), count)
            together = self.call(args)
            with self.subTest(trial=trial, args=args):
                self.assertEqual(self.state(), after_separate)
                self.assertEqual(together.stdout, b"".join(r.stdout for r in separate))
                self.assertEqual(together.stderr, b"".join(r.stderr for r in separate))
                self.assertEqual(together.returncode, max(r.returncode for r in separate))


if __name__ == "__main__":
    main()
