#!/usr/bin/env python3
"""Lexer benchmark: transcoding 10 MB of literal data against Lua's load() and Python's ast.literal_eval.

Run: python3 bench/transcode_bench.py [BUILD_DIR] [DATA_DIR]
  BUILD_DIR  a release build with tests/kiv_transcode (default: build)
  DATA_DIR   where the generated data lives (default: BUILD_DIR/bench-data); the shared generator
             (shared/bench/gen_data.py beside the repository, or $KIV_SHARED/bench/gen_data.py) writes it
             when load10.kiv is missing.
Installs lua5.4 with apt-get when it is missing. Prints each peer's time and the ratio Kiv / peer (below 1:
Kiv is faster), and checks that every peer read the same data (same check line).
"""
import os
import re
import shutil
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SHARED = os.environ.get("KIV_SHARED", os.path.join(os.path.dirname(ROOT), "shared"))
BENCH = os.path.join(SHARED, "bench")


def run_timed(cmd):
    """Runs a peer; answers (check line, seconds) from its stdout and its 'T load' line on stderr."""
    done = subprocess.run(cmd, capture_output=True, text=True)
    if done.returncode != 0:
        raise RuntimeError("%s failed (%d): %s" % (cmd[0], done.returncode, done.stderr.strip()[-500:]))
    m = re.search(r"T load ([0-9.]+)", done.stderr)
    if not m:
        raise RuntimeError("%s printed no time" % cmd[0])
    return " ".join(done.stdout.split()), float(m.group(1))


def best_of(cmd, runs):
    results = [run_timed(cmd) for _ in range(runs)]
    return results[0][0], min(t for _, t in results)


def ensure_lua():
    lua = shutil.which("lua5.4")
    if lua:
        return lua
    sudo = [] if os.geteuid() == 0 else ["sudo"]
    env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
    print("installing lua5.4 ...", flush=True)
    subprocess.run(sudo + ["apt-get", "update", "-qq"], env=env, check=False)
    subprocess.run(sudo + ["apt-get", "install", "-y", "-qq", "lua5.4"], env=env, check=False,
                   stdout=subprocess.DEVNULL)
    return shutil.which("lua5.4")


def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build"))
    data = os.path.abspath(sys.argv[2] if len(sys.argv) > 2 else os.path.join(build, "bench-data"))
    tool = os.path.join(build, "tests", "kiv_transcode")
    if not os.path.exists(tool):
        sys.exit("no %s: build first (cmake --build %s)" % (tool, build))
    if not os.path.exists(os.path.join(data, "load10.kiv")):
        generator = os.path.join(BENCH, "gen_data.py")
        if not os.path.exists(generator):
            sys.exit("no data generator at %s (set KIV_SHARED)" % generator)
        print("generating data in %s ..." % data, flush=True)
        subprocess.run([sys.executable, generator, data], check=True, stdout=subprocess.DEVNULL)

    kiv_check, kiv = best_of([tool, os.path.join(data, "load10.kiv"), "3"], 1)
    print("kiv transcode      %8.3f s   (%s)" % (kiv, kiv_check))

    failures = 0
    lua = ensure_lua()
    if lua:
        lua_check, lua_time = best_of([lua, os.path.join(BENCH, "peers", "lua", "load_bench.lua"),
                                       os.path.join(data, "load10.lua")], 3)
        print("lua5.4 load()      %8.3f s   (%s)   ratio kiv/lua    %.2f" % (lua_time, lua_check, kiv / lua_time))
        failures += lua_check != kiv_check
    else:
        print("lua5.4 not available: no Lua ratio")
    py_check, py_time = best_of([sys.executable, os.path.join(BENCH, "peers", "py", "load_bench.py"),
                                 os.path.join(data, "load10.py"), "literal"], 1)
    print("python literal_eval %7.3f s   (%s)   ratio kiv/python %.2f" % (py_time, py_check, kiv / py_time))
    failures += py_check != kiv_check
    if failures:
        sys.exit("check lines differ: the peers did not read the same data")


if __name__ == "__main__":
    main()
