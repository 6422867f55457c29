"""The .COM programs under a real DOS kernel: FreeDOS booted in QEMU.

DOSBox's DOS is an emulation: it never makes the critical-error call, ignores
the read-only attribute on mounted folders and keeps the command tail as its
own shell cuts it.  Here the FreeDOS kernel and its shell FreeCOM, from the
boot floppy in tests/dos/freedos, run the programs on emulated floppy disks.

Each group of cases is one boot of QEMU: the suite copies the programs, the
fixtures and an AUTOEXEC.BAT onto a fresh copy of the boot floppy with mtools
(and, for some groups, makes a second floppy for drive B:), QEMU runs the batch
file, and its last line runs QEXIT.COM, which writes to the isa-debug-exit
port and so ends QEMU.  The tests then copy out what the programs left: files,
redirected output, the exit status (told apart with IF ERRORLEVEL) and the text
screen saved by DOSTEST.COM.

Drive B: in the groups:
  - a floppy QEMU holds read-only (readonly=on): a write-protected disk, on
    which DOS meets real critical errors (code 0, write-protected);
  - an empty drive (no medium): QEMU's BIOS answers its reads with status
    20h (controller failure), which DOS takes for a general failure (0Ch);
  - a drive that times out, as a real drive without a disk does: DOSTEST T
    fails the BIOS disk services for it, and DOS turns that into code 2
    (drive not ready);
  - a floppy whose FAT ends two files' cluster chains short of the lengths
    their directory entries give (cut at test time in both FAT copies): DOS
    reads nothing beyond the cut and reports no error.

One group has IDE hard disks too, drives C: to F:, each with one FAT
partition, behind QEMU's blkdebug driver, whose rules make chosen sectors
under the files' palettes fail with EIO from the first write to that disk on,
reads and writes alike (the BIOS reports the failure, FreeDOS makes its
critical-error call).

Usage: test_freedos.py --dos-dir DIR [--dist-image IMG] --helper DOSTEST.COM --vcut PATH
                       --vwiden PATH --ecut PATH --ewidens PATH [unittest arguments]
Exit status 77 (reported as skipped) when QEMU or mtools is not installed,
unless CI=true, where a missing tool fails the suite.
"""

import argparse
import concurrent.futures
import gzip
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir))
import pcx_support  # noqa: E402  the tools, the conversion model
import test_dos  # noqa: E402  fixtures, the host runs, the result readers

HERE = os.path.dirname(os.path.abspath(__file__))
BOOT_FLOPPY = os.path.join(HERE, "freedos", "freedos-1440.img.gz")
QEMU = "qemu-system-i386"
MTOOLS = ("mformat", "mcopy", "mattrib", "mdir")
# Out to port F4h (the isa-debug-exit device) with AL = 0, then int 20h.
QEXIT = bytes((0xBA, 0xF4, 0x00, 0xB0, 0x00, 0xEE, 0xCD, 0x20))
DOS_DIR = None
HELPER = None
REPORT = rb"\r\n%s in module %s at address [0-9A-F]{4}:[0-9A-F]{4}\r\n"


def report(message, tool="VCUT"):
    """The fatal error report as a regular expression."""
    return REPORT % (re.escape(message.encode()), re.escape(tool.ljust(8).encode()))


def mtools(*arguments):
    subprocess.run(arguments, check=True, capture_output=True,
                   env=dict(os.environ, MTOOLS_NO_VFAT="1"))


