"""Writes the seed corpora of the fuzz targets (committed; rerun after a
change of an input layout)."""
import os
import random
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, os.pardir))
import pcx_support  # noqa: E402


def write(target, name, data):
    directory = os.path.join(HERE, "corpus", target)
    os.makedirs(directory, exist_ok=True)
    with open(os.path.join(directory, name), "wb") as f:
        f.write(data)


# fuzz_canonical_name: the setting byte (0 root, 1 C:\PCX, 2 three levels,
# 3 five levels, 4 D:\DISK, 5 empty A:, 6 unknown Q:), then the name.
names = [
    (0, b"pic.pcx"), (1, b"PIC.PCX "), (1, b"..\\PIC.PCX"), (0, b"..\\PIC.PCX"),
    (1, b"./PIC.PCX"), (2, b"ABCDEFGHIJKL"), (2, b"LONGNAME1.PCX"), (3, b"a/b\\c/../d."),
    (0, b"c:\\x\\y\\..\\..\\z.txt"), (4, b"c:rel"), (5, b"a:pic"), (6, b"Q:PIC"),
    (6, b"q:\\abs"), (0, b"*.TMP"), (0, b"PIC?.PCX"), (2, b".."), (0, b"\xe9t\xe9 .pcx"),
    (0, b"A" * 150), (3, b"X\\" * 30), (0, b"a+b"),
]
for i, (setting, name) in enumerate(names):
    write("fuzz_canonical_name", "name%02d" % i, bytes([setting]) + name)


# fuzz_tool_run: flags, fault word (call 1 + w % 5000, error w / 5000 % 7),
# tail length, tail, file bytes.
def pcx256(high):
    rng = random.Random(high)
    top = 256 if high else 64
    image = bytes(rng.randrange(0xC0) for _ in range(64))
    return pcx_support.pcx256(bytes(rng.randrange(top) for _ in range(768)), image)


def pcx16(high):
    rng = random.Random(high + 2)
    top = 256 if high else 64
    palette = bytes(rng.randrange(top) for _ in range(48))
    return pcx_support.pcx16(palette, bytes(rng.randrange(0xC0) for _ in range(64)))


def tool_seed(tool, tail, data, flags=0, fault_word=0):
    return bytes([tool | flags, fault_word & 255, fault_word >> 8, len(tail)]) + tail + data


seeds = [
    tool_seed(0, b"pic.pcx", pcx256(True)),
    tool_seed(1, b"pic.pcx", pcx256(False)),
    tool_seed(1, b"pic.pcx", pcx256(True)),
    tool_seed(2, b"pic.pcx", pcx16(True)),
    tool_seed(3, b"pic.pcx", pcx16(False)),
    tool_seed(0, b"  pic.pcx  ", pcx256(True), flags=8),
    tool_seed(0, b"\\pcx\\pic.pcx", pcx256(True), flags=16),
    tool_seed(0, b"pic.pcx", pcx256(True), flags=4),
    tool_seed(0, b"PIC?.PCX", pcx256(True), flags=8),
    tool_seed(2, b"new.pcx", pcx16(True)),
    tool_seed(0, b"", pcx256(True)),
    tool_seed(0, b"pic.pcx", pcx256(True), flags=4 << 5, fault_word=2000),
    tool_seed(1, b"pic.pcx", pcx256(False), flags=5 << 5, fault_word=3000),
    tool_seed(2, b"pic.pcx", pcx16(True), flags=6 << 5, fault_word=30),
    tool_seed(3, b"pic.pcx", pcx16(False), flags=7 << 5, fault_word=20),
    tool_seed(0, b"pic.pcx", pcx256(True)[:700]),
    # 3Dh of the run (call 21) answers file not found for the existing file
    tool_seed(0, b"pic.pcx", pcx256(True), flags=4 << 5, fault_word=5 * 5000 + 20),
]
for i, seed in enumerate(seeds):
    write("fuzz_tool_run", "run%02d" % i, seed)
