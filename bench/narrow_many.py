"""vcut's work on each of its arguments, in plain Python, in place: the
header bytes 1, 3 and 65 must be 5, 8 and 1, the last 769 bytes start with
the marker 12, and a palette with a component above 63 is rescaled through a
table and written back, then "FILE demoted." is printed.
Usage: narrow_many.py FILE..."""
import sys

TABLE = bytes((2 * x * 63 + 255) // 510 for x in range(256))


def narrow(name):
    with open(name, "r+b") as f:
        header = f.read(66)
        if len(header) < 66 or header[1] != 5 or header[3] != 8 or header[65] != 1:
            return False
        size = f.seek(0, 2)
        if size < 769:
            return False
        f.seek(size - 769)
        trailer = f.read(769)
        if trailer[0] != 12 or max(trailer[1:]) <= 63:
            return False
        f.seek(size - 768)
        f.write(trailer[1:].translate(TABLE))
    return True


for name in sys.argv[1:]:
    if narrow(name):
        sys.stdout.write(name + " demoted.\n")
