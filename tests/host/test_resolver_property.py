"""Which host file does a tool rewrite?  Random small trees of look-alike
entries and random typed names, checked against a reference resolver written
here from the host's naming rules.

For every case, vcut runs with one or more arguments on a fresh tree; the set
of files whose bytes changed must be exactly the one the reference names for
each argument (at most one per argument, never a look-alike), and no entry
may appear or disappear.

Usage: test_resolver_property.py --vcut PATH --vwiden PATH --ecut PATH --ewidens PATH
                                 [--seconds N] [--seed N]
"""

import argparse
import collections
import os
import random
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir))
from pcx_support import add_tool_arguments, converted, pcx256, tool_paths  # noqa: E402

FORBIDDEN = set(b'"+,:;<=>[]|\\/')


def upper(b):
    return bytes(c - 32 if 97 <= c <= 122 else c for c in b)


def form(name):
    """The DOS form of a host name or of a typed component (bytes), or None;
    "." and ".." come back as themselves."""
    name = name.rstrip(b" ")
    if name in (b".", b".."):
        return name
    base, ext, in_ext = b"", b"", False
    for c in name:
        if c == 0x2E:
            if in_ext or not base:
                return None
            in_ext = True
            continue
        if c < 32 or c in FORBIDDEN or c in b"*?":
            return None
        if not in_ext:
            if len(base) < 8:
                base += bytes([c])
                continue
            in_ext = True          # a 9th base character starts the extension
        if len(ext) < 3:
            ext += bytes([c])
    base, ext = upper(base.rstrip(b" ")), upper(ext.rstrip(b" "))
    if not base:
        return None
    return base + b"." + ext if ext else base


def host_form(name):
    if name.startswith(b"."):
        return None
    f = form(name)
    return None if f in (b".", b"..") else f


def alias_stem(name):
    dot = name.rfind(b".")
    stem, ext = (name, b"") if dot < 0 else (name[:dot], name[dot + 1:])
    usable = lambda c: 32 < c < 128 and c not in b".*?" and not (c < 32 or c in FORBIDDEN)
    return upper(bytes(c for c in stem if usable(c))[:6]), upper(bytes(c for c in ext if usable(c))[:3])


def alias_text(stem, n):
    tail = b"~%d" % n
    base = stem[0][:max(0, 8 - len(tail))] + tail
    return base + b"." + stem[1] if stem[1] else base


def name_directory(names):
    """{host name: DOS name}, set of forms claimed twice."""
    names = sorted(names)
    forms = {n: host_form(n) for n in names}
    claims = collections.Counter(f for f in forms.values() if f)
    taken = set(claims)
    numbers, dos = {}, {}
    for n in names:
        f = forms[n]
        if f and claims[f] == 1:
            dos[n] = f
            continue
        stem = alias_stem(n)
        k = numbers.get(stem, 0)
        while True:
            k += 1
            a = alias_text(stem, k)
            if a not in taken:
                taken.add(a)
                break
        numbers[stem] = k
        dos[n] = a
    return dos, {f for f, c in claims.items() if c > 1}


def dos_lookup(directory, wanted):
    """The host name a DOS name reaches in a directory: name, "AMBIGUOUS" or None."""
    names = [os.fsencode(n) for n in os.listdir(directory)]
    if b"~" not in wanted:
        hits = [n for n in names if host_form(n) == wanted]
        return hits[0] if len(hits) == 1 else ("AMBIGUOUS" if hits else None)
    dos, ambiguous = name_directory(names)
    if wanted in ambiguous:
        return "AMBIGUOUS"
    hits = [n for n, d in dos.items() if d == wanted]
    return hits[0] if hits else None


def is_file(path):
    return os.path.isfile(path)


def reference(arg, cwd):
    """The real path of the file an argument converts, or None."""
    path = os.path.join(cwd, os.fsdecode(arg))
    if os.path.lexists(path):                 # a Linux path to an existing entry
        return os.path.realpath(path) if is_file(path) else None
    if len(arg) > 127:
        return None
    s = arg
    if len(s) >= 2 and s[1:2] == b":":
        if s[:1] not in b"Cc":
            return None
        s = s[2:]
    here = "/" if s[:1] in (b"\\", b"/") else os.path.realpath(cwd)
    parts = s.replace(b"\\", b"/").split(b"/")
    if s[:1] in (b"\\", b"/"):
        parts = parts[1:]
    for i, part in enumerate(parts):
        last = i == len(parts) - 1
        f = form(part) if part else None
        if f is None or (last and f in (b".", b"..")):
            return None
        if f == b".":
            continue
        if f == b"..":
            if here == "/":
                return None
            here = os.path.dirname(here)
            continue
        found = dos_lookup(here, f)
        if found is None or found == "AMBIGUOUS":
            return None
        nxt = os.path.join(here, os.fsdecode(found))
        if last:
            return os.path.realpath(nxt) if is_file(nxt) else None
        if not os.path.isdir(nxt):
            return None
        here = os.path.realpath(nxt)
    return None


POOL = [b"pic.pcx", b"PIC.PCX", b"Pic.pcx", b"pic.pcx ", b"pic.pcx.", b"pic", b"PIC", b"pic.",
        b"picture.jpeg", b"picture.jpe", b"PICTURE.JPEG", b"longfilename.pcx", b"LongFileName.pcx",
        b"abcdefghijkl", b"abcdefgh.ijk", b"holiday photo.pcx", b"holiday  photo.pcx", b"my.art.pcx",
        b"caf\xc3\xa9.pcx", b"pic~1.pcx", b"PIC~2.PCX", b".hidden.pcx", b"a b", b"x" * 200 + b".pcx"]
DIRS = [b"sub", b"SUB", b"Sub dir", b"sub.directory"]

