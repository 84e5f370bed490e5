#!/usr/bin/env python3
"""Runs each workload in Kiv and in the peer interpreters (python3, lua5.4) several times, side by side, and
prints the median wall time of each and the ratio of Kiv to each peer.

usage: bench/run.py [--runs N] [workload ...]     (from the repository root, after `make build`)
Peers come from bench/peers, else from ../shared/bench (the peers' reference programs); lua5.4 is installed
when missing. Check lines must agree (numbers compare by value, so 15.0 and 15 agree).
bench/instructions.py counts instructions per unit instead, which the machine's load does not change."""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PEERS = os.path.normpath(os.path.join(ROOT, "..", "shared", "bench", "peers"))
if not os.path.isdir(PEERS):  # a worktree one level deeper
    PEERS = os.path.normpath(os.path.join(ROOT, "..", "..", "shared", "bench", "peers"))
OWN_PEERS = os.path.join(ROOT, "bench", "peers")
KIV = os.environ.get("KIV", os.path.join(ROOT, "build", "kiv"))  # KIV=path measures another build

WORKLOADS = {
    "fib": ("fib.kiv", "fib.py", "fib.lua"),
    "loop": ("loop.kiv", "loop.py", "loop.lua"),
    "strappend": ("strappend.kiv", "strappend.py", "strappend.lua"),
    "sort": ("sort.kiv", "sort.py", "sort.lua"),
    "map": ("map.kiv", "map.py", "map.lua"),
    "bintrees": ("bintrees.kiv", "bintrees.py", "bintrees.lua"),
    "while": ("while.kiv", "while.py", "while.lua"),
    "nbody": ("nbody.kiv", "nbody.py", "nbody.lua"),
    "exits": ("exits.kiv", "exits.py", "exits.lua"),
    "calls": ("calls.kiv", "calls.py", "calls.lua"),
    "gendo": ("gendo.kiv", "gendo.py", "gendo.lua"),
    "selfmod": ("selfmod.kiv", "selfmod.py", "selfmod.lua"),
    "fibtrace": ("fibtrace.kiv", "fibtrace.py", "fibtrace.lua"),
    "objects": ("objects.kiv", "objects.py", "objects.lua"),
    "strbuild": ("strbuild.kiv", "strbuild.py", "strbuild.lua"),
    "traverse": ("traverse.kiv", "traverse.py", "traverse.lua"),
    "parse_thru": ("parse_thru.kiv", "parse_thru.py", "parse_thru.lua"),
    "parse_words": ("parse_words.kiv", "parse_words.py", "parse_words.lua"),
    "parse_csv": ("parse_csv.kiv", "parse_csv.py", "parse_csv.lua"),
    "json": ("json_codec.kiv", "json_codec.py", "-"),
    "json_pure": ("json_codec.kiv", "json_codec.py", "-"),
    "csv": ("csv_read.kiv", "csv_bench.py", "-"),
}
# Workloads that read a file of the shared data generator: the peer's arguments. Kiv finds the folder in
# KIV_BENCH_DATA. json_pure measures against the pure-Python code of the json module.
DATA_ARGS = {"json": ["json10.json"], "json_pure": ["json10.json", "pure"], "csv": ["csv10.csv"]}
DATA = os.path.abspath(os.environ.get("KIV_BENCH_DATA", os.path.join(ROOT, "build", "bench-data")))


def peer(language, program):
    own = os.path.join(OWN_PEERS, language, program)
    return own if os.path.exists(own) else os.path.join(PEERS, language, program)


def ensure_lua():
    if shutil.which("lua5.4"):
        return True
    sudo = [] if os.geteuid() == 0 else ["sudo"]
    subprocess.run(sudo + ["apt-get", "install", "-y", "-qq", "lua5.4"], stdout=subprocess.DEVNULL)
    return shutil.which("lua5.4") is not None


def run_once(cmd):
    start = time.perf_counter()
    proc = subprocess.run(cmd, capture_output=True, timeout=600)
    elapsed = time.perf_counter() - start
    return elapsed, proc.returncode, proc.stdout.decode("utf-8", "replace").strip()


def normalise(check):
    words = []
    for w in check.split():
        try:
            v = float(w)
            words.append(repr(int(v)) if v.is_integer() else repr(v))
        except ValueError:
            words.append(w)
    return " ".join(words)


def measure(cmds, runs):
    """Runs the commands in turn, round after round, so that a change of the machine's load between rounds
    weighs on each alike; answers (median time, status, output) per command, the time None once one failed."""
    results = [{"times": [], "status": 0, "out": None, "failed": False} for _ in cmds]
    for _ in range(runs):
        for cmd, r in zip(cmds, results):
            if r["failed"]:
                continue
            t, r["status"], r["out"] = run_once(cmd)
            if r["status"] != 0:
                r["failed"] = True
                continue
            r["times"].append(t)
    return [(None if r["failed"] else statistics.median(r["times"]), r["status"], r["out"]) for r in results]


def data_args(name):
    """The peer's arguments of a data workload, generating the data folder when it is missing."""
    if name not in DATA_ARGS:
        return []
    if not os.path.exists(os.path.join(DATA, "csv10.csv")):
        generator = os.path.join(os.path.dirname(PEERS), "gen_data.py")
        print("generating data in %s ..." % DATA, flush=True)
        subprocess.run([sys.executable, generator, DATA], check=True, stdout=subprocess.DEVNULL)
    file, *rest = DATA_ARGS[name]
    return [os.path.join(DATA, file)] + rest


def main():
    os.environ["KIV_BENCH_DATA"] = DATA
    ap = argparse.ArgumentParser()
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("workloads", nargs="*", default=list(WORKLOADS))
    args = ap.parse_args()
    have_lua = ensure_lua()
    rows = []
    for name in args.workloads:
        kiv_prog, py_prog, lua_prog = WORKLOADS[name]
        extra = data_args(name)  # before Kiv runs: on a fresh checkout this generates the data it reads
        cmds = [[KIV, os.path.join(ROOT, "bench", "kiv", kiv_prog)], [sys.executable, peer("py", py_prog)] + extra]
        if have_lua and os.path.exists(peer("lua", lua_prog)):
            cmds.append(["lua5.4", peer("lua", lua_prog)])
        measured = measure(cmds, args.runs)
        (kiv_t, kiv_status, kiv_check), (py_t, _, py_check) = measured[0], measured[1]
        lua_t, lua_check = (measured[2][0], measured[2][2]) if len(measured) > 2 else (None, None)
        agree = kiv_t is not None and normalise(kiv_check) == normalise(py_check or "")
        rows.append((name, kiv_t, py_t, lua_t, agree, kiv_check if kiv_t is None else ""))
    print(f"{'workload':<12}{'kiv s':>10}{'python s':>10}{'lua s':>10}{'kiv/py':>9}{'kiv/lua':>9}  check")
    for name, k, p, l, agree, err in rows:
        fmt = lambda v: f"{v:10.3f}" if v is not None else f"{'-':>10}"
        ratio = lambda a, b: f"{a / b:9.2f}" if a is not None and b else f"{'-':>9}"
        note = "agrees" if agree else ("kiv failed: " + err.splitlines()[-1][:60] if err else "differs")
        print(f"{name:<12}{fmt(k)}{fmt(p)}{fmt(l)}{ratio(k, p)}{ratio(k, l)}  {note}")


if __name__ == "__main__":
    main()
