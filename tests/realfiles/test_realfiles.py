"""The four tools against PCX files made by independent encoders.

Every fixture is written at test time by netpbm's ppmtopcx (16-colour
four-plane and 256-colour forms), ImageMagick or Pillow, and read back after
each tool by an independent decoder (Pillow, and pcxtoppm where netpbm is
installed).  Each tool runs as a real process on its own copy of the file.

Usage: test_realfiles.py --vcut PATH --vwiden PATH --ecut PATH --ewidens PATH
                         [unittest arguments]
"""

import argparse
import os
import random
import shutil
import subprocess
import sys
import tempfile
import unittest

try:
    from PIL import Image
except ImportError:  # the whole suite needs one independent decoder
    Image = None

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir))
from pcx_support import NARROWED, VARIANTS, WIDENED, add_tool_arguments  # noqa: E402
from pcx_support import palette_region, tool_paths  # noqa: E402

TOOLS = {}

NAME = "pic.pcx"  # a short lower-case 8.3 name: reached as PIC.PCX


def find_program(name, *extra_paths):
    for path in extra_paths:
        if os.access(path, os.X_OK):
            return path
    return shutil.which(name)


PPMTOPCX = find_program("ppmtopcx")
PCXTOPPM = find_program("pcxtoppm")
# ImageMagick 6 installs /usr/bin/convert; 7 calls it magick.
CONVERT = find_program("convert-im6.q16", "/usr/bin/convert") or find_program("magick")


def colours(count, top, rng):
    """count distinct RGB triples with components in 0..top, the last one
    holding top itself so the range test has a clear answer."""
    seen = set()
    result = []
    while len(result) < count - 1:
        c = (rng.randrange(top + 1), rng.randrange(top + 1), rng.randrange(top + 1))
        if c not in seen and c != (top, top, top):
            seen.add(c)
            result.append(c)
    result.append((top, top, top))
    return result


def pixel_indices(n, count, rng):
    """count palette indices below n, the first n of them 0..n-1 so that every
    colour appears (an encoder keeps only the colours it sees)."""
    fold = bytes(i % n for i in range(256))
    return bytes(range(n)) + rng.randbytes(count - n).translate(fold)


def write_ppm(path, width, height, palette, rng):
    """A P6 image whose pixels are drawn from palette."""
    triples = [bytes(c) for c in palette]
    indices = pixel_indices(len(palette), width * height, rng)
    with open(path, "wb") as f:
        f.write(b"P6\n%d %d\n255\n" % (width, height))
        f.write(b"".join(map(triples.__getitem__, indices)))


