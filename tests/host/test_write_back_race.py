"""Another program cuts or lengthens the file while a tool rewrites its
palette, with no tracer: a plain vcut, and the other program acting at a
random moment of the run.

Each run ends one of these ways (the counts are printed; --record prints
them as a table):

  converted first  vcut converted the file before the other program acted:
                   the completion line, the file converted and then cut or
                   lengthened
  reported         vcut found the change: a report, status 1, the file
                   exactly as the other program left it
  left alone       the change came before vcut looked at the palette: no
                   line, status 0, the file as the other program left it
  grown            a cut file that vcut's write grew again
  mid-file         a lengthened file that got vcut's palette at the old
                   offsets, behind which the other program had added bytes

As the file's owner the write-back holds a write lease, and neither of the
last two ever happens.  As another user who may write the file (run as
root) there is no lease: the write-back is checked right after it, and a
grown file is either reported with its palette put back, or (a cut into the
very bytes the write covers, between the check and the write) converted at
its old length as if the cut had never been made.  A lengthened file is
always found.  Each case runs on the disk and on a tmpfs.

Usage: test_write_back_race.py --vcut PATH ... [--runs N] [--record] [unittest args]
"""

import argparse
import collections
import os
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from host_case import REPORT, TOOLS, WIDE_PALETTE, HostCase, line, narrowed, pcx256  # noqa: E402
from host_case import add_tool_arguments, tool_paths  # noqa: E402
import unittest  # noqa: E402

RUNS = 300
RECORD = False

# A 13,697-byte file: a palette at 12,929-13,696, in a block of its own, and
# no byte 12 in the image, so that a file cut before vcut looks at it has no
# palette marker.
DATA = pcx256(WIDE_PALETTE, bytes([0x55]) * 12800)
LENGTH = len(DATA)
PALETTE = LENGTH - 768
CUTS = (LENGTH - 400, LENGTH - 2000)  # into the palette, before it
MORE = b"more"
OTHER_USER = 65534
OUTCOMES = ("converted first", "reported", "left alone", "grown", "mid-file", "unexpected")


def cut(path, at):
    os.truncate(path, at)
    return None


def lengthen(path, _):
    """Appends, then reads the old palette's bytes at once: still the
    original ones there while vcut's write comes later."""
    fd = os.open(path, os.O_RDWR | os.O_APPEND)
    try:
        os.write(fd, MORE)
        return os.pread(fd, 768, PALETTE)
    finally:
        os.close(fd)


def classify(writer, at, status, out, err, now, seen):
    """The outcome of one run, and whether a grown file was reported."""
    converted = narrowed(DATA)
    reported = status == 1 and out == b"" and REPORT.fullmatch(err) is not None
    finished = status == 0 and out == line("f.pcx") and err == b""
    quiet = status == 0 and out == b"" and err == b""
    if writer is cut:
        theirs = DATA[:at]
        if len(now) > at:
            return "grown"
        if now == converted[:at] and finished:
            return "converted first"
    else:
        theirs = DATA + MORE
        if now == converted + MORE and finished:
            return "mid-file" if seen == DATA[PALETTE:] else "converted first"
    if now == theirs and reported:
        return "reported"
    if now == theirs and quiet:
        return "left alone"
    return "unexpected"


def grown_as_allowed(at, status, out, err, now):
    """Without a lease: a grown file reported with the original palette put
    back and zeros from the cut up to it, or, cut into the bytes the write
    covers, converted whole at its old length."""
    if len(now) != LENGTH:
        return False
    if status == 1 and out == b"" and REPORT.fullmatch(err):
        return now[:at] == DATA[:at] and not any(now[at:PALETTE]) and now[PALETTE:] == DATA[PALETTE:]
    return status == 0 and out == line("f.pcx") and at > PALETTE and now == narrowed(DATA)


