"""The same 256-colour conversion in a few lines of Python, in place.
Usage: inplace.py FILE n|w"""
import sys

with open(sys.argv[1], "r+b") as f:
    f.seek(-769, 2)
    trailer = f.read(769)
    narrow = sys.argv[2] == "n"
    if trailer[0] == 12 and narrow == any(b > 63 for b in trailer[1:]):
        f.seek(-768, 2)
        f.write(bytes(round(b * 63 / 255) if narrow else round(b * 255 / 63) for b in trailer[1:]))
