#!/usr/bin/env python3
"""What the tests cost: runs ctest on a build folder, then prints, for each
label and for each group of tests (the name up to its second dot: sim.core,
host.tools, fuzz), how many tests ran and the test time ctest measured (the
wall time of each test's process, added up, and the longest), and the wall
time of the whole run.  The machine's core count and load at the start are
printed with it, since the figures move with them.

    bench/test_costs.py BUILD_DIR [CTEST_ARGUMENT ...]
    bench/test_costs.py build -L quick -j8
    bench/test_costs.py build-sanitize -j15

ctest's own output goes to BUILD_DIR/Testing/test_costs.log; the exit status
is ctest's.
"""
import collections
import json
import os
import subprocess
import sys
import tempfile
import time
import xml.etree.ElementTree as ElementTree


def labels_of(build):
    """Every test's labels, as the build declares them."""
    listing = subprocess.run(["ctest", "--test-dir", build, "--show-only=json-v1"],
                             capture_output=True, text=True, check=True).stdout
    labels = {}
    for test in json.loads(listing)["tests"]:
        labels[test["name"]] = next((p["value"] for p in test.get("properties", [])
                                     if p["name"] == "LABELS"), [])
    return labels


def group_of(name):
    return ".".join(name.split(".")[:2])


class Cost:
    def __init__(self):
        self.ran = self.skipped = self.failed = 0
        self.total = 0.0
        self.longest = (0.0, "")

    def add(self, name, seconds, outcome):
        if outcome == "skipped":
            self.skipped += 1
            return
        self.ran += 1
        self.failed += outcome == "failed"
        self.total += seconds
        self.longest = max(self.longest, (seconds, name))

    def row(self, key, width):
        extra = "".join(f", {n} {what}" for n, what in
                        [(self.failed, "failed"), (self.skipped, "skipped")] if n)
        return (f"{key:<{width}} {self.ran:6} {self.total:9.1f} s {self.longest[0]:7.1f} s  "
                f"{self.longest[1] or '-'}{extra}")


def table(title, costs):
    width = max([len(title)] + [len(k) for k in costs])
    print(f"{title:<{width}}  tests  test time   longest")
    for key in sorted(costs):
        print(costs[key].row(key, width))
    print()


def main():
    if len(sys.argv) < 2 or sys.argv[1].startswith("-"):
        sys.exit(__doc__.strip())
    build, arguments = sys.argv[1], sys.argv[2:]
    if not os.path.isfile(os.path.join(build, "CTestTestfile.cmake")):
        sys.exit(f"{build} holds no configured build (cmake --preset default makes build/)")
    labels = labels_of(build)
    cores, load = os.cpu_count(), os.getloadavg()[0]
    log = os.path.join(build, "Testing", "test_costs.log")
    os.makedirs(os.path.dirname(log), exist_ok=True)
    with tempfile.TemporaryDirectory() as scratch:
        junit = os.path.join(scratch, "junit.xml")
        command = ["ctest", "--test-dir", build, "--output-junit", junit] + arguments
        start = time.monotonic()
        with open(log, "w") as out:
            status = subprocess.run(command, stdout=out, stderr=subprocess.STDOUT).returncode
        wall = time.monotonic() - start
        cases = ElementTree.parse(junit).getroot().iter("testcase") if os.path.exists(junit) else []

        by_label, by_group = collections.defaultdict(Cost), collections.defaultdict(Cost)
        count = 0
        for case in cases:
            name, seconds = case.get("name"), float(case.get("time", 0))
            if case.find("skipped") is not None or case.get("status") in ("notrun", "disabled"):
                outcome = "skipped"
            elif case.find("failure") is not None or case.get("status") == "fail":
                outcome = "failed"
            else:
                outcome = "passed"
            count += 1
            for label in labels.get(name) or ["(no label)"]:
                by_label[label].add(name, seconds, outcome)
            group = group_of(name)
            tags = ",".join(labels.get(name) or ["-"])
            by_group[f"{group} [{tags}]"].add(name, seconds, outcome)

    print(f"{' '.join(command[:3] + arguments)}: {count} tests, {wall:.1f} s wall, "
          f"{cores} cores, load {load:.1f} at the start, ctest status {status} (log: {log})")
    print()
    table("label", by_label)
    table("group [labels]", by_group)
    return status


if __name__ == "__main__":
    sys.exit(main())
