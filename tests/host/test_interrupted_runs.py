"""Every converted file gets its line, however a run is interrupted.

Hundreds of runs of vcut over 1,000 files each, every one sent SIGINT or
SIGTERM at a random moment of its run: after each, the files whose palette
was converted are exactly the files named by a completion line, each file
is either as it was or wholly converted, and every line is whole.  A
signal that lands between a file's write-back and its line must wait for
the line.

The runs go on for at most --seconds (and at most --runs of them), on a
tmpfs where there is one.

Usage: test_interrupted_runs.py --vcut PATH --vwiden PATH --ecut PATH --ewidens PATH
           [--runs N] [--seconds S] [--seed N] [unittest args]
"""

import argparse
import os
import random
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from host_case import TOOLS, WIDE_PALETTE, HostCase, main, narrowed, pcx256  # noqa: E402

FILES = 1000
OPTIONS = argparse.Namespace(runs=300, seconds=50.0, seed=20261225)


class InterruptedRuns(HostCase):
    def setUp(self):
        where = "/dev/shm" if os.path.isdir("/dev/shm") else "/tmp"
        self.dir = tempfile.mkdtemp(prefix="i", suffix="x", dir=where)
        self.addCleanup(shutil.rmtree, self.dir, True)

    def test_every_converted_file_has_its_line(self):
        original = pcx256(WIDE_PALETTE, image=64)
        converted = narrowed(original)
        names = ["f%04d.pcx" % i for i in range(FILES)]
        for name in names:
            self.put(name, original)
        argv = [TOOLS["vcut"], *names]

        def one_run(delay, sig):
            proc = subprocess.Popen(argv, cwd=self.dir, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                    stderr=subprocess.PIPE)
            if delay is not None:
                time.sleep(delay)
                proc.send_signal(sig)
            out, err = proc.communicate(timeout=60)
            return proc.returncode, out, err

        # Whole runs, to know how long one takes: the shortest of three.
        lengths = []
        for _ in range(3):
            started = time.monotonic()
            status, out, err = one_run(None, None)
            lengths.append(time.monotonic() - started)
            self.assertEqual((status, err), (0, b""))
            self.assertEqual(out, b"".join(n.encode() + b" demoted.\n" for n in names))
            for name in names:
                self.put(name, original)
        length = min(lengths)

        rng = random.Random(OPTIONS.seed)
        deadline = time.monotonic() + OPTIONS.seconds
        runs = interrupted = 0
        while runs < OPTIONS.runs and time.monotonic() < deadline:
            runs += 1
            sig = rng.choice((signal.SIGINT, signal.SIGTERM))
            delay = rng.random() * length
            status, out, err = one_run(delay, sig)
            where = "run %d (%s after %.1f ms)" % (runs, sig.name, delay * 1000)
            self.assertIn(status, (0, -sig), where)
            interrupted += status != 0
            self.assertEqual(err, b"", where)
            self.assertTrue(out == b"" or out.endswith(b"\n"), where + ": a line cut short")
            named = set()
            for text in out.splitlines():
                self.assertTrue(text.endswith(b" demoted."), "%s: %r" % (where, text))
                named.add(text[:-len(b" demoted.")].decode())
            changed = set()
            for name in names:
                now = self.read(name)
                self.assertIn(now, (original, converted), "%s: %s half converted" % (where, name))
                if now == converted:
                    changed.add(name)
            self.assertEqual(sorted(changed - named), [], where + ": converted, with no line")
            self.assertEqual(sorted(named - changed), [], where + ": a line, not converted")
            for name in changed:
                self.put(name, original)
        print("%d runs, %d of them cut short by the signal" % (runs, interrupted), file=sys.stderr)
        self.assertGreater(interrupted, runs // 2)


if __name__ == "__main__":
    parser = argparse.ArgumentParser(add_help=False)
    parser.add_argument("--runs", type=int, default=OPTIONS.runs)
    parser.add_argument("--seconds", type=float, default=OPTIONS.seconds)
    parser.add_argument("--seed", type=int, default=OPTIONS.seed)
    OPTIONS, rest = parser.parse_known_args()
    sys.argv = [sys.argv[0], *rest]
    main()
