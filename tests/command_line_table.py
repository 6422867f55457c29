"""The host programs' command lines as one table: options before, between
and after the FILEs, "--", POSIXLY_CORRECT, every usage message, --check,
--force, -q, and on Windows the /x spellings.  The Linux suite
(tests/host/test_command_line.py) runs every row that holds on Linux, the
wine suite (tests/windows/test_windows.py) every row that holds on Windows.

Each row starts from FIXTURES and the directory FOLDER in an empty
directory and gives the tool's lines on standard output and standard error
(without their line ends), its exit status and the fixtures it converts;
every other fixture keeps its bytes, and the directory holds the same
entries afterwards.
"""

import os
from typing import NamedTuple

from pcx_support import SOURCE, VARIANTS, narrow_palette, pcx16, pcx256, wide_palette

WIDE = wide_palette(768)
NARROW = narrow_palette(768)
DARK = bytes(x % 62 for x in range(768))  # a 0-255 palette whose components are all 61 or less

FIXTURES = {
    "wide.pcx": pcx256(WIDE),
    "narrow.pcx": pcx256(NARROW),
    "dark.pcx": pcx256(DARK),
    "wide16.pcx": pcx16(WIDE[:48], image=1024),
    "narrow16.pcx": pcx16(NARROW[:48], image=1024),
    "dark16.pcx": pcx16(DARK[:48], image=1024),
    "text.pcx": b"not a picture at all\n" * 60,
    "-n.pcx": pcx256(WIDE),
}
FOLDER = "folder.pcx"

# The reports' reasons a row meets: each host's suite puts its system's words
# in their place (worded).
NOT_FOUND = "<a file not found>"
A_DIRECTORY = "<a directory>"
LINUX_WORDS = {NOT_FOUND: "No such file or directory", A_DIRECTORY: "Is a directory"}


def worded(lines, words):
    """A row's lines with the host's words for the reasons."""
    out = []
    for line in lines:
        for placeholder, text in words.items():
            line = line.replace(placeholder, text)
        out.append(line)
    return out

# What the help's HOST_OPTIONS line stands for on Windows.
WINDOWS_HOST_OPTIONS = ["  /v /n /q /f    the same as -v -n -q -f",
                        "  /check, /?     the same as --check, --help"]

HELP = "the help"  # a row's standard output: the whole --help text

IN_RANGE = "left alone: palette already in 0-63"
NOT_256 = "left alone: a 16-colour image (ecut and ewidens convert it)"
NOT_PCX = "left alone: not a version-5 PCX image"
NARROWING_ONLY = "is for narrowing only: a component above 63 cannot be widened"


class Row(NamedTuple):
    what: str
    tool: str
    args: list
    out: object = ()      # the lines on standard output, or HELP
    err: tuple = ()       # the lines on standard error
    status: int = 0
    converted: tuple = ()  # the fixtures the tool converts
    env: dict = {}
    hosts: tuple = ("linux", "windows")


def usage_error(tool, message):
    """A usage error's lines: the message, then where to look."""
    return (f"{tool}: {message}", f"Try '{tool} --help' for more information.")


def report(tool, name, message):
    return f"{tool}: {name}: {message}"


def error_row(what, args, message, tool="vcut", hosts=("linux", "windows")):
    """A usage error: two lines on standard error, status 2, nothing touched."""
    return Row(what, tool, args, err=usage_error(tool, message), status=2, hosts=hosts)


POSIX = {"POSIXLY_CORRECT": "1"}
LINUX = ("linux",)
WINDOWS = ("windows",)

