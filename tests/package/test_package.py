#!/usr/bin/env python3
"""Checks what a user installs or copies: the manual pages, the Debian package,
the DOS distribution and the pictures of the README.

    test_package.py CHECK --source DIR --build DIR --version X.Y.Z
                    --package NAME --tools DIR [--dos-programs DIR
                    --dos-zip FILE --dos-image FILE]

CHECK is one of docs, deb, dos_dist, pictures.  Exit status 77 means the
check could not run here (a tool is missing) and says why.
"""
import argparse
import gzip
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "dos"))
from pcx_support import DOS_PROGRAMS, TOOLS, licence_text  # noqa: E402
import test_dos  # noqa: E402  DOSBox's configuration and environment

SKIP = 77

# Every text the tools can show: the documentation must explain each one.
MESSAGES = [
    "Out of memory", "Out of string space", "Device timeout", "Device fault",
    "Out of paper", "Bad file name or number", "File not found",
    "Bad file mode", "File already open", "Device I/O error", "Disk full",
    "Bad record number", "Bad file name", "Too many files", "Device unavailable",
    "Permission denied", "Disk not ready", "Disk-media error",
    "Path/File access error", "Path not found", "Unprintable error",
    "Requires DOS 2.10 or later", "Requires a 386 or later",
    "DOS memory-arena error", "Far heap corrupt",
    "Hit any key to return to system",
]
# Why -v says a file was left alone: the manual lists each reason.
REASONS = [
    "not a version-5 PCX image", "a 16-colour image (ecut and ewidens convert it)",
    "a 256-colour image (vcut and vwiden convert it)",
    "neither a 256-colour nor a 16-colour image", "too short for a 256-colour palette",
    "no 256-colour palette marker", "palette already in 0-63", "palette not in 0-63",
]
# The reasons of the Linux and Windows reports that are the tools' own (the
# others are the system's): the manual explains each.
OWN_REASONS = [
    "locked by another program", "2 GiB or larger: too large", "ambiguous DOS name: matches several files",
    "not a regular file", "resized by another program during the conversion",
    "changed by another program as its palette was written", "replaced by another file as it was opened",
    " would fail: ",
]
SECTIONS = ["NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "OUTPUT", "EXIT STATUS",
            "DIAGNOSTICS", "SIGNALS AND INTERRUPTIONS", "DOS", "EXAMPLES", "FILES", "LICENCE",
            "SEE ALSO"]
# The README's first lines, which CI and the team run from.
README_HEAD = """# vcut, vwiden, ecut, ewidens

    ./run-sample      # build, narrow and widen the palette of samples/sunset.pcx, draw it
    ./run-tests       # every test (installs missing Debian packages when run as root)
"""


class Failure(Exception):
    pass