class WriteBackRace(HostCase):
    dir_prefix = "w"

    def places(self):
        places = [("disk", self.dir)]
        if os.path.isdir("/dev/shm"):
            shm = tempfile.mkdtemp(prefix="w", dir="/dev/shm")
            self.addCleanup(shutil.rmtree, shm, True)
            places.append(("tmpfs", shm))
        return places

    def race(self, where, writer, user):
        """RUNS runs of vcut on f.pcx with writer acting at a random moment;
        returns the count of each outcome and the runs that grew the file."""
        os.chmod(where, 0o755)
        path = os.path.join(where, "f.pcx")

        def as_user():
            if user is not None:
                os.setgroups([])
                os.setresgid(user, user, user)
                os.setresuid(user, user, user)

        def start():
            with open(path, "wb") as f:
                f.write(DATA)
            os.chmod(path, 0o666)
            return subprocess.Popen([TOOLS["vcut"], "f.pcx"], cwd=where, stdin=subprocess.DEVNULL,
                                    stdout=subprocess.PIPE, stderr=subprocess.PIPE, preexec_fn=as_user)
        # The other program acts anywhere in a run's life, measured first.
        spans = []
        for _ in range(5):
            t0 = time.monotonic()
            start().communicate(timeout=20)
            spans.append(time.monotonic() - t0)
        span = statistics.median(spans)
        rng = random.Random(7)
        counts = collections.Counter()
        grown = []
        for i in range(RUNS):
            at = CUTS[i % 2]
            proc = start()
            time.sleep(rng.uniform(0, span))
            seen = writer(path, at)
            out, err = proc.communicate(timeout=20)
            with open(path, "rb") as f:
                now = f.read()
            outcome = classify(writer, at, proc.returncode, out, err, now, seen)
            counts[outcome] += 1
            if outcome == "grown":
                grown.append((at, proc.returncode, out, err, now))
            self.assertNotEqual(outcome, "unexpected",
                                "run %d: status %d, %r %r, %d bytes" % (i, proc.returncode, out, err, len(now)))
            self.assertEqual(sorted(os.listdir(where)), ["f.pcx"], "run %d" % i)
        return counts, grown

    def record(self, label, counts, grown=()):
        counts["grown, reported"] = sum(1 for _, status, _, _, _ in grown if status == 1)
        text = "  ".join("%s %d" % (o, counts[o]) for o in OUTCOMES[:-1])
        sys.stderr.write("\n%-32s %s (reported: %d)\n" % (label, text, counts["grown, reported"]))
        RESULTS.append((label, counts))

    def test_the_owner_holds_a_lease_and_is_never_overtaken(self):
        for kind, where in self.places():
            for writer in (cut, lengthen):
                with self.subTest(place=kind, writer=writer.__name__):
                    counts, grown = self.race(where, writer, None)
                    self.record("owner, %s, %s" % (kind, writer.__name__), counts, grown)
                    self.assertEqual((counts["grown"], counts["mid-file"]), (0, 0),
                                     (counts, [(at, status, err) for at, status, _, err, _ in grown]))

    def test_another_user_without_a_lease_is_told_of_every_change_it_can_see(self):
        if os.geteuid() != 0:
            self.skipTest("needs root to run vcut as another user")
        for kind, where in self.places():
            for writer in (cut, lengthen):
                with self.subTest(place=kind, writer=writer.__name__):
                    counts, grown = self.race(where, writer, OTHER_USER)
                    self.record("another user, %s, %s" % (kind, writer.__name__), counts, grown)
                    self.assertEqual(counts["mid-file"], 0, counts)
                    for at, status, out, err, now in grown:
                        self.assertTrue(grown_as_allowed(at, status, out, err, now),
                                        "cut to %d, status %d, %r %r" % (at, status, out, err))


RESULTS = []


def print_record():
    columns = (*OUTCOMES[:-1], "grown, reported")
    print("\n%d runs each; the other program cuts or lengthens f.pcx at a random moment of the run" % RUNS)
    print("%-32s %s" % ("", " ".join("%16s" % o for o in columns)))
    for label, counts in RESULTS:
        print("%-32s %s" % (label, " ".join("%16d" % counts[o] for o in columns)))


def main():
    global RUNS, RECORD
    parser = argparse.ArgumentParser()
    add_tool_arguments(parser)
    parser.add_argument("--runs", type=int, default=RUNS, help="runs of each case (default %d)" % RUNS)
    parser.add_argument("--record", action="store_true", help="print the counts as a table at the end")
    args, rest = parser.parse_known_args()
    TOOLS.update(tool_paths(args))
    RUNS, RECORD = args.runs, args.record
    program = unittest.main(module="__main__", argv=[sys.argv[0], *rest], verbosity=2, exit=False)
    if RECORD:
        print_record()
    sys.exit(not program.result.wasSuccessful())


if __name__ == "__main__":
    main()
