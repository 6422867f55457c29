"""-o OUT and "-" as FILE: a table of command lines that the Linux suite
(tests/host/test_output.py) and the Windows one under wine
(tests/windows/test_windows.py) both run, each checking every file's
bytes, the directory's listing (no stray file), standard output, standard
error and the status.

A row's messages name the system's words by key ({missing}, {no_path},
{directory}); each suite gives its host's, and its line end for {nl}.
"""

import collections
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from pcx_support import converted, narrow_palette, pcx16, pcx256, wide_palette  # noqa: E402

WIDE = pcx256(wide_palette(768))
NARROW = pcx256(narrow_palette(768))
WIDE16 = pcx16(wide_palette(48), image=1024)
NARROW16 = pcx16(narrow_palette(48))
TEXT = b"not a picture at all\n" * 40
OLD = b"the OUT an earlier build made\n"
CUT = converted("vcut", WIDE)
IMAGES = (WIDE, NARROW, WIDE16, NARROW16, CUT)

MESSAGES = {
    "linux": {"nl": "\n", "missing": "No such file or directory", "no_path": "No such file or directory",
              "directory": "Is a directory"},
    # Windows' own words, then wine's.
    "windows": {"nl": "\r\n", "missing": ("The system cannot find the file specified", "File not found"),
                "no_path": ("The system cannot find the path specified", "Path not found"),
                "directory": ("Access is denied", "Access denied")},
}

# tool, args; before: {name: bytes} (a name ending in "/" a directory);
# after: the same for the end (None: as before); stdin bytes; stdout bytes;
# stderr text (with the message keys); status; modes: {name: mode} on
# Linux before (FILE) and after (OUT), with umask 022; hosts the row runs on.
Row = collections.namedtuple("Row", "name tool args before after stdin stdout stderr status modes hosts",
                             defaults=(None, None, b"", "", 0, None, ("linux", "windows")))

TRY = "Try 'vcut --help' for more information.{nl}"

