#!/usr/bin/env python3
"""Counts the machine instructions (valgrind's callgrind) that Kiv, python3 and lua5.4 spend per unit of work:
per fib call (fib 20), per round of a `while` loop with explicit counters (1 million rounds), per binary-tree
node (20 trees of depth 12, each node made and checked once), per n-body step (2000 steps of bench/kiv/nbody.kiv
and its peers), per round of the object workload (200000 rounds of bench/kiv/objects.kiv: a field read and
written, a method called) and per traced fib call (fib 20 under a tracer that counts call events, as
bench/kiv/fibtrace.kiv; python3 with a profile hook). The first row is each program's start-up (an empty program). Instruction counts do not depend on the machine's load, so they compare builds where
wall times are too noisy. Each program's start-up (an empty program; for the last two the same program doing no
step, since their set-up is part of the program) is subtracted before dividing by the units.

usage: bench/instructions.py [--kiv PATH] [unit ...]     (from the repository root, after `make build`)
units: fib while bintrees nbody objects fibtrace (all by default)"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile

from run import normalise  # check values compare as numbers: Kiv's integers become floats past 32 bits

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

FIB = 20
FIB_CALLS = 21891  # calls made by fib 20
ROUNDS = 1000000
TREES, DEPTH = 20, 12
NODES = TREES * (2 ** (DEPTH + 1) - 1)

# unit: (units, kiv, python, lua); every program prints the same check value.
PROGRAMS = {
    "fib": (FIB_CALLS, f"""Kiv []
fib: func [n] [either n < 2 [n] [(fib n - 1) + fib n - 2]]
print fib {FIB}
""", f"""def fib(n):
    return n if n < 2 else fib(n - 1) + fib(n - 2)
print(fib({FIB}))
""", f"""local function fib(n) if n < 2 then return n end return fib(n - 1) + fib(n - 2) end
print(fib({FIB}))
"""),
    "while": (ROUNDS, f"""Kiv []
i: 0
s: 0
n: {ROUNDS}
while [i < n] [
	i: i + 1
	s: s + i
]
print s
""", f"""def main():
    i = 0
    s = 0
    n = {ROUNDS}
    while i < n:
        i = i + 1
        s = s + i
    print(s)
main()
""", f"""local i, s, n = 0, 0, {ROUNDS}
while i < n do
  i = i + 1
  s = s + i
end
print(string.format("%d", s))
"""),
    "bintrees": (NODES, f"""Kiv []
make-tree: func [d] [either d > 0 [reduce [make-tree d - 1 make-tree d - 1]] [[]]]
check: func [t] [either tail? t [1] [1 + (check t/1) + check t/2]]
c: 0
loop {TREES} [c: c + check make-tree {DEPTH}]
print c
""", f"""def make(d):
    return (make(d - 1), make(d - 1)) if d > 0 else (None, None)
def check(t):
    l, r = t
    return 1 if l is None else 1 + check(l) + check(r)
c = 0
for _ in range({TREES}):
    c += check(make({DEPTH}))
print(c)
""", f"""local function make(d)
  if d > 0 then return {{make(d - 1), make(d - 1)}} end
  return {{}}
end
local function check(t)
  if t[1] == nil then return 1 end
  return 1 + check(t[1]) + check(t[2])