class Fat12:
    """The FAT12 file system of a floppy image, as far as the tests reach
    into it: the root directory's entries, the cluster chains of both FAT
    copies and the clusters' bytes.  The geometry comes from the boot sector."""

    def __init__(self, image, offset=0):
        """offset: where the file system starts in the image (a partition)."""
        self.image = image
        with open(image, "rb") as f:
            self.data = bytearray(f.read())
        b = self.data[offset:offset + 512]
        if b[54:62] != b"FAT12   ":
            raise ValueError("%s: no FAT12 file system at %d" % (image, offset))
        sector = int.from_bytes(b[11:13], "little")
        fat_size = int.from_bytes(b[22:24], "little") * sector
        self.cluster_size = sector * b[13]
        self.fat_starts = [offset + int.from_bytes(b[14:16], "little") * sector + k * fat_size
                           for k in range(b[16])]
        self.root_entries = int.from_bytes(b[17:19], "little")
        self.root = self.fat_starts[-1] + fat_size
        self.first_data = self.root + self.root_entries * 32

    def entry(self, name):
        """(first cluster, size) of a file in the root directory."""
        base, _, extension = name.partition(".")
        wanted = (base.ljust(8) + extension.ljust(3)).encode("ascii")
        for at in range(self.root, self.root + self.root_entries * 32, 32):
            e = self.data[at:at + 32]
            if e[:11] == wanted:
                return int.from_bytes(e[26:28], "little"), int.from_bytes(e[28:32], "little")
        raise KeyError(name)

    def next_cluster(self, cluster, fat=0):
        at = self.fat_starts[fat] + cluster * 3 // 2
        word = int.from_bytes(self.data[at:at + 2], "little")
        return word >> 4 if cluster & 1 else word & 0xFFF

    def set_next_cluster(self, cluster, value):
        for start in self.fat_starts:
            at = start + cluster * 3 // 2
            word = int.from_bytes(self.data[at:at + 2], "little")
            word = (word & 0x000F) | (value << 4) if cluster & 1 else (word & 0xF000) | value
            self.data[at:at + 2] = word.to_bytes(2, "little")

    def chain(self, cluster, fat=0):
        clusters = []
        while 2 <= cluster < 0xFF8:
            clusters.append(cluster)
            cluster = self.next_cluster(cluster, fat)
        return clusters

    def sector_of(self, name, offset):
        """The image's 512-byte sector that holds byte offset of the file."""
        chain = self.chain(self.entry(name)[0])
        cluster = chain[offset // self.cluster_size]
        return (self.first_data + (cluster - 2) * self.cluster_size + offset % self.cluster_size) // 512

    def clusters(self, numbers):
        return b"".join(bytes(self.data[self.first_data + (c - 2) * self.cluster_size:
                                        self.first_data + (c - 1) * self.cluster_size]) for c in numbers)

    def cut(self, name, kept):
        """Ends the file's chain after the cluster that holds byte kept - 1,
        in both FATs, as a damaged disk has it; the directory keeps the
        length.  Returns the whole chain as it was and the chain now."""
        first, _ = self.entry(name)
        chain = self.chain(first)
        last = (kept - 1) // self.cluster_size
        self.set_next_cluster(chain[last], 0xFFF)
        with open(self.image, "wb") as f:
            f.write(self.data)
        return chain, chain[:last + 1]


class HardDisk:
    """An IDE hard disk of 8 MB: its one FAT12 partition from sector 63 (head 1
    of cylinder 0, as DOS's FDISK puts it) to the end holds the files, and
    blkdebug fails the sectors that hold the bad bytes."""

    SECTORS = 16384
    PARTITION_START = 63

    def __init__(self, files, bad):
        self.files = files   # name -> bytes
        self.bad = bad       # (name, offset): the sector of that byte fails

    def make(self, work, index):
        """Makes the image and the rules; returns QEMU's -drive value."""
        self.letter = "CDEF"[index]
        self.image = os.path.join(work, "%s.img" % self.letter.lower())
        with open(self.image, "wb") as f:
            f.truncate(self.SECTORS * 512)
        heads, per_track = 16, 63

        def chs(lba):
            cylinder, head, sector = lba // (heads * per_track), lba // per_track % heads, lba % per_track + 1
            return bytes((head, sector | (cylinder >> 2 & 0xC0), cylinder & 0xFF))
        start, count = self.PARTITION_START, self.SECTORS - self.PARTITION_START
        entry = (b"\x80" + chs(start) + b"\x01" + chs(self.SECTORS - 1) +
                 start.to_bytes(4, "little") + count.to_bytes(4, "little"))
        with open(self.image, "r+b") as f:
            f.seek(446)
            f.write(entry)
            f.seek(510)
            f.write(b"\x55\xaa")
        self.partition = "%s@@%d" % (self.image, start * 512)
        mtools("mformat", "-i", self.partition, "-T", str(count), "-h", str(heads), "-s", str(per_track),
               "-H", str(start), "-c", "8", "::")
        staging = os.path.join(work, "put-" + self.letter)
        os.makedirs(staging)
        for name, data in self.files.items():
            with open(os.path.join(staging, name), "wb") as f:
                f.write(data)
        mtools("mcopy", "-i", self.partition, *[os.path.join(staging, name) for name in sorted(self.files)], "::")
        self.fat = Fat12(self.image, start * 512)
        self.bad_sectors = sorted({self.fat.sector_of(name, offset) for name, offset in self.bad})
        rules = os.path.join(work, "%s.blkdebug" % self.letter.lower())
        with open(rules, "w") as f:
            for sector in self.bad_sectors:
                # In force from the first write to the disk: from then on it
                # fails every request that touches its sector.
                f.write('[inject-error]\nevent = "write_aio"\nerrno = "5"\nsector = "%d"\n\n' % sector)
        self.work = work
        return ("driver=raw,file.driver=blkdebug,file.config=%s,file.image.filename=%s,if=ide,index=%d"
                % (rules, self.image, index))

    def read(self, name):
        local = os.path.join(self.work, "from-%s-%s" % (self.letter, name))
        mtools("mcopy", "-n", "-i", self.partition, "::" + name, local)
        with open(local, "rb") as f:
            return f.read()


class Boot(test_dos.Results):
    """One QEMU boot: the files for A: and B:, the batch file, and afterwards
    what the programs left on A:."""

    def __init__(self, work, name):
        self.work = os.path.join(work, name)
        os.makedirs(self.work)
        self.lines = ["@ECHO OFF"]
        self.count = 0
        self.a_files = {}
        self.a_read_only = []
        self.b = None            # None: no drive B:; "empty"; or a dict of files
        self.b_read_only = []
        self.b_write_protected = False
        self.b_cuts = {}         # name on B: -> the bytes its cut chain keeps
        self.b_chains = {}       # name on B: -> its chain before and after the cut
        self.disks = []          # the IDE hard disks, C: first
        self.keys_after = None   # seconds to wait before typing keys, or None
        self.still_running_when_keys_began = None
        self.out = os.path.join(self.work, "out")

    def number(self):
        self.count += 1
        return "%03d" % self.count

    def status(self, n):
        self.lines += test_dos.status_lines(n, redirect=">")

    def redirected(self, command, n):
        """command with standard output to OUTn.TXT (no blank before the >,
        which FreeCOM would leave in the tail), its status to STn.TXT."""
        self.lines.append("%s>OUT%s.TXT" % (command, n))
        self.status(n)

    def on_console(self, command, n):
        """command on a cleared screen; the screen afterwards in SCRn.BIN."""
        self.lines += ["DOSTEST C", command]
        self.status(n)
        self.lines.append("DOSTEST S SCR%s.BIN" % n)

    def image(self, name, files, read_only):
        path = os.path.join(self.work, name)
        with open(path, "wb") as f:
            f.truncate(1474560)
        mtools("mformat", "-i", path, "-f", "1440", "::")
        self.put(path, files, read_only)
        return path

    def put(self, image, files, read_only):
        """Copies files onto the image in one mcopy, then marks some read-only."""
        staging = os.path.join(self.work, "put-" + os.path.basename(image))
        os.makedirs(staging)
        for file_name, data in files.items():
            with open(os.path.join(staging, file_name), "wb") as f:
                f.write(data)
        if files:
            mtools("mcopy", "-o", "-i", image,
                   *[os.path.join(staging, name) for name in sorted(files)], "::")
        if read_only:
            mtools("mattrib", "-i", image, "+r", *["::" + name for name in read_only])

    def run(self):
        a = os.path.join(self.work, "a.img")
        with gzip.open(BOOT_FLOPPY, "rb") as source, open(a, "wb") as target:
            shutil.copyfileobj(source, target)
        files = dict(self.a_files)
        for name in pcx_support.DOS_PROGRAMS:
            with open(os.path.join(DOS_DIR, name), "rb") as f:
                files[name] = f.read()
        with open(HELPER, "rb") as f:
            files["DOSTEST.COM"] = f.read()
        files["QEXIT.COM"] = QEXIT
        files["AUTOEXEC.BAT"] = ("\r\n".join(self.lines + ["QEXIT"]) + "\r\n").encode("ascii")
        self.put(a, files, self.a_read_only)
        command = [QEMU, "-display", "none", "-m", "4", "-boot", "a", "-no-reboot",
                   "-device", "isa-debug-exit,iobase=0xf4,iosize=0x04",
                   "-drive", "file=%s,if=floppy,index=0,format=raw" % a]
        if self.b == "empty":
            command += ["-drive", "if=floppy,index=1"]
        elif self.b is not None:
            self.b_image = self.image("b.img", self.b, self.b_read_only)
            for name, kept in self.b_cuts.items():
                self.b_chains[name] = Fat12(self.b_image).cut(name, kept)
            command += ["-drive", "file=%s,if=floppy,index=1,format=raw%s" % (
                self.b_image, ",readonly=on" if self.b_write_protected else "")]
        for index, disk in enumerate(self.disks):
            command += ["-drive", disk.make(self.work, index)]
        monitor = os.path.join(self.work, "monitor")
        if self.keys_after is not None:
            command += ["-monitor", "unix:%s,server=on,wait=off" % monitor]
        process = subprocess.Popen(command, stdin=subprocess.DEVNULL,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        try:
            if self.keys_after is not None:
                self.type_keys(process, monitor)
            _, stderr = process.communicate(timeout=120)
        except subprocess.TimeoutExpired:
            process.kill()
            process.communicate()
            raise RuntimeError("QEMU did not end within 120 s: a program hung or waited "
                               "for a key (%s)" % self.work)
        # isa-debug-exit ends QEMU with status (value << 1) | 1.
        if process.returncode != 1:
            raise RuntimeError("QEMU ended with %d: %r" % (process.returncode, stderr[-2000:]))
        os.makedirs(self.out)
        mtools("mcopy", "-n", "-i", a, "::*.*", self.out)

    def type_keys(self, process, monitor):
        """Waits, notes whether the batch is still running (a program waiting
        for a key), then types a blank every half second until QEMU ends: the
        exit prompt empties the type-ahead buffer first, so a key typed too
        early is dropped and the next one counts."""
        deadline = time.monotonic() + 60
        while not os.path.exists(monitor):
            if time.monotonic() > deadline or process.poll() is not None:
                return
            time.sleep(0.05)
        time.sleep(self.keys_after)
        self.still_running_when_keys_began = process.poll() is None
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
            s.connect(monitor)
            while process.poll() is None and time.monotonic() < deadline:
                try:
                    s.sendall(b"sendkey spc\n")
                except OSError:
                    break
                time.sleep(0.5)

    def read(self, name):
        with open(os.path.join(self.out, name), "rb") as f:
            return f.read()

    def exists(self, name):
        return os.path.exists(os.path.join(self.out, name))

    def b_files(self):
        """The names on the floppy in B: after the boot."""
        listing = subprocess.run(["mdir", "-b", "-i", self.b_image, "::"],
                                 capture_output=True, text=True).stdout
        return sorted(line.strip().split("/")[-1] for line in listing.splitlines() if line.strip())

    def b_read(self, name):
        local = os.path.join(self.work, "from-b-" + name)
        mtools("mcopy", "-n", "-i", self.b_image, "::" + name, local)
        with open(local, "rb") as f:
            return f.read()

    def screen_rows(self, n, columns=80):
        return [text.rstrip() for text, _ in self.screen(n, columns)]

    def convert_last(self, letter, data):
        """VCUT on a file of data on A:, last, which shows that the machine
        came through every case before it: its number and file name."""
        n = self.number()
        name = "%s%s.PCX" % (letter, n)
        self.a_files[name] = data
        self.redirected("VCUT %s" % name, n)
        return n, name


class FreeDosSuite(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="pcx-freedos-")
        cls.fixtures = test_dos.fixtures()
        cls.matrix = []
        cls.boots = [cls.plan_prompt()] + [cls.plan_matrix(tool) for tool in pcx_support.TOOLS] + [
            cls.plan_conversions(), cls.plan_write_protected(),
            cls.plan_empty_drive(), cls.plan_timing_out(), cls.plan_cut_chains(), cls.plan_bad_sectors()]
        # The boots are independent machines: four at a time.
        with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
            for done in [pool.submit(boot.run) for boot in cls.boots]:
                done.result()

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work, ignore_errors=True)

    # -- planning ----------------------------------------------------------------

    @classmethod
    def plan_matrix(cls, tool):
        """One tool on its own copy of every fixture, output redirected."""
        boot = Boot(cls.work, "matrix-" + tool)
        for fixture, data in sorted(cls.fixtures.items()):
            n = boot.number()
            name = "M%s.PCX" % n
            boot.a_files[name] = data
            boot.redirected("%s %s" % (tool.upper(), name.lower()), n)
            cls.matrix.append((boot, n, tool, fixture, name, data))
        return boot

    @classmethod
    def plan_conversions(cls):
        """Drive A: only: the read-only attribute, a tail with a trailing
        blank, the console, and too little memory."""
        boot = Boot(cls.work, "conversions")
        # FreeCOM leaves the blank in front of the > in the tail.
        n = boot.number()
        cls.blank = (n, "TB%s.PCX" % n)
        boot.a_files[cls.blank[1]] = cls.fixtures["T256W.PCX"]
        boot.lines.append("VCUT %s > OUT%s.TXT" % (cls.blank[1], n))
        boot.status(n)
        # The read-only attribute: a file that needs converting is refused at
        # the first write; one that needs nothing stays a quiet end.
        cls.read_only = []
        for fixture, message in (("T256W.PCX", "Path/File access error"), ("T256N.PCX", None)):
            n = boot.number()
            name = "RO%s.PCX" % n
            boot.a_files[name] = cls.fixtures[fixture]
            boot.a_read_only.append(name)
            boot.redirected("VCUT %s" % name, n)
            cls.read_only.append((n, name, fixture, message))
        # Console output, read back from the screen memory.
        n = boot.number()
        cls.console = (n, "C%s.PCX" % n)
        boot.a_files[cls.console[1]] = cls.fixtures["H16W.PCX"]
        boot.on_console("ECUT %s" % cls.console[1], n)
        # Started by DOSTEST's EXEC with too little memory left free.
        image = os.path.getsize(os.path.join(DOS_DIR, "VCUT.COM"))
        cls.memory = []
        for label, paragraphs in test_dos.memory_cases(image):
            n = boot.number()
            name = "X%s.PCX" % n
            boot.a_files[name] = cls.fixtures["T256W.PCX"]
            boot.redirected("DOSTEST X %X VCUT.COM %s" % (paragraphs, name), n)
            cls.memory.append((n, label, name))
        # Last: the machine came through every case above.
        cls.conversions_last = boot.convert_last("L", cls.fixtures["T256W.PCX"])
        cls.conversions = boot
        return boot

    @classmethod
    def plan_write_protected(cls):
        """Drive B: write-protected: the existing file that needs converting
        (DOS writes it back at the close of file 1 and meets the protection
        there), a name that does not exist (the probe's create meets it), a
        file that needs nothing, and then a conversion on A: to show that
        nothing of B: is tried again."""
        boot = Boot(cls.work, "write-protected")
        boot.b = {"PIC.PCX": cls.fixtures["T256W.PCX"], "N16.PCX": cls.fixtures["H16N.PCX"],
                  "OK.PCX": cls.fixtures["T256N.PCX"]}
        boot.b_write_protected = True
        cls.protected = []
        for command, expected in [
            ("VCUT B:PIC.PCX", "Permission denied"),
            ("VCUT B:NEW.PCX", "Permission denied"),
            ("EWIDENS B:N16.PCX", "Permission denied"),
            ("VCUT B:OK.PCX", None),
        ]:
            n = boot.number()
            boot.redirected(command, n)
            cls.protected.append((n, command, expected))
        cls.after_protected = boot.convert_last("A", cls.fixtures["T256W.PCX"])
        cls.write_protected = boot
        return boot

    @classmethod
    def plan_empty_drive(cls):
        """Drive B: without a disk in QEMU."""
        boot = Boot(cls.work, "empty-drive")
        boot.b = "empty"
        n = boot.number()
        boot.redirected("VCUT B:PIC.PCX", n)
        cls.empty = n
        cls.empty_drive = boot
        return boot

    # The only file on a fresh 1.44 MB floppy starts at cluster 2, the first
    # sector after the root directory: logical sector 33.
    FIRST_DATA_SECTOR = 33

    @classmethod
    def plan_timing_out(cls):
        """Drive B: timing out at the BIOS, as a real drive without a disk:
        at every call (the probe's create is the first to touch the drive),
        and at the reads of the file's second sector only (a read of the
        palette, after the header has been read from the first); then the
        same file converted, which shows that the end of the process closed
        it after the failed read."""
        boot = Boot(cls.work, "timing-out")
        boot.b = {"PIC.PCX": cls.fixtures["T256W.PCX"]}
        n = boot.number()
        boot.redirected("DOSTEST T 1 0 0 0 VCUT.COM B:PIC.PCX", n)
        m = boot.number()
        boot.redirected("DOSTEST T 1 0 0 0 VWIDEN.COM B:NEW.PCX", m)
        sector = cls.FIRST_DATA_SECTOR + 1
        cylinder, head, number = sector // 36, sector // 18 % 2, sector % 18 + 1
        r = boot.number()
        boot.redirected("DOSTEST T 1 %X %X %X VCUT.COM B:PIC.PCX" % (cylinder, head, number), r)
        c = boot.number()
        boot.redirected("VCUT B:PIC.PCX", c)
        cls.timing = (n, m, r, c)
        cls.timing_out = boot
        return boot

    # A 256-colour file of 6000 bytes (twelve 512-byte clusters): the
    # marker at offset 5231, the palette at 5232-5999.
    CUT_LENGTH = 6000

    @classmethod
    def plan_cut_chains(cls):
        """Drive B: two such files whose cluster chain ends before the
        directory's length, as on a damaged disk: cut inside the palette (the
        chain holds 5632 bytes, 400 of the palette) and before the marker
        (5120 bytes).  DOS reads nothing beyond the chain and reports
        nothing; then a conversion on A: shows the machine came through."""
        boot = Boot(cls.work, "cut-chains")
        picture = test_dos.pcx()
        picture += bytes((i * 13 + 1) & 0xFF for i in range(cls.CUT_LENGTH - 769 - len(picture)))
        data = picture + b"\x0c" + test_dos.wide_palette(768)
        boot.b = {"PAL.PCX": data, "MARK.PCX": data}
        boot.b_cuts = {"PAL.PCX": 5632, "MARK.PCX": 5120}
        cls.cuts = []
        for name in ("PAL.PCX", "MARK.PCX"):
            n = boot.number()
            boot.redirected("VCUT B:%s" % name, n)
            cls.cuts.append((n, name))
        cls.after_cuts = boot.convert_last("A", cls.fixtures["T256W.PCX"])
        cls.cut_chains = boot
        return boot

    # A 256-colour file of 2000 bytes on a hard disk, whose clusters are 4 KB:
    # the palette at offsets 1232-1999, 304 bytes in the file's third sector
    # and 464 in its fourth.
    BAD_LENGTH = 2000

    @classmethod
    def plan_bad_sectors(cls):
        """Four hard disks with bad sectors under a palette, one disk for each
        case, since a disk's rules come into force together: the first of a
        256-colour palette's two sectors, the last, both, and the one of a
        16-colour palette.  The conversion's write-back meets the bad sector
        at the close of file 1; the put-back then writes every byte it can
        and cannot read the bad sector back.  Then VCUT once more on the
        first file, whose palette can no longer be read, and a file of the
        same disk without bad sectors, converted."""
        boot = Boot(cls.work, "bad-sectors")
        picture = test_dos.pcx()
        picture += bytes((i * 13 + 1) & 0xFF for i in range(cls.BAD_LENGTH - 769 - len(picture)))
        data = picture + b"\x0c" + test_dos.wide_palette(768)
        first, last = cls.BAD_LENGTH - 768, cls.BAD_LENGTH - 1
        cases = [("VCUT", "FIRST.PCX", data, [first]), ("VCUT", "LAST.PCX", data, [last]),
                 ("VCUT", "BOTH.PCX", data, [first, last]), ("ECUT", "E16.PCX", cls.fixtures["H16W.PCX"], [16])]
        cls.bad = []
        for k, (tool, name, original, offsets) in enumerate(cases):
            files = {name: original}
            if k == 0:
                files["OK.PCX"] = data
            boot.disks.append(HardDisk(files, [(name, offset) for offset in offsets]))
            n = boot.number()
            boot.redirected("%s %s:%s" % (tool, "CDEF"[k], name), n)
            cls.bad.append((n, tool, boot.disks[k], name))
        n = boot.number()
        boot.redirected("VCUT C:FIRST.PCX", n)
        cls.bad_again = n
        n = boot.number()
        boot.redirected("VCUT C:OK.PCX", n)
        cls.bad_clean = n
        cls.bad_sectors = boot
        return boot

    @classmethod
    def plan_prompt(cls):
        """A fatal error with both standard handles on the console: the exit
        prompt waits until a key is typed through QEMU's monitor."""
        boot = Boot(cls.work, "prompt")
        n = boot.number()
        name = "K%s.PCX" % n
        boot.a_files[name] = cls.fixtures["T256N.PCX"]
        boot.a_read_only.append(name)
        boot.on_console("VWIDEN %s" % name, n)
        boot.keys_after = 4.0
        cls.prompt = (n, name)
        cls.prompt_boot = boot
        return boot

    # -- the tests -----------------------------------------------------------------

    def test_conversions_match_the_model_and_the_host_tools(self):
        host_dir = os.path.join(self.work, "host")
        os.makedirs(host_dir)
        converted = 0
        for boot, n, tool, fixture, name, original in self.matrix:
            with self.subTest(tool=tool, fixture=fixture):
                converted += test_dos.check_conversion(self, boot, n, tool, name, original, host_dir,
                                                       name.lower())
        self.assertGreaterEqual(converted, 4)

    def test_trailing_blank_before_a_redirection_stays_in_the_tail(self):
        n, name = self.blank
        self.assertEqual(self.conversions.output(n), b"\r\n" + name.encode() + b"  demoted.\r\n")
        host_dir = os.path.join(self.work, "host-blank")
        os.makedirs(host_dir)
        with open(os.path.join(host_dir, name), "wb") as f:
            f.write(self.fixtures["T256W.PCX"])
        status, stdout = test_dos.run_host("vcut", host_dir, name + " ")
        self.assertEqual((status, stdout), (0, name.encode() + b"  demoted.\n"))
        self.assertEqual(self.conversions.read(name),
                         pcx_support.expected_conversion("vcut", self.fixtures["T256W.PCX"]))

    def test_read_only_attribute(self):
        for n, name, fixture, message in self.read_only:
            with self.subTest(fixture=fixture):
                if message:
                    self.assertRegex(self.conversions.output(n), b"^" + report(message) + b"$")
                    self.assertEqual(self.conversions.exit_status(n), 1)
                else:
                    self.assertEqual(self.conversions.output(n), b"")
                    self.assertEqual(self.conversions.exit_status(n), 0)
                self.assertEqual(self.conversions.read(name), self.fixtures[fixture])

    def test_console_output_lands_on_the_screen(self):
        n, name = self.console
        rows = self.conversions.screen_rows(n)
        self.assertEqual(rows[:3], ["", name + " demoted.", ""])
        self.assertEqual(self.conversions.exit_status(n), 0)

    def test_start_up_with_too_little_memory(self):
        for n, label, name in self.memory:
            with self.subTest(label):
                test_dos.check_memory_case(self, self.conversions, n, label, name,
                                           self.fixtures["T256W.PCX"])

    def test_machine_intact_after_every_case(self):
        for boot, (n, name) in ((self.conversions, self.conversions_last),
                                (self.write_protected, self.after_protected),
                                (self.cut_chains, self.after_cuts)):
            with self.subTest(boot=os.path.basename(boot.work)):
                self.assertEqual(boot.output(n), b"\r\n" + name.encode() + b" demoted.\r\n")
                self.assertEqual(boot.exit_status(n), 0)

    def test_write_protected_disk(self):
        boot = self.write_protected
        for n, command, message in self.protected:
            with self.subTest(command):
                output = boot.output(n)
                if message is None:
                    self.assertEqual(output, b"")
                    self.assertEqual(boot.exit_status(n), 0)
                    continue
                # The report alone: file 1 is closed before the completion
                # line, so a close that fails shows no success first.
                tool = command.split()[0]
                self.assertRegex(output, b"^" + report(message, tool) + b"$")
                self.assertEqual(boot.exit_status(n), 1)
        # DOS meets the protection at the close of file 1 for the existing
        # file, at the probe's create for the new name: two call sites.
        (pic, _, _), (new, _, _) = self.protected[:2]
        self.assertNotEqual(boot.output(pic)[-11:], boot.output(new)[-11:])
        self.assertEqual(boot.b_files(), ["N16.PCX", "OK.PCX", "PIC.PCX"])
        for name in ("PIC.PCX", "N16.PCX", "OK.PCX"):
            self.assertEqual(boot.b_read(name), boot.b[name])

    def test_empty_drive_in_qemu(self):
        # QEMU's BIOS answers for a drive without a medium with status 20h,
        # which FreeDOS hands on as critical-error code 0Ch (general
        # failure): the error of every other code.
        boot = self.empty_drive
        self.assertRegex(boot.output(self.empty), b"^" + report("Device I/O error") + b"$")
        self.assertEqual(boot.exit_status(self.empty), 1)

    def test_drive_timing_out_is_not_ready(self):
        boot = self.timing_out
        n, m, r, c = self.timing
        with open(boot.b_image, "rb") as f:
            f.seek(19 * 512)  # the root directory's first entry
            entry = f.read(32)
        self.assertEqual((entry[:11], entry[26]), (b"PIC     PCX", 2), "PIC.PCX not at cluster 2")
        for k, tool, what in ((n, "VCUT", "every call"), (m, "VWIDEN", "every call, no such file"),
                              (r, "VCUT", "a read of the palette")):
            with self.subTest(what):
                self.assertRegex(boot.output(k), b"^" + report("Disk not ready", tool) + b"$")
                self.assertEqual(boot.exit_status(k), 1)
        # The address names the call site: the probe's create for every call
        # failing, the conversion run's read for the palette sector.
        self.assertNotEqual(boot.output(n)[-11:], boot.output(r)[-11:])
        self.assertEqual(boot.output(c), b"\r\nB:PIC.PCX demoted.\r\n")
        self.assertEqual(boot.exit_status(c), 0)
        self.assertEqual(boot.b_files(), ["PIC.PCX"])
        self.assertEqual(boot.b_read("PIC.PCX"),
                         pcx_support.expected_conversion("vcut", self.fixtures["T256W.PCX"]))

    def test_cut_cluster_chain_is_a_report_and_nothing_written(self):
        boot = self.cut_chains
        disk = Fat12(boot.b_image)
        for n, name in self.cuts:
            with self.subTest(name):
                self.assertRegex(boot.output(n), b"^" + report("Device I/O error") + b"$")
                self.assertEqual(boot.exit_status(n), 1)
                # Read back by the clusters the file had: every byte as it
                # was, the chain still cut in both FATs, the length kept.
                chain, cut = boot.b_chains[name]
                self.assertEqual(disk.entry(name), (chain[0], self.CUT_LENGTH))
                self.assertEqual([disk.chain(chain[0], fat) for fat in (0, 1)], [cut, cut])
                self.assertEqual(disk.clusters(chain)[:self.CUT_LENGTH], boot.b[name])

    def test_bad_sectors_under_the_palette_keep_the_rest_put_back(self):
        boot = self.bad_sectors
        c = boot.disks[0]
        palette = [c.fat.sector_of("FIRST.PCX", offset) for offset in (self.BAD_LENGTH - 768, self.BAD_LENGTH - 1)]
        self.assertEqual(palette[1], palette[0] + 1, "the palette does not lie in two sectors")
        self.assertEqual([len(disk.bad_sectors) for disk in boot.disks], [1, 1, 2, 1])
        for n, tool, disk, name in self.bad:
            with self.subTest(name):
                # The write-back failed, then the put-back could not read the
                # bad sector: two reports.  Every byte is as it was: the bad
                # sector was never written, the others were put back.
                self.assertRegex(boot.output(n), b"^" + report("Device I/O error", tool) +
                                 report("Device I/O error", tool) + b"$")
                self.assertEqual(boot.exit_status(n), 1)
                self.assertEqual(disk.read(name), disk.files[name])
        self.assertRegex(boot.output(self.bad_again), b"^" + report("Device I/O error") + b"$")
        self.assertEqual(boot.exit_status(self.bad_again), 1)
        self.assertEqual(c.read("FIRST.PCX"), c.files["FIRST.PCX"])
        self.assertEqual(boot.output(self.bad_clean), b"\r\nC:OK.PCX demoted.\r\n")
        self.assertEqual(boot.exit_status(self.bad_clean), 0)
        self.assertEqual(c.read("OK.PCX"), pcx_support.expected_conversion("vcut", c.files["OK.PCX"]))

    def test_exit_prompt_waits_for_a_key(self):
        boot = self.prompt_boot
        n, name = self.prompt
        self.assertTrue(boot.still_running_when_keys_began, "ended before a key was typed")
        rows = boot.screen_rows(n)
        self.assertEqual(rows[0], "")
        self.assertRegex(rows[1], r"^Path/File access error in module VWIDEN   at address "
                                  r"[0-9A-F]{4}:[0-9A-F]{4}$")
        self.assertEqual(rows[2:5], ["", "Hit any key to return to system", ""])
        self.assertEqual(boot.exit_status(n), 1)
        self.assertEqual(boot.read(name), self.fixtures["T256N.PCX"])


def missing_tools():
    missing = [t for t in (QEMU,) + MTOOLS if shutil.which(t) is None]
    return missing


def main():
    global DOS_DIR, HELPER
    parser = argparse.ArgumentParser()
    # The DOS distribution's floppy image: when given, the programs under test
    # are the ones a user gets on it, copied off the image.
    parser.add_argument("--dist-image")
    args, rest = test_dos.parse_arguments(parser)
    DOS_DIR = args.dos_dir
    HELPER = args.helper
    missing = missing_tools()
    if missing:
        return test_dos.missing_tools_status(
            "the real-kernel DOS suite needs %s (Debian packages qemu-system-x86 and "
            "mtools), which the README's test command installs" % ", ".join(missing))
    with tempfile.TemporaryDirectory() as shipped:
        if args.dist_image:
            mtools("mcopy", "-n", "-i", args.dist_image,
                   *["::" + name for name in pcx_support.DOS_PROGRAMS], shipped)
            DOS_DIR = shipped
        program = unittest.main(argv=[sys.argv[0]] + rest, exit=False, verbosity=2)
    return 0 if program.result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