class Skip(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def need(*programs):
    for p in programs:
        if shutil.which(p) is None:
            raise Skip(f"{p} is not installed")


def run(args, **kw):
    r = subprocess.run(args, capture_output=True, **kw)
    if r.returncode != 0:
        raise Failure(f"{' '.join(map(str, args))} exited {r.returncode}:\n"
                      f"{r.stdout.decode(errors='replace')}{r.stderr.decode(errors='replace')}")
    return r


def words(text):
    return " ".join(text.split())


def licence():
    """LICENSE as (copyright line, [paragraph, ...] of the permission and the
    disclaimer), each paragraph as words."""
    text = licence_text().decode("ascii")
    copyright_line = next(l for l in text.splitlines() if l.startswith("Copyright"))
    paragraphs = text[text.index("Permission is hereby granted"):].split("\n\n")
    return copyright_line, [words(p) for p in paragraphs]


# ---- docs: manual pages, the help text, the README and docs/*.md ------------------

def render_plain(page):
    """The page as plain text, one paragraph per line: no hyphenation, no
    line breaks, no bold or underline."""
    source = gzip.decompress(open(page, "rb").read())
    r = run(["groff", "-man", "-Tutf8", "-rHY=0", "-rLL=1000n", "-P-cbou"], input=source)
    return r.stdout.decode()


def check_docs(a):
    need("groff", "man", "lexgrog")
    man_dir = os.path.join(a.build, "man", "man1")
    for tool in TOOLS:
        page = os.path.join(man_dir, f"{tool}.1.gz")
        check(os.path.exists(page), f"{page} is missing")
        # lintian's own rendering, then groff with every warning on.
        r = subprocess.run(["man", "--warnings", "-E", "UTF-8", "-l", "-Tutf8", "-Z", page],
                           capture_output=True, env=dict(os.environ, MANWIDTH="80"))
        check(r.returncode == 0 and not r.stderr,
              f"man -l {tool}.1.gz: status {r.returncode}\n{r.stderr.decode()}")
        source = gzip.decompress(open(page, "rb").read())
        r = subprocess.run(["groff", "-man", "-Tutf8", "-ww", "-z"], input=source,
                           capture_output=True)
        check(r.returncode == 0 and not r.stderr, f"groff -ww {tool}.1: {r.stderr.decode()}")
        # man -k finds each tool under its own name.
        r = run(["lexgrog", page])
        check(f'"{tool} - ' in r.stdout.decode(), f"whatis of {tool}.1: {r.stdout.decode()}")

    text = render_plain(os.path.join(man_dir, "vcut.1.gz"))
    headings = [line for line in text.splitlines() if line and not line[0].isspace()]
    for section in SECTIONS:
        check(section in headings, f"the page has no {section} section: {headings}")
    flat = words(text)
    for message in MESSAGES + REASONS + OWN_REASONS + [" demoted.", " promoted.", "pcxtoppm(1)", "ppmtopcx(1)"]:
        check(message in flat, f"the page does not mention {message!r}")
    check(f"pcx-palette-tools {a.version}" in flat, "the page does not show the version")

    # The --help text: plain ASCII in 79 columns, and every option it offers
    # is in the manual.
    help_text = open(os.path.join(a.source, "docs", "help.txt"), "rb").read()
    for number, line in enumerate(help_text.decode("ascii").splitlines(), 1):
        check(len(line) <= 79, f"docs/help.txt line {number} is {len(line)} characters wide")
    options = set(re.findall(rb"(?<![\w-])(--?[a-z][a-z-]*)", help_text))
    check({b"-v", b"--verbose", b"-n", b"--dry-run", b"--check", b"-q", b"--quiet", b"-f", b"--force", b"-h",
           b"--help", b"--version"} <= options,
          f"docs/help.txt offers {sorted(options)}")
    for option in options:
        check(option.decode() in flat, f"the page does not explain {option.decode()}")

    readme = open(os.path.join(a.source, "README.md")).read()
    check(readme.startswith(README_HEAD), "README.md does not begin with its title and the "
          "two commands ./run-sample and ./run-tests")
    check(re.search(rf"\bversion {re.escape(a.version)}\b", readme, re.I),
          f"README.md does not show version {a.version}")
    for heading in ["## Install", "## Usage", "## Exit status", "## Documentation", "## Licence"]:
        check(heading in readme, f"README.md has no {heading!r} section")
    # The changelog's newest section is the version being built.
    changelog = open(os.path.join(a.source, "CHANGELOG.md")).read()
    versions = re.findall(r"^## (\d+\.\d+\.\d+)\b", changelog, re.M)
    check(versions and versions[0] == a.version,
          f"CHANGELOG.md's newest section is {versions[:1]}, not {a.version}")
    check(versions == sorted(versions, key=lambda v: [int(n) for n in v.split(".")], reverse=True),
          f"CHANGELOG.md's sections are not newest first: {versions}")
    pages = {"README.md": readme, "CHANGELOG.md": changelog}
    for name in sorted(os.listdir(os.path.join(a.source, "docs"))):
        if name.endswith(".md"):
            pages[f"docs/{name}"] = open(os.path.join(a.source, "docs", name)).read()
    for page, content in pages.items():
        shown = set(re.findall(
            r"(?:[Vv]ersion |pcx-palette-tools_|pcx-tools-dos-)(\d+\.\d+\.\d+)", content))
        # The changelog names the versions before this one too.
        check(page == "CHANGELOG.md" or shown <= {a.version},
              f"{page} shows versions {sorted(shown)}, not only {a.version}")
        # Every link to a file of the project reaches one.
        for target in re.findall(r"\]\(([^)#:]+)(?:#[^)]*)?\)", content):
            path = os.path.normpath(os.path.join(a.source, os.path.dirname(page), target))
            check(os.path.exists(path),
                  f"{page} links to {target}, which does not exist")


# ---- deb: the package built by cpack ---------------------------------------------

def control_fields(info):
    fields, name = {}, None
    for line in info.splitlines():
        m = re.match(r"^ ([A-Za-z-]+): ?(.*)$", line)
        if m:
            name = m.group(1)
            fields[name] = m.group(2)
        elif name and line.startswith("  "):
            fields[name] += "\n" + line.strip()
    return fields


def copyright_paragraphs(text):
    """A machine-readable Debian copyright file as a list of paragraphs, each
    field -> (first line, [continuation lines, "." as an empty line])."""
    paragraphs = []
    for block in text.strip("\n").split("\n\n"):
        fields, name = {}, None
        for line in block.splitlines():
            if line.startswith(" ") and name:
                fields[name][1].append("" if line.strip() == "." else line.strip())
            else:
                name, colon, value = line.partition(":")
                check(colon and name not in fields, f"copyright: bad line {line!r}")
                fields[name] = (value.strip(), [])
        paragraphs.append(fields)
    return paragraphs


def check_copyright(text):
    """The package's copyright file is the machine-readable format, naming
    the licence Expat and holding LICENSE's copyright and text."""
    header, *rest = copyright_paragraphs(text)
    check(header.get("Format", ("",))[0] ==
          "https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/",
          f"copyright: Format {header.get('Format')}")
    check(header.get("Upstream-Name", ("",))[0] == "pcx-palette-tools",
          f"copyright: Upstream-Name {header.get('Upstream-Name')}")
    files = [p for p in rest if "Files" in p]
    check(len(files) == 1 and files[0]["Files"][0] == "*", f"copyright: Files paragraphs {files}")
    copyright_line, paragraphs = licence()
    holder = copyright_line.replace("Copyright (c) ", "", 1)
    check(files[0].get("Copyright", ("",))[0] == holder,
          f"copyright: Copyright {files[0].get('Copyright')}, not {holder!r} as LICENSE has it")
    check(files[0].get("License", ("",))[0] == "Expat",
          f"copyright: License {files[0].get('License')}")
    texts = [p["License"][1] for p in [files[0]] + rest if p.get("License", ("",))[0] == "Expat"
             and p["License"][1]]
    check(len(texts) == 1, "copyright: not one text for License: Expat")
    shown = [words(p) for p in "\n".join(texts[0]).split("\n\n")]
    check(shown == paragraphs, "copyright: the Expat text is not LICENSE's:\n" + "\n".join(shown))


def needs_shared_libraries(executable):
    r = run(["readelf", "-d", executable])
    return b"(NEEDED)" in r.stdout


def check_deb(a):
    need("cpack", "dpkg-deb", "dpkg", "dpkg-shlibdeps", "file", "readelf")
    arch = run(["dpkg", "--print-architecture"]).stdout.decode().strip()
    with tempfile.TemporaryDirectory() as tmp:
        run(["cpack", "-G", "DEB", "--config", os.path.join(a.build, "CPackConfig.cmake"),
             "-B", tmp])
        deb = os.path.join(tmp, f"{a.package}_{a.version}_{arch}.deb")
        check(os.path.exists(deb), f"no {os.path.basename(deb)} in {os.listdir(tmp)}")

        fields = control_fields(run(["dpkg-deb", "-I", deb]).stdout.decode())
        expected = {"Package": a.package, "Version": a.version, "Architecture": arch,
                    "Section": "graphics", "Priority": "optional"}
        for key, value in expected.items():
            check(fields.get(key) == value, f"control {key}: {fields.get(key)!r}, not {value!r}")
        check(re.match(r".+ <[^@ ]+@[^@ ]+>$", fields.get("Maintainer", "")),
              f"control Maintainer: {fields.get('Maintainer')!r}")
        description = fields.get("Description", "").split("\n")
        check(len(description) > 2 and "PCX" in description[0],
              f"control Description has no summary and long text: {description}")
        dynamic = any(needs_shared_libraries(os.path.join(a.tools, t)) for t in TOOLS)
        if dynamic:
            check("libc6" in fields.get("Depends", ""), f"Depends: {fields.get('Depends')!r}")
        else:
            check("Depends" not in fields,
                  f"static tools, yet Depends: {fields.get('Depends')!r}")

        # The file list: kind, mode, owner and, for links, the target.
        listing = {}
        for line in run(["dpkg-deb", "-c", deb]).stdout.decode().splitlines():
            parts = line.split(None, 5)
            mode, owner, name = parts[0], parts[1], parts[5]
            target = None
            if " -> " in name:
                name, target = name.split(" -> ")
            if not name.endswith("/"):
                listing[name.lstrip(".")] = (mode, owner, target)
        doc = f"/usr/share/doc/{a.package}"
        want = {f"/usr/bin/{t}": ("-rwxr-xr-x", None) for t in TOOLS}
        want["/usr/share/man/man1/vcut.1.gz"] = ("-rw-r--r--", None)
        for t in TOOLS[1:]:
            want[f"/usr/share/man/man1/{t}.1.gz"] = ("lrwxrwxrwx", "vcut.1.gz")
        for name in ["README.md", "copyright", "changelog.gz"]:
            want[f"{doc}/{name}"] = ("-rw-r--r--", None)
        for name in sorted(os.listdir(os.path.join(a.source, "docs"))):
            if name.endswith((".png", ".md")):
                want[f"{doc}/docs/{name}"] = ("-rw-r--r--", None)
        if not dynamic:
            want[f"/usr/share/lintian/overrides/{a.package}"] = ("-rw-r--r--", None)
        if a.dos_programs:
            for name in [*DOS_PROGRAMS, "README.TXT"]:
                want[f"/usr/share/{a.package}/dos/{name}"] = ("-rw-r--r--", None)
        check(sorted(listing) == sorted(want),
              "package files differ:\n  extra: "
              f"{sorted(set(listing) - set(want))}\n  missing: {sorted(set(want) - set(listing))}")
        for name, (mode, target) in want.items():
            got = listing[name]
            check(got[0] == mode and got[1] == "root/root" and got[2] == target,
                  f"{name}: {got}, not {mode} root/root -> {target}")

        # What was packed works: the tools convert, the pages render, the
        # DOS programs are the ones the build made.
        root = os.path.join(tmp, "root")
        run(["dpkg-deb", "-x", deb, root])
        sample = os.path.join(tmp, "sunset.pcx")
        shutil.copy(os.path.join(a.source, "samples", "sunset.pcx"), sample)
        original = open(sample, "rb").read()
        for tool, word in [("vcut", "demoted"), ("vwiden", "promoted")]:
            r = run([os.path.join(root, "usr/bin", tool), "sunset.pcx"], cwd=tmp,
                    stdin=subprocess.DEVNULL)
            check(r.stdout == f"sunset.pcx {word}.\n".encode(),
                  f"packed {tool}: {r.stdout!r}")
        after = open(sample, "rb").read()
        check(after[:-768] == original[:-768] and after[-768:] != original[-768:],
              "packed vcut and vwiden did not rewrite only the palette")
        check_copyright(open(os.path.join(root, f"usr/share/doc/{a.package}/copyright")).read())
        if shutil.which("man"):
            r = run(["man", "-l", os.path.join(root, "usr/share/man/man1/ewidens.1.gz")],
                    env=dict(os.environ, MANWIDTH="80"))
            check(b"ewidens" in r.stdout, "the packed ewidens page does not render")
        if a.dos_programs:
            for name in DOS_PROGRAMS:
                packed = open(os.path.join(root, f"usr/share/{a.package}/dos", name), "rb").read()
                check(packed == open(os.path.join(a.dos_programs, name), "rb").read(),
                      f"packed {name} is not the built one")

        if shutil.which("lintian") is None:
            print("lintian is not installed: the package is not linted")
        else:
            # Pedantic: every error, warning and pedantic tag fails.
            r = subprocess.run(["lintian", "--pedantic", "--tag-display-limit", "0", deb],
                               capture_output=True)
            out = r.stdout.decode() + r.stderr.decode()
            print(out)
            tags = [line for line in out.splitlines() if line[:2] in ("E:", "W:", "P:")]
            check(not tags, "lintian --pedantic reports:\n" + "\n".join(tags))


# ---- dos_dist: the ZIP and the floppy image --------------------------------------

def check_readme_txt(data, version):
    """README.TXT as DOS shows it: CR LF line ends, characters that code page
    437 shows as written (printable ASCII), lines that fit an 80-column screen."""
    check(data.endswith(b"\r\n"), "README.TXT does not end with CR LF")
    lines = data[:-2].split(b"\r\n")
    for number, line in enumerate(lines, 1):
        check(b"\r" not in line and b"\n" not in line, f"README.TXT line {number}: lone CR or LF")
        bad = [c for c in line if not 0x20 <= c <= 0x7E]
        check(not bad, f"README.TXT line {number}: bytes {bad} are not plain code page 437 text")
        check(len(line) <= 79, f"README.TXT line {number} is {len(line)} characters wide")
    text = words(data.decode("cp437"))
    for message in [*MESSAGES, *DOS_PROGRAMS, "ERRORLEVEL", version, "MIT licence", "LICENSE.TXT"]:
        check(message in text, f"README.TXT does not mention {message!r}")


def fat12_files(image):
    """The root directory of a FAT12 image, read without mtools: name -> bytes."""
    bps, spc, reserved, fats, root_entries, total, media, spf, spt, heads = struct.unpack_from(
        "<HBHBHHBHHH", image, 11)
    check((bps, spc, reserved, fats, root_entries, total, media, spf, spt, heads) ==
          (512, 1, 1, 2, 224, 2880, 0xF0, 9, 18, 2),
          f"boot sector is not a 1.44 MB floppy's: {bps, spc, reserved, fats, root_entries, total, media, spf, spt, heads}")
    check(image[54:62] == b"FAT12   ", f"file system type {image[54:62]!r}")
    check(image[510:512] == b"\x55\xaa", "no boot sector signature")
    fat = image[bps * reserved: bps * (reserved + spf)]
    check(fat == image[bps * (reserved + spf): bps * (reserved + 2 * spf)], "the two FATs differ")

    def next_cluster(n):
        v = struct.unpack_from("<H", fat, n * 3 // 2)[0]
        return v >> 4 if n & 1 else v & 0xFFF

    root_start = bps * (reserved + fats * spf)
    data_start = root_start + root_entries * 32
    files = {}
    for i in range(root_entries):
        entry = image[root_start + 32 * i: root_start + 32 * (i + 1)]
        if entry[0] == 0:
            break
        attributes = entry[11]
        check(attributes != 0x0F, "the directory holds a long-name entry")
        if entry[0] == 0xE5 or attributes & 0x08:  # deleted, or the volume label
            continue
        name = entry[:8].decode("ascii").rstrip() + "." + entry[8:11].decode("ascii").rstrip()
        cluster, size = struct.unpack_from("<HI", entry, 26)
        data = b""
        while 2 <= cluster < 0xFF8 and len(data) < size:
            data += image[data_start + (cluster - 2) * bps: data_start + (cluster - 1) * bps]
            cluster = next_cluster(cluster)
        check(len(data) >= size, f"{name}: cluster chain shorter than the file")
        files[name] = data[:size]
    return files


def check_dos_dist(a):
    if not a.dos_programs:
        raise Skip("the DOS programs are not built (PCX_DOS=OFF)")
    need("unzip", "mdir")
    for path in (a.dos_zip, a.dos_image):
        if not os.path.exists(path):
            raise Skip(f"{path} was not made (zip or mtools missing when the build ran)")
    expected = {name: open(os.path.join(a.dos_programs, name), "rb").read()
                for name in DOS_PROGRAMS}
    readme = open(os.path.join(a.build, "dist", "dos", "README.TXT"), "rb").read()
    check_readme_txt(readme, a.version)
    expected["README.TXT"] = readme
    # The licence as LICENSE has it, in DOS's line ends.
    expected["LICENSE.TXT"] = licence_text().replace(b"\n", b"\r\n")
    check(os.path.basename(a.dos_zip) == f"pcx-tools-dos-{a.version}.zip",
          f"ZIP name {a.dos_zip}")

    names = run(["unzip", "-Z1", a.dos_zip]).stdout.decode().split()
    check(sorted(names) == sorted(expected), f"ZIP holds {names}")
    run(["unzip", "-tq", a.dos_zip])
    for name, data in expected.items():
        check(run(["unzip", "-p", a.dos_zip, name]).stdout == data, f"ZIP's {name} differs")

    image = open(a.dos_image, "rb").read()
    check(len(image) == 1474560, f"floppy image is {len(image)} bytes")
    files = fat12_files(image)
    check(sorted(files) == sorted(expected), f"floppy holds {sorted(files)}")
    for name, data in expected.items():
        check(files[name] == data, f"floppy's {name} differs")
    # The same seen through mtools, as a user would list it.
    r = run(["mdir", "-i", a.dos_image, "-b", "::"],
            env=dict(os.environ, MTOOLS_SKIP_CHECK="1"))
    listed = sorted(line.split("/")[-1] for line in r.stdout.decode().split())
    check(listed == sorted(expected), f"mdir lists {listed}")
    if shutil.which("dosbox") is None:
        print("DOSBox is not installed: the floppy is not tried in an emulator")
    else:
        try_floppy_in_dosbox(a)


# As README.TXT tells a user: VCUT run from the floppy in A:, VWIDEN after
# copying the programs to C:.
DOSBOX_AUTOEXEC = [
    'mount c "{c}"',
    'imgmount a "{image}" -t floppy',
    "c:",
    "A:\\VCUT.COM SUNSET.PCX > CUT.TXT",
    "copy SUNSET.PCX CUT.PCX > NUL",
    "md TOOLS",
    "copy A:\\*.COM C:\\TOOLS > NUL",
    "C:\\TOOLS\\VWIDEN.COM SUNSET.PCX > WIDEN.TXT",
    "exit",
]


def try_floppy_in_dosbox(a):
    """The image attached to DOSBox as drive A:, as README.TXT tells a user:
    VCUT run from the floppy, VWIDEN after copying the programs to C:."""
    with tempfile.TemporaryDirectory() as tmp:
        c = os.path.join(tmp, "c")
        os.mkdir(c)
        shutil.copy(os.path.join(a.source, "samples", "sunset.pcx"), os.path.join(c, "SUNSET.PCX"))
        host = os.path.join(tmp, "host.pcx")
        shutil.copy(os.path.join(a.source, "samples", "sunset.pcx"), host)
        config = os.path.join(tmp, "dosbox.conf")
        with open(config, "w") as f:
            image = os.path.abspath(a.dos_image)
            f.write(test_dos.dosbox_config([line.format(c=c, image=image) for line in DOSBOX_AUTOEXEC]))
        env = test_dos.dosbox_env(tmp)
        run(["dosbox", "-conf", config, "-exit"], env=env, cwd=tmp,
            stdin=subprocess.DEVNULL, timeout=120)
        files = {n.upper(): n for n in os.listdir(c)}

        def read(name):
            check(name in files, f"DOSBox left no {name}: {sorted(files)}")
            return open(os.path.join(c, files[name]), "rb").read()
        check(read("CUT.TXT") == b"\r\nSUNSET.PCX demoted.\r\n", f"VCUT: {read('CUT.TXT')!r}")
        check(read("WIDEN.TXT") == b"\r\nSUNSET.PCX promoted.\r\n", f"VWIDEN: {read('WIDEN.TXT')!r}")
        # The DOS programs convert as the host tools do.
        for tool, name in [("vcut", "CUT.PCX"), ("vwiden", "SUNSET.PCX")]:
            run([os.path.join(a.tools, tool), "host.pcx"], cwd=tmp, stdin=subprocess.DEVNULL)
            check(read(name) == open(host, "rb").read(),
                  f"{name} from the floppy's program differs from the host {tool}'s")


# ---- pictures: docs/*.png are what docs/make-pictures.sh makes now ----------------

def pixels(png):
    r = run(["pngtopnm", png])
    return r.stdout


def check_pictures(a):
    need("pcxtoppm", "pnmtopng", "pngtopnm", "pnmenlarge", "pnmpad", "pnmcat", "awk", "od")
    docs = os.path.join(a.source, "docs")
    committed = sorted(n for n in os.listdir(docs) if n.endswith(".png"))
    stages = ["before", "after-vcut", "after-vwiden"]
    check(committed == sorted(["overview.png"] +
                              [f"{kind}-{s}.png" for kind in ("sunset", "palette") for s in stages]),
          f"docs/ holds {committed}")
    with tempfile.TemporaryDirectory() as tmp:
        run([os.path.join(docs, "make-pictures.sh"), a.tools,
             os.path.join(a.source, "samples", "sunset.pcx"), tmp])
        for name in committed:
            check(pixels(os.path.join(tmp, name)) == pixels(os.path.join(docs, name)),
                  f"docs/{name} is not what make-pictures.sh makes now (run ./run-sample)")

    def brightest(png):
        data = pixels(os.path.join(docs, png))
        header = data.split(b"\n", 3)  # P6, size, maxval, pixels
        return max(header[3])
    # The 6-bit palette read as 8-bit is dark: no component above 63; the
    # others use the whole range.
    for stage, limit in [("before", 255), ("after-vcut", 63), ("after-vwiden", 255)]:
        check(brightest(f"sunset-{stage}.png") == limit, f"sunset-{stage}.png brightest value")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("check", choices=["docs", "deb", "dos_dist", "pictures"])
    parser.add_argument("--source", required=True)
    parser.add_argument("--build", required=True)
    parser.add_argument("--version", required=True)
    parser.add_argument("--package", required=True)
    parser.add_argument("--tools", required=True)
    parser.add_argument("--dos-programs")
    parser.add_argument("--dos-zip")
    parser.add_argument("--dos-image")
    a = parser.parse_args()
    try:
        globals()["check_" + a.check](a)
    except Skip as e:
        print(f"skipped: {e}")
        return SKIP
    except Failure as e:
        print(f"FAILED: {e}")
        return 1
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
