"""What every Python suite shares: the four tools and what each converts, the
rescale model, PCX fixtures, the options that name the host tools, and what
--version prints.

A script in a folder under tests/ imports it from this folder, whatever the
working directory:

    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir))
    import pcx_support  # noqa: E402
"""

import os
import re

TOOLS = ("vcut", "vwiden", "ecut", "ewidens")
# The same tools as DOS programs.
DOS_PROGRAMS = tuple(tool.upper() + ".COM" for tool in TOOLS)

# What each tool converts: (layout, direction, completion word).
VARIANTS = {
    "vcut": ("256", "narrow", b" demoted."),
    "vwiden": ("256", "widen", b" promoted."),
    "ecut": ("16", "narrow", b" demoted."),
    "ewidens": ("16", "widen", b" promoted."),
}

# ---- The rescale model ------------------------------------------------------------
# round(x * 63 / 255) and round(x * 255 / 63), computed here from floats:
# Python's round() rounds half to even, as the conversion does.  Both are
# tables for bytes.translate; a value above 63 is never widened, and its
# entry in WIDENED is 0.
NARROWED = bytes(round(x * 63 / 255) for x in range(256))
WIDENED = bytes(round(x * 255 / 63) for x in range(64)) + bytes(192)


def palette_region(layout, length):
    """Offsets [start, end) of the palette in a file of the layout and length."""
    return (16, 64) if layout == "16" else (length - 768, length)


def layout_of(data):
    """The layouts a file has for the tools' checks: a set of "16" and "256"."""
    if len(data) < 66 or data[1] != 5:
        return set()
    kinds = set()
    if data[3] == 1 and data[65] == 4:
        kinds.add("16")
    if data[3] == 8 and data[65] == 1 and len(data) >= 769 and data[-769] == 12:
        kinds.add("256")
    return kinds


def converted(tool, data):
    """data with the palette of the tool's layout rescaled in the tool's
    direction, checks or no checks."""
    layout, direction, _ = VARIANTS[tool]
    start, end = palette_region(layout, len(data))
    table = NARROWED if direction == "narrow" else WIDENED
    return data[:start] + data[start:end].translate(table) + data[end:]


def expected_conversion(tool, data):
    """The file after the tool, or None when the tool must leave it alone."""
    layout, direction, _ = VARIANTS[tool]
    if layout not in layout_of(data):
        return None
    start, end = palette_region(layout, len(data))
    above = any(x > 63 for x in data[start:end])
    if above != (direction == "narrow"):
        return None
    return converted(tool, data)


# ---- PCX fixtures -----------------------------------------------------------------

def wide_palette(count):
    """Components over the whole 0-255 range, the near-tie values among them."""
    return bytes((i * 37 + 3) & 0xFF for i in range(count))


def narrow_palette(count):
    """Components in 0-63 only: a palette the narrowing tools leave alone."""
    return bytes((i * 11 + 5) % 64 for i in range(count))


def header(version=5, bits=8, planes=1, palette=bytes(48)):
    """A 128-byte PCX header with the fields the tools read (the version at
    offset 1, bits per pixel at 3, planes at 65) and the 16-colour palette."""
    data = bytearray(128)
    data[0:4] = bytes((10, version, 1, bits))
    data[16:64] = palette
    data[65] = planes
    return data


def picture(image):
    """Picture bytes: image itself, or that many bytes of a fixed pattern."""
    return image if isinstance(image, bytes) else bytes((i * 7) % 192 for i in range(image))


def pcx256(palette, image=64, version=5, bits=8, planes=1, marker=12):
    """A 256-colour PCX: header, picture bytes, the marker, the palette."""
    return bytes(header(version, bits, planes)) + picture(image) + bytes((marker,)) + bytes(palette)


def pcx16(palette, image=32, version=5, bits=1, planes=4):
    """A 16-colour PCX: the palette in the header, then picture bytes."""
    return bytes(header(version, bits, planes, bytes(palette))) + picture(image)


def rle(row):
    """One row in PCX run-length encoding."""
    out = bytearray()
    i = 0
    while i < len(row):
        run = 1
        while i + run < len(row) and run < 63 and row[i + run] == row[i]:
            run += 1
        if run > 1 or row[i] >= 0xC0:
            out += bytes((0xC0 | run, row[i]))
        else:
            out.append(row[i])
        i += run
    return bytes(out)


def pcx(version=5, bits=8, planes=1, header_palette=bytes(48), trailer=None,
        width=16, height=4, marker=12, pixel=lambda x, y, plane: (x * 7 + y * 13 + plane) & 0xFF):
    """A whole PCX image as a decoder reads it: a header with its window,
    resolution and line length, RLE-encoded rows of pixel(x, y, plane) for
    each byte, then (when trailer is given) the marker and the trailer."""
    bytes_per_line = (width * bits + 7) // 8
    head = header(version, bits, planes, header_palette)
    head[8:12] = (width - 1).to_bytes(2, "little") + (height - 1).to_bytes(2, "little")
    head[12:16] = (72).to_bytes(2, "little") * 2
    head[66:68] = bytes_per_line.to_bytes(2, "little")
    head[68] = 1
    data = b"".join(
        rle(bytes(pixel(x, y, p) for x in range(bytes_per_line)))
        for y in range(height) for p in range(planes))
    body = bytes(head) + data
    if trailer is not None:
        body += bytes((marker,)) + trailer
    return body


# ---- The tools' paths -------------------------------------------------------------

def add_tool_arguments(parser):
    """--vcut PATH --vwiden PATH --ecut PATH --ewidens PATH, as the build
    passes them to every suite."""
    for tool in TOOLS:
        parser.add_argument("--" + tool, required=True, metavar="PATH")


def tool_paths(args):
    """Tool name -> absolute path of the host executable, from parsed arguments."""
    return {tool: os.path.abspath(getattr(args, tool)) for tool in TOOLS}


# ---- The version and the licence ------------------------------------------------

SOURCE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def project_version():
    """The version set in project() of the top-level CMakeLists.txt."""
    with open(os.path.join(SOURCE, "CMakeLists.txt")) as f:
        return re.search(r"project\(\S+ VERSION (\S+)", f.read()).group(1)


def version_lines(tool):
    """What TOOL --version prints on a host, line by line, GNU style."""
    return [f"{tool} (pcx-palette-tools) {project_version()}",
            "Copyright (C) 2026 The PCX palette tools authors.",
            "License: MIT <https://opensource.org/licenses/MIT>.",
            "This is free software: you are free to change and redistribute it.",
            "There is NO WARRANTY, to the extent permitted by law."]


def licence_text():
    """LICENSE at the top of the tree, the text every distribution carries."""
    with open(os.path.join(SOURCE, "LICENSE"), "rb") as f:
        return f.read()