end
local c = 0
for _ = 1, {TREES} do c = c + check(make({DEPTH})) end
print(c)
"""),
}
EMPTY = ("Kiv []\n", "pass\n", "")

# The peers' reference programs in ../shared/bench, seen from the main checkout or from a worktree beside it.
PEERS = next((p for p in (os.path.normpath(os.path.join(ROOT, *[".."] * up, "shared", "bench", "peers")) for up in (1, 2))
              if os.path.isdir(p)), "")


def read(path):
    return open(path).read() if os.path.exists(path) else None


# The traced unit is bench/kiv/fibtrace.kiv and its python3 peer at fib 20 (both then print "untraced": the
# count they test is fib 24's).
PROGRAMS["fibtrace"] = (FIB_CALLS, (read(os.path.join(ROOT, "bench", "kiv", "fibtrace.kiv")) or "").replace("fib 24", f"fib {FIB}"),
                        (read(os.path.join(ROOT, "bench", "peers", "py", "fibtrace.py")) or "").replace("fib(24)", f"fib({FIB})"),
                        None)

# unit: (units, sources, the count written in each source, the same count as written for `units`, for none)
SCALED = {
    "nbody": (2000, [read(os.path.join(ROOT, "bench", "kiv", "nbody.kiv")), read(os.path.join(PEERS, "py", "nbody.py")),
                     read(os.path.join(PEERS, "lua", "nbody.lua"))],
              ["advance 0.01 {}", "advance(0.01, {})", "advance(0.01, {})"], 200000),
    "objects": (200000, [read(os.path.join(ROOT, "bench", "kiv", "objects.kiv")),
                         read(os.path.join(ROOT, "bench", "peers", "py", "objects.py")), None],
                ["n: {}", "n = {}", None], 1000000),
}


def scaled_sources(unit, count):
    units, sources, forms, written = SCALED[unit]
    return [src.replace(form.format(written), form.format(count)) if src and form else None
            for src, form in zip(sources, forms)]


def instructions(cmd):
    """The instructions callgrind counts for a command, and its standard output."""
    proc = subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=/dev/null"] + cmd,
                          capture_output=True, text=True, timeout=3600)
    found = re.search(r"Collected : (\d+)", proc.stderr)
    if proc.returncode != 0 or not found:
        sys.exit(f"{' '.join(cmd)} failed: {proc.stderr.strip().splitlines()[-1:]}")
    return int(found.group(1)), proc.stdout.strip()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--kiv", default=os.path.join(ROOT, "build", "kiv"))
    ap.add_argument("units", nargs="*", default=list(PROGRAMS) + list(SCALED))
    args = ap.parse_args()
    if not shutil.which("valgrind"):
        sys.exit("valgrind is needed: apt-get install valgrind")
    runners = [("kiv", [args.kiv], ".kiv"), ("python3", [sys.executable], ".py")]
    if shutil.which("lua5.4"):
        runners.append(("lua5.4", ["lua5.4"], ".lua"))
    with tempfile.TemporaryDirectory() as tmp:
        def count(k, source):
            name, cmd, ext = runners[k]
            path = os.path.join(tmp, f"p{ext}")
            with open(path, "w") as f:
                f.write(source)
            return instructions(cmd + [path])
        startup = [count(k, EMPTY[k])[0] for k in range(len(runners))]
        print(f"{'unit':<10}" + "".join(f"{name + ' instr':>16}" for name, _, _ in runners) +
              "".join(f"{'kiv/' + name:>12}" for name, _, _ in runners[1:]) + "  check")
        print(f"{'start-up':<10}" + "".join(f"{p:16.0f}" for p in startup) +
              "".join(f"{startup[0] / p:12.2f}" if p else f"{'-':>12}" for p in startup[1:]))
        for unit in args.units:
            if unit in SCALED:
                units = SCALED[unit][0]
                sources, bases = scaled_sources(unit, units), scaled_sources(unit, 0)
            else:
                units, *sources = PROGRAMS[unit]
                bases = None
            per, checks = [], []
            for k in range(len(runners)):
                if not sources[k]:
                    per.append(None)
                    continue
                total, out = count(k, sources[k])
                base = count(k, bases[k])[0] if bases else startup[k]
                per.append((total - base) / units)
                checks.append(out)
            agree = "agrees" if len({normalise(c) for c in checks}) == 1 else "differs: " + " / ".join(checks)
            print(f"{unit:<10}" + "".join(f"{p:16.0f}" if p is not None else f"{'-':>16}" for p in per) +
                  "".join(f"{per[0] / p:12.2f}" if p else f"{'-':>12}" for p in per[1:]) + f"  {agree}")


if __name__ == "__main__":
    main()