STATS = collections.Counter()


def pcx(tag):
    """A file told apart from the others by its tag."""
    return pcx256(bytes(range(256)) * 3, image=tag.to_bytes(4, "little"))


def build_tree(rng, root):
    """Files with distinct contents, directories, links; returns the directories."""
    dirs = [root]
    for d in rng.sample(DIRS, rng.randint(0, 3)):
        os.mkdir(os.path.join(root, os.fsdecode(d)))
        dirs.append(os.path.join(root, os.fsdecode(d)))
    tag = 0
    for d in dirs:
        for name in rng.sample(POOL, rng.randint(1, 7)):
            p = os.path.join(d, os.fsdecode(name))
            if os.path.exists(p):
                continue
            if rng.random() < 0.1:
                os.mkdir(p)                                 # a directory of a file's name
                continue
            tag += 1
            with open(p, "wb") as f:
                f.write(pcx(tag))
    files = [os.path.join(dp, f) for dp, _, fs in os.walk(root) for f in fs]
    if files and rng.random() < 0.5:
        os.symlink(rng.choice(files), os.path.join(root, "link.pcx"))
    if rng.random() < 0.2:
        os.symlink(os.path.join(root, "nowhere"), os.path.join(root, "dangling.pcx"))
    if len(dirs) > 1 and rng.random() < 0.3:
        os.symlink(dirs[1], os.path.join(root, "lsub"))
    return dirs


def snapshot(root):
    out = {}
    for dp, dns, fns in os.walk(root):
        for n in dns + fns:
            p = os.path.join(dp, n)
            out[p] = None if (os.path.islink(p) or os.path.isdir(p)) else open(p, "rb").read()
    return out


def typed_names(rng, root, dirs, cwd):
    """Host spellings, DOS spellings, aliases, parents, absolute and relative."""
    out = []
    for _ in range(rng.randint(1, 3)):
        d = rng.choice(dirs)
        names = sorted(os.fsencode(n) for n in os.listdir(d))
        if not names:
            continue
        name = rng.choice(names)
        rel = os.fsencode(os.path.relpath(d, cwd))
        prefix = b"" if rel == b"." else rel + rng.choice([b"/", b"\\"])
        dos, _ = name_directory(names)
        f = host_form(name)
        choice = rng.randrange(9)
        if choice == 0:
            out.append(prefix + name)
        elif choice == 1:
            out.append(b"./" + prefix + name)
        elif choice == 2:
            out.append(os.fsencode(os.path.join(d, os.fsdecode(name))))
        elif choice == 3 and f:
            out.append(prefix + bytes(rng.choice([c, upper(bytes([c]))[0], c | 32 if 65 <= c <= 90 else c])
                                      for c in f))
        elif choice == 4:
            out.append(prefix + dos[name])
        elif choice == 5:
            out.append(prefix + dos[name].lower() + rng.choice([b"", b" "]))
        elif choice == 6 and cwd != root:
            out.append(b"..\\" + os.fsencode(os.path.relpath(d, root)).replace(b"/", b"\\") + b"\\" +
                       (f or dos[name]) if d != root else b"../" + name)
        elif choice == 7:
            out.append(rng.choice([b"*.PCX", b"PIC?.PCX", b"missing.pcx", b"nodir\\pic.pcx", b"C:pic.pcx",
                                   b"D:pic.pcx", b"SUB\\..\\PIC.PCX"]))
        else:
            out.append(prefix + rng.choice(POOL))
    return [a for a in out if a]


def one_case(vcut, seed, scratch):
    rng = random.Random(seed)
    root = os.path.join(scratch, "t")
    os.mkdir(root)
    try:
        dirs = build_tree(rng, root)
        cwd = rng.choice(dirs)
        args = typed_names(rng, root, dirs, cwd)
        expected = {reference(a, cwd) for a in args} - {None}
        before = snapshot(root)
        result = subprocess.run([vcut, *args], cwd=cwd, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, timeout=30)
        after = snapshot(root)
        problems = []
        if set(after) != set(before):
            problems.append("entries appeared or disappeared: %s" % sorted(set(after) ^ set(before)))
        changed = {os.path.realpath(p) for p in before if p in after and before[p] != after[p]}
        if changed != expected:
            problems.append("changed %s, expected %s" % (sorted(changed), sorted(expected)))
        for p in changed & expected:
            if after[p] != converted("vcut", before[p]):
                problems.append("%s is not the narrowed file" % p)
        STATS["converted"] += len(changed)
        STATS["arguments"] += len(args)
        if problems:
            return "seed %d: cwd %s, args %r, output %r:\n  %s" % (
                seed, os.path.relpath(cwd, root), args, result.stdout, "\n  ".join(problems))
        return None
    finally:
        shutil.rmtree(root, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser()
    add_tool_arguments(parser)
    parser.add_argument("--seconds", type=float, default=30)
    parser.add_argument("--seed", type=int, default=20261222)
    parser.add_argument("--cases", type=int, default=0, help="stop after this many cases (0: time only)")
    args = parser.parse_args()
    scratch = tempfile.mkdtemp(prefix="resolver")
    deadline = time.monotonic() + args.seconds
    failures, cases = [], 0
    try:
        while time.monotonic() < deadline and (args.cases == 0 or cases < args.cases):
            failure = one_case(tool_paths(args)["vcut"], args.seed + cases, scratch)
            cases += 1
            if failure:
                failures.append(failure)
                if len(failures) >= 5:
                    break
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    print("%d cases from seed %d, %d arguments, %d files converted (rerun a case with --seed N --cases 1)"
          % (cases, args.seed, STATS["arguments"], STATS["converted"]))
    for f in failures:
        print(f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
