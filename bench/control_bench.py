#!/usr/bin/env python3
"""Loop exits benchmark: loops whose rounds end with continue or break, against the same loops without them.

Run: python3 bench/control_bench.py [BUILD_DIR]   (default: build; a release build of the kiv program)
Each workload runs one million rounds. Prints each time and the ratio to the plain loop (1 means an exit
costs nothing more than the conditional that holds it). The exits met through conditionals at the top level
of the body return to their loop; the `all` and paren forms go through the runtime's throw, for reference.
"""
import os
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

ROUNDS = 1000000
WORKLOADS = [
    ("plain loop", "n: 0 loop %d [n: n + 1 if true [n]] print n"),
    ("continue in if", "n: 0 loop %d [n: n + 1 if true [continue]] print n"),
    ("continue in either/case", "n: 0 loop %d [n: n + 1 either true [case [true [continue]]] [0]] print n"),
    ("break of inner loops", "n: 0 loop %d [n: n + 1 loop 2 [if true [break]]] print n"),
    ("continue in all (throw)", "n: 0 loop %d [n: n + 1 all [true continue]] print n"),
    ("continue in paren (throw)", "n: 0 loop %d [n: n + 1 (continue)] print n"),
]


def run(kiv, text):
    with tempfile.NamedTemporaryFile("w", suffix=".kiv", delete=False) as f:
        f.write("Kiv []\n" + text + "\n")
        path = f.name
    try:
        best = None
        for _ in range(3):
            start = time.perf_counter()
            done = subprocess.run([kiv, "--cli", path], capture_output=True, text=True)
            elapsed = time.perf_counter() - start
            if done.returncode != 0 or done.stdout.strip() != str(ROUNDS):
                raise RuntimeError("failed: %s %s" % (done.stdout.strip(), done.stderr.strip()[-300:]))
            best = elapsed if best is None else min(best, elapsed)
        return best
    finally:
        os.unlink(path)


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build")
    kiv = os.path.join(build, "kiv")
    reference = None
    for name, text in WORKLOADS:
        t = run(kiv, text % ROUNDS)
        reference = reference or t
        print("%-28s %7.3f s   ratio %5.2f" % (name, t, t / reference))


if __name__ == "__main__":
    main()
