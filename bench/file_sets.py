"""The files of the one-call measurements: SETS sets of N copies of the
256-colour file SRC, s0000_00000.pcx and on.
reset puts the trailer of SRC back into every .pcx file of DIR; with check
it first makes sure that every file holds the narrowed palette, so that a
timed run that skipped or spoiled a file does not go unnoticed.
Usage: file_sets.py make DIR SETS N SRC
       file_sets.py reset DIR SRC [check]"""
import os
import sys

TABLE = bytes((2 * x * 63 + 255) // 510 for x in range(256))


def main():
    what, d = sys.argv[1], sys.argv[2]
    src = open(sys.argv[-1] if what == "make" else sys.argv[3], "rb").read()
    trailer = src[-769:]
    if what == "make":
        sets, n = int(sys.argv[3]), int(sys.argv[4])
        for s in range(sets):
            for i in range(n):
                with open(os.path.join(d, "s%04d_%05d.pcx" % (s, i)), "wb") as f:
                    f.write(src)
        return 0
    check = sys.argv[-1] == "check"
    narrowed = trailer[:1] + trailer[1:].translate(TABLE)
    wrong = 0
    for name in os.listdir(d):
        if not name.endswith(".pcx"):
            continue
        fd = os.open(os.path.join(d, name), os.O_RDWR)
        at = os.fstat(fd).st_size - 769
        if check and os.pread(fd, 769, at) != narrowed:
            wrong += 1
        os.pwrite(fd, trailer, at)
        os.close(fd)
    if wrong:
        print("%d files of %s were not narrowed as they should be" % (wrong, d), file=sys.stderr)
    return 1 if wrong else 0


sys.exit(main())