def run_quiet(argv):
    subprocess.run(argv, check=True, stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


# ---- the encoders: each writes path from a palette and pixel indices ---------

def encode_ppmtopcx(path, width, height, palette, rng, work, extra=()):
    ppm = os.path.join(work, "in.ppm")
    write_ppm(ppm, width, height, palette, rng)
    with open(path, "wb") as out:
        subprocess.run([PPMTOPCX, *extra, ppm], check=True, stdin=subprocess.DEVNULL,
                       stdout=out, stderr=subprocess.DEVNULL)


def encode_imagemagick(path, width, height, palette, rng, work, kind="palette"):
    ppm = os.path.join(work, "in.ppm")
    write_ppm(ppm, width, height, palette, rng)
    # -type palette keeps it a colour-mapped image: without it ImageMagick
    # writes three 8-bit planes.
    run_quiet([CONVERT, ppm, "-type", kind, "pcx:" + path])


def encode_pillow(path, width, height, palette, rng, work):
    im = Image.frombytes("P", (width, height), pixel_indices(len(palette), width * height, rng))
    flat = [c for rgb in palette for c in rgb]
    im.putpalette(flat + [0] * (768 - len(flat)))
    im.save(path, format="PCX")


class Fixture:
    def __init__(self, name, path, layout):
        self.name = name
        self.path = path
        self.layout = layout
        with open(path, "rb") as f:
            self.data = f.read()


def pillow_decode(path):
    """(mode, size, palette bytes, pixel bytes) as Pillow reads the file."""
    with Image.open(path) as im:
        im.load()
        pal = im.getpalette()
        return im.mode, im.size, bytes(pal) if pal is not None else None, im.tobytes()


def pcxtoppm_pixels(path):
    """The RGB pixels pcxtoppm decodes: each is the palette entry of its index."""
    out = subprocess.run([PCXTOPPM, path], check=True, stdin=subprocess.DEVNULL,
                         stdout=subprocess.PIPE, stderr=subprocess.DEVNULL).stdout
    # P6 header: magic, width, height, maxval, each ended by one whitespace.
    fields, pos = [], 0
    while len(fields) < 4:
        while out[pos:pos + 1].isspace():
            pos += 1
        start = pos
        while not out[pos:pos + 1].isspace():
            pos += 1
        fields.append(out[start:pos])
    return fields, out[pos + 1:]


def run_tool(tool, directory, name=NAME):
    return subprocess.run([TOOLS[tool], name], cwd=directory, stdin=subprocess.DEVNULL,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)


def converts(tool, fixture, data):
    """Whether tool must convert this file: the oracle, from the tool's layout
    and the palette values as they stand in the file."""
    layout, direction, _ = VARIANTS[tool]
    if layout != fixture.layout:
        return False
    start, end = palette_region(layout, len(data))
    high = any(b > 63 for b in data[start:end])
    return high if direction == "narrow" else not high


class RealFiles(unittest.TestCase):
    """Every tool on every fixture, checked against the independent decoders."""

    fixtures = []
    skipped = []

    @classmethod
    def setUpClass(cls):
        if Image is None:
            raise unittest.SkipTest("Pillow is not installed for %s: no decoder" % sys.executable)
        cls.work = tempfile.mkdtemp(prefix="")
        rng = random.Random(0x5CA1E)
        makers = []
        small, large = (61, 37), (2400, 1800)
        if PPMTOPCX:
            for top, tag in ((255, "wide"), (63, "narrow")):
                makers += [
                    ("ppmtopcx-16-%s" % tag, "16", lambda p, w, h, t=top: encode_ppmtopcx(
                        p, w, h, colours(16, t, rng), rng, cls.work), small),
                    ("ppmtopcx-256-%s" % tag, "256", lambda p, w, h, t=top: encode_ppmtopcx(
                        p, w, h, colours(200, t, rng), rng, cls.work), small),
                    # sixteen colours written in the 256-colour form
                    ("ppmtopcx-8bit-%s" % tag, "256", lambda p, w, h, t=top: encode_ppmtopcx(
                        p, w, h, colours(16, t, rng), rng, cls.work, ["-8bit"]), small),
                    # five colours in four planes: the rest of the header
                    # palette stays 0
                    ("ppmtopcx-16-five-%s" % tag, "16", lambda p, w, h, t=top: encode_ppmtopcx(
                        p, w, h, colours(5, t, rng), rng, cls.work, ["-planes=4"]), small),
                ]
            makers += [
                ("ppmtopcx-16-large", "16", lambda p, w, h: encode_ppmtopcx(
                    p, w, h, colours(16, 255, rng), rng, cls.work), large),
                ("ppmtopcx-256-large", "256", lambda p, w, h: encode_ppmtopcx(
                    p, w, h, colours(256, 255, rng), rng, cls.work), large),
                # Layouts none of the tools handle (version, bits, planes):
                # 8 bits in 3 planes, a 24-bit image ...
                ("ppmtopcx-24bit", "other-5-8-3", lambda p, w, h: encode_ppmtopcx(
                    p, w, h, colours(200, 255, rng), rng, cls.work, ["-24bit"]), small),
                # ... five colours in 3 one-bit planes, ppmtopcx's own choice ...
                ("ppmtopcx-3planes", "other-5-1-3", lambda p, w, h: encode_ppmtopcx(
                    p, w, h, colours(5, 255, rng), rng, cls.work), small),
                # ... and 16 colours packed 4 bits to a pixel in one plane.
                ("ppmtopcx-packed", "other-5-4-1", lambda p, w, h: encode_ppmtopcx(
                    p, w, h, colours(16, 255, rng), rng, cls.work, ["-packed"]), small),
            ]
        else:
            cls.skipped.append("netpbm's ppmtopcx is not installed: its fixtures are skipped")
        if CONVERT:
            for top, tag in ((255, "wide"), (63, "narrow")):
                makers.append(("imagemagick-256-%s" % tag, "256", lambda p, w, h, t=top: encode_imagemagick(
                    p, w, h, colours(180, t, rng), rng, cls.work), small))
            makers.append(("imagemagick-256-large", "256", lambda p, w, h: encode_imagemagick(
                p, w, h, colours(256, 255, rng), rng, cls.work), large))
            makers.append(("imagemagick-truecolour", "other-5-8-3", lambda p, w, h: encode_imagemagick(
                p, w, h, colours(180, 255, rng), rng, cls.work, "truecolor"), small))
        else:
            cls.skipped.append("ImageMagick's convert is not installed: its fixtures are skipped")
        for top, tag in ((255, "wide"), (63, "narrow")):
            makers.append(("pillow-256-%s" % tag, "256", lambda p, w, h, t=top: encode_pillow(
                p, w, h, colours(256, t, rng), rng, cls.work), small))
        makers.append(("pillow-256-large", "256", lambda p, w, h: encode_pillow(
            p, w, h, colours(256, 255, rng), rng, cls.work), large))
        # Pillow writes a bilevel image as version 2.
        makers.append(("pillow-bilevel", "other-2-1-1", lambda p, w, h: Image.new(
            "1", (w, h), 1).save(p, format="PCX"), small))
        if not PCXTOPPM:
            cls.skipped.append("netpbm's pcxtoppm is not installed: only Pillow decodes")
        for reason in cls.skipped:
            print("SKIP:", reason, file=sys.stderr)

        for name, layout, make, (w, h) in makers:
            path = os.path.join(cls.work, name + ".pcx")
            make(path, w, h)
            cls.fixtures.append(Fixture(name, path, layout))

    @classmethod
    def tearDownClass(cls):
        if hasattr(cls, "work"):
            shutil.rmtree(cls.work, ignore_errors=True)

    def copy_to_case(self, data, label):
        directory = tempfile.mkdtemp(prefix="", dir=self.work)
        path = os.path.join(directory, NAME)
        with open(path, "wb") as f:
            f.write(data)
        return directory, path

    def assert_quiet(self, result, path, before):
        self.assertEqual(result.returncode, 0, result.stdout)
        self.assertEqual(result.stdout, b"")
        self.assertEqual(result.stderr, b"")
        with open(path, "rb") as f:
            self.assertEqual(f.read(), before, "a quiet run changed the file")
        self.assertEqual(os.listdir(os.path.dirname(path)), [NAME], "stray file")

    def assert_converted(self, tool, layout, result, path, before, orig_path):
        word = VARIANTS[tool][2]
        self.assertEqual(result.returncode, 0, result.stdout)
        self.assertEqual(result.stdout, NAME.encode() + word + b"\n")
        self.assertEqual(result.stderr, b"")
        self.assertEqual(os.listdir(os.path.dirname(path)), [NAME], "stray file")
        with open(path, "rb") as f:
            after = f.read()
        self.assertEqual(len(after), len(before))
        start, end = palette_region(layout, len(before))
        table = NARROWED if VARIANTS[tool][1] == "narrow" else WIDENED
        self.assertEqual(after[:start], before[:start], "bytes before the palette changed")
        self.assertEqual(after[end:], before[end:], "bytes after the palette changed")

        # What the independent decoders see.
        mode0, size0, pal0, pix0 = pillow_decode(orig_path)
        mode1, size1, pal1, pix1 = pillow_decode(path)
        self.assertEqual((mode1, size1), (mode0, size0))
        self.assertEqual(pix1, pix0, "image data changed")
        self.assertEqual(pal1, pal0.translate(table), "palette is not the expected mapping")
        if PCXTOPPM:
            head0, rgb0 = pcxtoppm_pixels(orig_path)
            head1, rgb1 = pcxtoppm_pixels(path)
            self.assertEqual(head1, head0)
            self.assertEqual(rgb1, rgb0.translate(table), "pcxtoppm's pixels are not mapped")

    def test_every_encoder_and_decoder_is_installed(self):
        """Makes a missing encoder or decoder show as a skip in the summary."""
        if self.skipped:
            self.skipTest("; ".join(self.skipped))

    def test_fixtures_are_what_they_claim(self):
        """Guards the suite itself: the layout bytes the tools test, and the
        palette ending exactly at the end of each 256-colour file."""
        for fx in self.fixtures:
            with self.subTest(fixture=fx.name):
                d = fx.data
                if fx.layout.startswith("other-"):
                    want = tuple(int(v) for v in fx.layout.split("-")[1:])
                    self.assertEqual((d[1], d[3], d[65]), want)
                    continue
                want = {"16": (5, 1, 4), "256": (5, 8, 1)}[fx.layout]
                self.assertEqual((d[1], d[3], d[65]), want)
                _, _, pal, _ = pillow_decode(fx.path)
                if fx.layout == "256":
                    self.assertEqual(d[-769], 12)
                    self.assertEqual(pal, d[-768:])
                elif fx.layout == "16":
                    self.assertEqual(pal[:48], d[16:64])
                if fx.name.endswith("-large"):
                    self.assertGreater(len(d), 1_000_000)

    def test_every_tool_on_every_fixture(self):
        for fx in self.fixtures:
            for tool in VARIANTS:
                with self.subTest(fixture=fx.name, tool=tool):
                    directory, path = self.copy_to_case(fx.data, fx.name)
                    result = run_tool(tool, directory)
                    if converts(tool, fx, fx.data):
                        self.assert_converted(tool, fx.layout, result, path, fx.data, fx.path)
                    else:
                        self.assert_quiet(result, path, fx.data)
                    shutil.rmtree(directory)

    def test_round_trip(self):
        """Narrowing then widening gives x -> widen(narrow(x)); narrowing that
        again gives the narrowed palette back, and a second narrowing is quiet."""
        pairs = {"256": ("vcut", "vwiden"), "16": ("ecut", "ewidens")}
        for fx in self.fixtures:
            if fx.layout not in pairs or not converts(pairs[fx.layout][0], fx, fx.data):
                continue
            cut, widen = pairs[fx.layout]
            with self.subTest(fixture=fx.name):
                directory, path = self.copy_to_case(fx.data, fx.name)
                start, end = palette_region(fx.layout, len(fx.data))
                narrow = fx.data[start:end].translate(NARROWED)
                steps = [(cut, narrow), (widen, narrow.translate(WIDENED)), (cut, narrow)]
                for tool, palette in steps:
                    result = run_tool(tool, directory)
                    self.assertEqual(result.returncode, 0)
                    self.assertEqual(result.stdout, NAME.encode() + VARIANTS[tool][2] + b"\n")
                    with open(path, "rb") as f:
                        after = f.read()
                    self.assertEqual(after[start:end], palette, "palette after " + tool)
                    self.assertTrue(after[:start] == fx.data[:start] and after[end:] == fx.data[end:],
                                    "bytes outside the palette changed")
                    _, _, pal, _ = pillow_decode(path)
                    self.assertEqual(pal[:end - start], palette)
                again = run_tool(cut, directory)
                self.assertEqual(again.stdout, b"")
                shutil.rmtree(directory)

    def test_trailing_junk_after_the_palette(self):
        """Bytes appended after the trailer move the marker away from L - 769:
        the 256-colour tools leave such a file alone."""
        rng = random.Random(7)
        for fx in self.fixtures:
            if fx.layout != "256":
                continue
            for junk_length in (1, 200, 768, 769, 4000):
                junk = bytes(rng.randrange(256) for _ in range(junk_length))
                data = fx.data + junk
                if data[-769] == 12:  # the junk must not fake a marker
                    data = data[:-769] + b"\x0d" + data[-768:]
                for tool in ("vcut", "vwiden"):
                    with self.subTest(fixture=fx.name, junk=junk_length, tool=tool):
                        directory, path = self.copy_to_case(data, fx.name)
                        self.assert_quiet(run_tool(tool, directory), path, data)
                        shutil.rmtree(directory)

    def test_trailing_bytes_after_a_16_colour_image(self):
        """The header palette does not care what follows the image: the
        16-colour tools convert it and leave the appended bytes as they were."""
        rng = random.Random(16)
        for fx in self.fixtures:
            if fx.layout != "16":
                continue
            data = fx.data + bytes(rng.randrange(256) for _ in range(1000))
            original = os.path.join(self.work, fx.name + "-junk.pcx")
            with open(original, "wb") as f:
                f.write(data)
            for tool in ("ecut", "ewidens"):
                with self.subTest(fixture=fx.name, tool=tool):
                    directory, path = self.copy_to_case(data, fx.name)
                    result = run_tool(tool, directory)
                    if converts(tool, fx, data):
                        self.assert_converted(tool, "16", result, path, data, original)
                    else:
                        self.assert_quiet(result, path, data)
                    shutil.rmtree(directory)


def main():
    parser = argparse.ArgumentParser(add_help=False)
    add_tool_arguments(parser)
    args, rest = parser.parse_known_args()
    TOOLS.update(tool_paths(args))
    unittest.main(argv=[sys.argv[0], "-v", *rest])


if __name__ == "__main__":
    main()