ROWS = [
    # To a file: FILE untouched, OUT converted, the line names both.
    Row("to a new file", "vcut", ["-o", "b.pcx", "a.pcx"], {"a.pcx": WIDE}, {"a.pcx": WIDE, "b.pcx": CUT},
        stdout=b"a.pcx demoted to b.pcx.{nl}"),
    Row("long option with =", "vcut", ["--output=b.pcx", "a.pcx"], {"a.pcx": WIDE}, {"a.pcx": WIDE, "b.pcx": CUT},
        stdout=b"a.pcx demoted to b.pcx.{nl}"),
    Row("long option and its word", "vcut", ["--output", "b.pcx", "a.pcx"], {"a.pcx": WIDE},
        {"a.pcx": WIDE, "b.pcx": CUT}, stdout=b"a.pcx demoted to b.pcx.{nl}"),
    Row("vwiden", "vwiden", ["-o", "b.pcx", "a.pcx"], {"a.pcx": NARROW},
        {"a.pcx": NARROW, "b.pcx": converted("vwiden", NARROW)}, stdout=b"a.pcx promoted to b.pcx.{nl}"),
    Row("ecut", "ecut", ["-o", "b.pcx", "a.pcx"], {"a.pcx": WIDE16},
        {"a.pcx": WIDE16, "b.pcx": converted("ecut", WIDE16)}, stdout=b"a.pcx demoted to b.pcx.{nl}"),
    Row("ewidens", "ewidens", ["-o", "b.pcx", "a.pcx"], {"a.pcx": NARROW16},
        {"a.pcx": NARROW16, "b.pcx": converted("ewidens", NARROW16)}, stdout=b"a.pcx promoted to b.pcx.{nl}"),
    Row("into another directory", "vcut", ["-o", "build/sub/b.pcx", "a.pcx"], {"a.pcx": WIDE, "build/": None, "build/sub/": None},
        {"a.pcx": WIDE, "build/": None, "build/sub/": None, "build/sub/b.pcx": CUT},
        stdout=b"a.pcx demoted to build/sub/b.pcx.{nl}"),
    # An OUT there is replaced, with the mode of a new file (or FILE's,
    # when stricter), never its own.
    Row("over an existing file", "vcut", ["-o", "b.pcx", "a.pcx"], {"a.pcx": WIDE, "b.pcx": OLD},
        {"a.pcx": WIDE, "b.pcx": CUT}, stdout=b"a.pcx demoted to b.pcx.{nl}",
        modes={"a.pcx": 0o644, "b.pcx": 0o600, "after b.pcx": 0o644}),
    Row("over a read-only file", "vcut", ["-o", "b.pcx", "a.pcx"], {"a.pcx": WIDE, "b.pcx": OLD},
        {"a.pcx": WIDE, "b.pcx": CUT}, stdout=b"a.pcx demoted to b.pcx.{nl}",
        modes={"a.pcx": 0o755, "b.pcx": 0o444, "after b.pcx": 0o644}, hosts=("linux",)),
    Row("FILE's stricter mode", "vcut", ["-o", "b.pcx", "a.pcx"], {"a.pcx": WIDE, "b.pcx": OLD},
        {"a.pcx": WIDE, "b.pcx": CUT}, stdout=b"a.pcx demoted to b.pcx.{nl}",
        modes={"a.pcx": 0o640, "b.pcx": 0o666, "after b.pcx": 0o640}, hosts=("linux",)),
    # Standard output and standard input.
    Row("to standard output", "vcut", ["-o", "-", "a.pcx"], {"a.pcx": WIDE}, stdout=CUT,
        stderr="a.pcx demoted to standard output.{nl}"),
    Row("from standard input", "vcut", ["-o", "b.pcx", "-"], {}, {"b.pcx": CUT}, stdin=WIDE,
        stdout=b"standard input demoted to b.pcx.{nl}"),
    Row("a pipe through", "vcut", ["-"], {}, stdin=WIDE, stdout=CUT,
        stderr="standard input demoted to standard output.{nl}"),
    Row("a pipe through, -o -", "vcut", ["-o", "-", "-"], {}, stdin=WIDE, stdout=CUT,
        stderr="standard input demoted to standard output.{nl}"),
    # Not an image the tool converts: an error, and no OUT.
    Row("not a PCX", "vcut", ["-o", "b.pcx", "a.txt"], {"a.txt": TEXT},
        stderr="vcut: a.txt: not a version-5 PCX image{nl}", status=1),
    Row("not a PCX over an existing OUT", "vcut", ["-o", "b.pcx", "a.txt"], {"a.txt": TEXT, "b.pcx": OLD},
        stderr="vcut: a.txt: not a version-5 PCX image{nl}", status=1),
    Row("not a 256-colour image", "vcut", ["-o", "b.pcx", "a.pcx"], {"a.pcx": WIDE16},
        stderr="vcut: a.pcx: a 16-colour image (ecut and ewidens convert it){nl}", status=1),
    Row("not a PCX from standard input", "vcut", ["-o", "-", "-"], {}, stdin=TEXT,
        stderr="vcut: standard input: not a version-5 PCX image{nl}", status=1),
    Row("not a PCX, -v", "vcut", ["-v", "-o", "b.pcx", "a.txt"], {"a.txt": TEXT},
        stdout=b"a.txt failed: not a version-5 PCX image{nl}", stderr="vcut: a.txt: not a version-5 PCX image{nl}",
        status=1),
    # Already in the range: OUT is FILE's exact copy.
    Row("already cut", "vcut", ["-o", "b.pcx", "a.pcx"], {"a.pcx": NARROW, "b.pcx": OLD},
        {"a.pcx": NARROW, "b.pcx": NARROW}),
    Row("already cut, -v", "vcut", ["-v", "-o", "b.pcx", "a.pcx"], {"a.pcx": NARROW},
        {"a.pcx": NARROW, "b.pcx": NARROW}, stdout=b"a.pcx copied to b.pcx: palette already in 0-63{nl}"),
    Row("already widened, -v", "vwiden", ["-v", "-o", "b.pcx", "a.pcx"], {"a.pcx": WIDE},
        {"a.pcx": WIDE, "b.pcx": WIDE}, stdout=b"a.pcx copied to b.pcx: palette not in 0-63{nl}"),
    Row("already cut, to standard output", "vcut", ["-v", "-o", "-", "a.pcx"], {"a.pcx": NARROW}, stdout=NARROW,
        stderr="a.pcx copied to standard output: palette already in 0-63{nl}"),
    # What FILE or OUT cannot be.
    Row("FILE missing", "vcut", ["-o", "b.pcx", "nofile.pcx"], {"b.pcx": OLD},
        stderr="vcut: nofile.pcx: {missing}{nl}", status=1),
    Row("OUT's directory missing", "vcut", ["-o", "nodir/b.pcx", "a.pcx"], {"a.pcx": WIDE},
        stderr="vcut: nodir/b.pcx: {no_path}{nl}", status=1),
    Row("OUT a directory", "vcut", ["-o", "sub", "a.pcx"], {"a.pcx": WIDE, "sub/": None},
        stderr="vcut: sub: {directory}{nl}", status=1),
    # OUT that is FILE: an in-place run.
    Row("OUT the same name", "vcut", ["-o", "a.pcx", "a.pcx"], {"a.pcx": WIDE}, {"a.pcx": CUT},
        stdout=b"a.pcx demoted.{nl}"),
    Row("OUT the same file by another path", "vcut", ["-o", "./sub/../a.pcx", "a.pcx"],
        {"a.pcx": WIDE, "sub/": None}, {"a.pcx": CUT, "sub/": None}, stdout=b"a.pcx demoted.{nl}"),
    Row("OUT the same file, not a PCX", "vcut", ["-o", "a.txt", "a.txt"], {"a.txt": TEXT}),
    # A dry run makes nothing.
    Row("dry run", "vcut", ["-n", "-o", "b.pcx", "a.pcx"], {"a.pcx": WIDE}, stdout=b"a.pcx would be demoted to b.pcx.{nl}"),
    Row("dry run over an existing OUT", "vcut", ["-n", "-o", "b.pcx", "a.pcx"], {"a.pcx": WIDE, "b.pcx": OLD},
        stdout=b"a.pcx would be demoted to b.pcx.{nl}"),
    Row("dry run, already cut", "vcut", ["-n", "-v", "-o", "b.pcx", "a.pcx"], {"a.pcx": NARROW},
        stdout=b"a.pcx would be copied to b.pcx: palette already in 0-63{nl}"),
    # With the other options, wherever they stand.
    Row("options after FILE", "vcut", ["a.pcx", "-o", "b.pcx", "-v"], {"a.pcx": WIDE}, {"a.pcx": WIDE, "b.pcx": CUT},
        stdout=b"a.pcx demoted to b.pcx.{nl}"),
    Row("quiet", "vcut", ["-q", "-o", "b.pcx", "a.pcx"], {"a.pcx": WIDE}, {"a.pcx": WIDE, "b.pcx": CUT}),
    Row("check, something to do", "vcut", ["--check", "-o", "b.pcx", "a.pcx"], {"a.pcx": WIDE},
        stdout=b"a.pcx would be demoted to b.pcx.{nl}", status=1),
    Row("check, a copy to make", "vcut", ["--check", "-o", "b.pcx", "a.pcx"], {"a.pcx": NARROW}),
    Row("check, not a PCX", "vcut", ["--check", "-o", "b.pcx", "a.txt"], {"a.txt": TEXT},
        stderr="vcut: a.txt: not a version-5 PCX image{nl}", status=2),
    Row("force", "vcut", ["-f", "-o", "b.pcx", "a.pcx"], {"a.pcx": NARROW},
        {"a.pcx": NARROW, "b.pcx": converted("vcut", NARROW)}, stdout=b"a.pcx demoted to b.pcx.{nl}"),
    Row("the Windows spelling", "vcut", ["/o", "b.pcx", "a.pcx"], {"a.pcx": WIDE}, {"a.pcx": WIDE, "b.pcx": CUT},
        stdout=b"a.pcx demoted to b.pcx.{nl}", hosts=("windows",)),
    # One FILE only.
    Row("two FILEs", "vcut", ["-o", "b.pcx", "a.pcx", "c.pcx"], {"a.pcx": WIDE, "c.pcx": WIDE},
        stderr="vcut: -o takes one FILE{nl}" + TRY, status=2),
    Row("- among other FILEs", "vcut", ["a.pcx", "-"], {"a.pcx": WIDE}, stdin=WIDE,
        stderr="vcut: - (standard input) must be the only FILE{nl}" + TRY, status=2),
]


def fill(template, host, choice=0):
    """A row's expected text or bytes with the host's words (the choice-th
    of those it has more of)."""
    words = {key: value[choice] if isinstance(value, tuple) else value for key, value in MESSAGES[host].items()}
    if template in IMAGES:
        return template
    if isinstance(template, bytes):
        return template.replace(b"{nl}", words["nl"].encode())
    return template.format(**words).encode()


def fills(template, host):
    """Every text a row may expect on the host."""
    return {fill(template, host, 0), fill(template, host, 1)}
