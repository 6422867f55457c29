"""32 processes at once, each vcut or vwiden on the same file, for several rounds.

Every run must end in one of three ways: the completion report, quietly, or the
report that another run holds the file ("locked by another program": DOS's
error 70, a sharing violation).  The conversions that did happen are serialised by the tools' file
sharing, so they alternate: vcut converts the original or a widened palette,
vwiden only a narrowed one.  After k conversions the palette is therefore the
original (k = 0), narrowed (k odd) or widened back from narrowed (k even), and
demoted.  and promoted.  lines must have been printed in that alternation.
Anything else (a half-converted palette, two conversions that overlapped, an
unexpected text or status) fails.

Usage: test_concurrency.py --vcut PATH --vwiden PATH --ecut PATH --ewidens PATH [--rounds N]
"""

import argparse
import os
import random
import shutil
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir))
from pcx_support import NARROWED, WIDENED, add_tool_arguments, pcx256, tool_paths  # noqa: E402

PROCESSES = 32
NAME = "pic.pcx"

# What a run wrote to standard output and to standard error, by outcome.
OUTCOMES = {
    "demoted": (b"pic.pcx demoted.\n", b""),
    "promoted": (b"pic.pcx promoted.\n", b""),
    "quiet": (b"", b""),
    "denied": (b"", None),   # "TOOL: pic.pcx: locked by another program"
}
EXIT_STATUS = {"demoted": 0, "promoted": 0, "quiet": 0, "denied": 1}


def make_pcx():
    """A small version-5 256-colour PCX.  Its palette holds 255, so the
    narrowed palette holds 63 and widening it gives 255 back: vwiden never
    converts twice in a row, and vcut never converts a narrowed palette."""
    rng = random.Random(32)
    image = bytes(rng.randrange(0xC0) for _ in range(32 * 16))
    palette = bytes([255]) + bytes(rng.randrange(256) for _ in range(767))
    return pcx256(palette, image)


def classify(tool, output, errors, status):
    for outcome, (out, err) in OUTCOMES.items():
        if err is None:
            err = tool.encode() + b": pic.pcx: locked by another program\n"
        if (output, errors) != (out, err):
            continue
        if outcome == "demoted" and tool != "vcut" or outcome == "promoted" and tool != "vwiden":
            break
        if status != EXIT_STATUS[outcome]:
            break
        return outcome
    return None


def start_together(tools, programs, directory):
    """Fork one child per tool; all of them block on one pipe and exec their
    tool the moment the parent closes its end, so they start together."""
    gate_r, gate_w = os.pipe()
    children = []
    for i, tool in enumerate(tools):
        out_path = os.path.join(directory, "..", "out%02d" % i)
        pid = os.fork()
        if pid == 0:
            try:
                os.close(gate_w)
                os.chdir(directory)
                devnull = os.open(os.devnull, os.O_RDONLY)
                out = os.open(out_path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
                err = os.open(out_path + ".err", os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
                os.dup2(devnull, 0)
                os.dup2(out, 1)
                os.dup2(err, 2)
                os.read(gate_r, 1)
                os.execv(programs[tool], [programs[tool], NAME])
            finally:
                os._exit(127)
        children.append((pid, tool, out_path))
    os.close(gate_r)
    os.close(gate_w)
    return children


def wait_all(children, deadline):
    statuses = {}
    while len(statuses) < len(children):
        pid, status = os.waitpid(-1, os.WNOHANG)
        if pid == 0:
            if time.monotonic() > deadline:
                for child, _, _ in children:
                    if child not in statuses:
                        os.kill(child, 9)
                raise AssertionError("a run hung: killed after the deadline")
            time.sleep(0.005)
            continue
        statuses[pid] = status
    return statuses


def main():
    parser = argparse.ArgumentParser()
    add_tool_arguments(parser)
    parser.add_argument("--rounds", type=int, default=8)
    args = parser.parse_args()
    programs = tool_paths(args)

    original = make_pcx()
    head, palette = original[:-768], original[-768:]
    states = [palette.translate(NARROWED), palette.translate(NARROWED).translate(WIDENED)]
    rng = random.Random(2024)
    work = tempfile.mkdtemp(prefix="")
    directory = os.path.join(work, "shared")
    os.mkdir(directory)
    path = os.path.join(directory, NAME)
    with open(path, "wb") as f:
        f.write(original)

    failures = []
    conversions = []  # the successful runs, as "demoted" / "promoted"
    totals = {k: 0 for k in OUTCOMES}
    try:
        for round_number in range(1, args.rounds + 1):
            tools = [rng.choice(("vcut", "vwiden")) for _ in range(PROCESSES)]
            children = start_together(tools, programs, directory)
            statuses = wait_all(children, time.monotonic() + 60)
            for pid, tool, out_path in children:
                with open(out_path, "rb") as f:
                    output = f.read()
                with open(out_path + ".err", "rb") as f:
                    errors = f.read()
                raw = statuses[pid]
                status = os.WEXITSTATUS(raw) if os.WIFEXITED(raw) else -os.WTERMSIG(raw)
                outcome = classify(tool, output, errors, status)
                if outcome is None:
                    failures.append("round %d: %s ended with status %d, output %r, stderr %r"
                                    % (round_number, tool, status, output, errors))
                    continue
                totals[outcome] += 1
                if outcome in ("demoted", "promoted"):
                    conversions.append(outcome)

            expected_order = ["demoted" if i % 2 == 0 else "promoted" for i in range(len(conversions))]
            if sorted(conversions) != sorted(expected_order):
                failures.append("round %d: %d demoted and %d promoted runs cannot alternate"
                                % (round_number, conversions.count("demoted"),
                                   conversions.count("promoted")))
            with open(path, "rb") as f:
                now = f.read()
            k = len(conversions)
            want = palette if k == 0 else states[(k - 1) % 2]
            if len(now) != len(original) or now[:-768] != head:
                failures.append("round %d: bytes outside the palette changed" % round_number)
            elif now[-768:] != want:
                wrong = sum(a != b for a, b in zip(now[-768:], want))
                failures.append("round %d: after %d conversions the palette differs from the "
                                "expected one in %d bytes" % (round_number, k, wrong))
            if os.listdir(directory) != [NAME]:
                failures.append("round %d: stray files %r" % (round_number, os.listdir(directory)))
            if failures:
                break
    finally:
        shutil.rmtree(work, ignore_errors=True)

    print("%d rounds of %d processes: %d demoted, %d promoted, %d quiet, %d refused with error 70"
          % (args.rounds, PROCESSES, totals["demoted"], totals["promoted"], totals["quiet"],
             totals["denied"]))
    for failure in failures[:20]:
        print("FAIL:", failure)
    if totals["demoted"] == 0:
        print("FAIL: no run converted the file")
        return 1
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