ROWS = [
    # ---- Options anywhere ----
    Row("options before the FILEs", "vcut", ["-v", "wide.pcx", "narrow.pcx"],
        ["wide.pcx demoted.", "narrow.pcx " + IN_RANGE], converted=("wide.pcx",)),
    Row("an option between the FILEs counts for all of them", "vcut", ["wide.pcx", "-v", "narrow.pcx"],
        ["wide.pcx demoted.", "narrow.pcx " + IN_RANGE], converted=("wide.pcx",)),
    Row("an option after the FILEs", "vcut", ["wide.pcx", "narrow.pcx", "--verbose"],
        ["wide.pcx demoted.", "narrow.pcx " + IN_RANGE], converted=("wide.pcx",)),
    Row("options in every place", "vcut", ["-n", "wide.pcx", "-v", "narrow.pcx", "--dry-run"],
        ["wide.pcx would be demoted.", "narrow.pcx " + IN_RANGE]),
    Row("a bundle after a FILE", "vcut", ["wide.pcx", "-nv", "dark.pcx"],
        ["wide.pcx would be demoted.", "dark.pcx " + IN_RANGE]),
    Row("long options shortened to a prefix", "vcut", ["--verb", "narrow.pcx", "--dry", "wide.pcx"],
        ["narrow.pcx " + IN_RANGE, "wide.pcx would be demoted."]),
    Row("-- ends the options", "vcut", ["--", "-n.pcx"], ["-n.pcx demoted."], converted=("-n.pcx",)),
    Row("after --, every word is a FILE", "vcut", ["wide.pcx", "--", "-n.pcx", "-v"],
        ["wide.pcx demoted.", "-n.pcx demoted."], [report("vcut", "-v", NOT_FOUND)], 1,
        ("wide.pcx", "-n.pcx")),
    Row("POSIXLY_CORRECT: options end at the first FILE", "vcut", ["wide.pcx", "-v", "narrow.pcx"],
        ["wide.pcx demoted."], [report("vcut", "-v", NOT_FOUND)], 1, ("wide.pcx",), POSIX),
    Row("POSIXLY_CORRECT: options before the first FILE", "vcut", ["-n", "-v", "wide.pcx", "narrow.pcx"],
        ["wide.pcx would be demoted.", "narrow.pcx " + IN_RANGE], env=POSIX),
    Row("POSIXLY_CORRECT: -- after the first FILE is a FILE", "vcut", ["wide.pcx", "--", "narrow.pcx"],
        ["wide.pcx demoted."], [report("vcut", "--", NOT_FOUND)], 1, ("wide.pcx",), POSIX),

    # ---- Usage errors, worded as GNU getopt words them ----
    error_row("an argument for an option that takes none", ["--verbose=x", "wide.pcx"],
              "option '--verbose' doesn't allow an argument"),
    error_row("... named in full when shortened", ["wide.pcx", "--verb=x"],
              "option '--verbose' doesn't allow an argument"),
    error_row("--check takes no argument", ["--check=yes", "wide.pcx"], "option '--check' doesn't allow an argument"),
    error_row("an ambiguous prefix", ["--ve", "wide.pcx"],
              "option '--ve' is ambiguous; possibilities: '--verbose' '--version'"),
    error_row("an unknown letter after a FILE", ["wide.pcx", "-x"], "invalid option -- 'x'"),
    error_row("an unknown letter in a bundle", ["-nvx", "wide.pcx"], "invalid option -- 'x'"),
    error_row("an unknown long option after a FILE", ["wide.pcx", "--frob"], "unrecognized option '--frob'"),
    error_row("an unknown long option with an argument", ["--frob=1", "wide.pcx"], "unrecognized option '--frob=1'"),
    error_row("-o without its argument", ["wide.pcx", "-o"], "option requires an argument -- 'o'"),
    error_row("--output without its argument", ["wide.pcx", "--output"], "option '--output' requires an argument"),
    error_row("-o with two FILEs", ["-o", "out.pcx", "wide.pcx", "narrow.pcx"], "-o takes one FILE"),
    error_row("--output= with two FILEs", ["wide.pcx", "--output=out.pcx", "narrow.pcx"], "-o takes one FILE"),
    error_row("the first wrong option ends the reading", ["--frob", "--help"], "unrecognized option '--frob'"),
    error_row("a word with a control character, quoted", ["--fr\x1bob", "wide.pcx"],
              "unrecognized option '--fr'$'\\033''ob'", hosts=LINUX),
    Row("no FILE", "vcut", [], err=("Usage: vcut [OPTION]... FILE...",) + usage_error("vcut", "")[1:], status=2),
    Row("no FILE after the options", "vcut", ["-v", "--"],
        err=("Usage: vcut [OPTION]... FILE...",) + usage_error("vcut", "")[1:], status=2),
    Row("-o and no FILE", "vcut", ["-o", "out.pcx"],
        err=("Usage: vcut [OPTION]... FILE...",) + usage_error("vcut", "")[1:], status=2),
    Row("the help where it stands, after a FILE", "vcut", ["wide.pcx", "--help", "--frob"], HELP),

    # ---- --check: 0 nothing to convert, 1 some FILE would be, 2 trouble ----
    Row("--check over converted files and others", "vcut", ["--check", "narrow.pcx", "text.pcx", "wide16.pcx"]),
    Row("--check over an unconverted file", "vcut", ["--check", "wide.pcx"], ["wide.pcx would be demoted."], status=1),
    Row("--check over a mixed set", "vcut", ["narrow.pcx", "--check", "wide.pcx", "text.pcx", "dark.pcx"],
        ["wide.pcx would be demoted."], status=1),
    Row("--check with a FILE that cannot be reached", "vcut", ["--check", "wide.pcx", "missing.pcx"],
        ["wide.pcx would be demoted."], [report("vcut", "missing.pcx", NOT_FOUND)], 2),
    Row("--check: trouble among converted files", "vcut", ["--check", "narrow.pcx", "missing.pcx"],
        err=[report("vcut", "missing.pcx", NOT_FOUND)], status=2),
    Row("--check over a directory", "vcut", ["--check", FOLDER], err=[report("vcut", FOLDER, A_DIRECTORY)], status=2),
    Row("--check -q: the status only", "vcut", ["--check", "-q", "wide.pcx", "narrow.pcx"], status=1),
    Row("--check -q: trouble is still reported", "vcut", ["-q", "--check", "missing.pcx"],
        err=[report("vcut", "missing.pcx", NOT_FOUND)], status=2),
    Row("--check -v", "vcut", ["--check", "-v", "narrow.pcx", "wide.pcx"],
        ["narrow.pcx " + IN_RANGE, "wide.pcx would be demoted."], status=1),
    Row("--check shortened", "vcut", ["wide.pcx", "--c"], ["wide.pcx would be demoted."], status=1),
    Row("--check with ecut", "ecut", ["--check", "wide16.pcx", "wide.pcx"], ["wide16.pcx would be demoted."], status=1),
    Row("--check with vwiden over a wide palette", "vwiden", ["--check", "wide.pcx", "text.pcx"]),
    Row("--check with vwiden over a narrow one", "vwiden", ["narrow.pcx", "--check"],
        ["narrow.pcx would be promoted."], status=1),
    error_row("--check and a wrong option", ["--check", "--frob", "wide.pcx"], "unrecognized option '--frob'"),

    # ---- --force: a dark 0-255 palette narrowed all the same ----
    Row("a dark palette is left alone", "vcut", ["dark.pcx", "-v"], ["dark.pcx " + IN_RANGE]),
    Row("-f narrows a dark palette", "vcut", ["-f", "dark.pcx"], ["dark.pcx demoted."], converted=("dark.pcx",)),
    Row("--force among other FILEs", "vcut", ["dark.pcx", "--force", "wide.pcx", "text.pcx"],
        ["dark.pcx demoted.", "wide.pcx demoted."], converted=("dark.pcx", "wide.pcx")),
    Row("--force leaves what is no picture of the tool's alone", "vcut", ["-fv", "text.pcx", "dark16.pcx"],
        ["text.pcx " + NOT_PCX, "dark16.pcx " + NOT_256]),
    Row("ecut: a dark palette is left alone", "ecut", ["dark16.pcx", "narrow16.pcx"]),
    Row("ecut --force", "ecut", ["--force", "dark16.pcx", "narrow16.pcx"],
        ["dark16.pcx demoted.", "narrow16.pcx demoted."], converted=("dark16.pcx", "narrow16.pcx")),
    Row("--force in a dry run", "vcut", ["-fn", "dark.pcx"], ["dark.pcx would be demoted."]),
    Row("--check --force", "vcut", ["--check", "-f", "dark.pcx"], ["dark.pcx would be demoted."], status=1),
    error_row("vwiden refuses -f", ["-f", "narrow.pcx"], "option '-f' " + NARROWING_ONLY, tool="vwiden"),
    error_row("ewidens refuses --force", ["narrow16.pcx", "--force"], "option '--force' " + NARROWING_ONLY,
              tool="ewidens"),
    error_row("vwiden refuses --force shortened", ["--fo", "narrow.pcx"], "option '--force' " + NARROWING_ONLY,
              tool="vwiden"),

    # ---- -q: no lines, reports and statuses as usual ----
    Row("-q", "vcut", ["-q", "wide.pcx", "narrow.pcx"], converted=("wide.pcx",)),
    Row("-q silences -v", "vcut", ["wide.pcx", "--quiet", "-v", "narrow.pcx"], converted=("wide.pcx",)),
    Row("-q keeps the reports", "vcut", ["-q", "wide.pcx", "missing.pcx"],
        err=[report("vcut", "missing.pcx", NOT_FOUND)], status=1, converted=("wide.pcx",)),
    Row("-q in a dry run", "vcut", ["-nq", "wide.pcx"]),
    Row("-q with vwiden", "vwiden", ["-q", "narrow.pcx"], converted=("narrow.pcx",)),

    # ---- Linux: a word that begins with / is a FILE ----
    Row("/n is a FILE on Linux", "vcut", ["/n", "wide.pcx"], ["wide.pcx demoted."], [report("vcut", "/n", NOT_FOUND)],
        1, ("wide.pcx",), hosts=LINUX),

    # ---- Windows: the /x spellings, never FILEs, never patterns ----
    Row("/n", "vcut", ["/n", "wide.pcx"], ["wide.pcx would be demoted."], hosts=WINDOWS),
    Row("/V between the FILEs", "vcut", ["wide.pcx", "/V", "narrow.pcx"],
        ["wide.pcx demoted.", "narrow.pcx " + IN_RANGE], converted=("wide.pcx",), hosts=WINDOWS),
    Row("/q", "vcut", ["/q", "wide.pcx", "missing.pcx"], err=[report("vcut", "missing.pcx", NOT_FOUND)], status=1,
        converted=("wide.pcx",), hosts=WINDOWS),
    Row("/check over converted files", "vcut", ["/check", "narrow.pcx"], hosts=WINDOWS),
    Row("/CHECK after an unconverted file", "vcut", ["wide.pcx", "/CHECK"], ["wide.pcx would be demoted."], status=1,
        hosts=WINDOWS),
    Row("/f", "vcut", ["/f", "dark.pcx"], ["dark.pcx demoted."], converted=("dark.pcx",), hosts=WINDOWS),
    error_row("vwiden refuses /f", ["/f", "narrow.pcx"], "option '/f' " + NARROWING_ONLY, tool="vwiden",
              hosts=WINDOWS),
    error_row("/o without its argument", ["wide.pcx", "/o"], "option '/o' requires an argument", hosts=WINDOWS),
    error_row("/o with two FILEs", ["/o", "out.pcx", "wide.pcx", "narrow.pcx"], "-o takes one FILE", hosts=WINDOWS),
    error_row("-o with a pattern that stands for two FILEs", ["-o", "out.pcx", "w*.pcx"], "-o takes one FILE",
              hosts=WINDOWS),
    Row("/n /v and a pattern: only the pattern is expanded", "vcut", ["/n", "/v", "w*.pcx"],
        ["wide.pcx would be demoted.", "wide16.pcx " + NOT_256], hosts=WINDOWS),
    Row("/? after a FILE is the help, not a pattern", "vcut", ["wide.pcx", "/?"], HELP, hosts=WINDOWS),
    Row("another word with / is a FILE", "vcut", ["/x", "wide.pcx"], ["wide.pcx demoted."],
        [report("vcut", "/x", NOT_FOUND)], 1, ("wide.pcx",), hosts=WINDOWS),
    Row("after --, /n is a FILE", "vcut", ["--", "/n", "wide.pcx"], ["wide.pcx demoted."],
        [report("vcut", "/n", NOT_FOUND)], 1, ("wide.pcx",), hosts=WINDOWS),
    Row("POSIXLY_CORRECT: /v after the first FILE is a FILE", "vcut", ["wide.pcx", "/v"], ["wide.pcx demoted."],
        [report("vcut", "/v", NOT_FOUND)], 1, ("wide.pcx",), POSIX, hosts=WINDOWS),
]


def rows_for(host):
    return [row for row in ROWS if host in row.hosts]


def help_lines(tool, host_options, manual):
    """--help of the tool, line by line: docs/help.txt with the tool's name,
    its description, the host's own option lines and where its manual is."""
    layout, direction, _ = VARIANTS[tool]
    narrow = direction == "narrow"
    description = "%s the %s-colour palette of PCX images from %s." % (
        "Narrow" if narrow else "Widen", layout, "0-255 to 0-63" if narrow else "0-63 to 0-255")
    with open(os.path.join(SOURCE, "docs", "help.txt")) as f:
        text = f.read()
    lines = []
    for line in text.splitlines():
        if line == "HOST_OPTIONS":
            lines.extend(host_options)
        else:
            lines.append(line.replace("DESCRIPTION", description).replace("MANUAL", manual).replace("TOOL", tool))
    return lines
