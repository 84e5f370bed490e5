#!/usr/bin/env python3
"""Kiv's DEFLATE, zlib and gzip against Python's zlib and the gzip tool, in both directions.

Run: python3 test_deflate.py BUILD_DIR   (uses the kiv_compress driver built there)."""
import concurrent.futures
import os
import random
import subprocess
import sys
import tempfile
import zlib

build = sys.argv[1] if len(sys.argv) > 1 else "build"
driver = next((p for p in (os.path.join(build, "tests", "kiv_compress"), os.path.join(build, "kiv_compress"))
               if os.path.exists(p)), None)
if driver is None:
    sys.exit("kiv_compress not found under " + build)

WBITS = {"deflate": -15, "zlib": 15, "gzip": 31}
failures = []


def kiv(op, method, data, level=None):
    args = [driver, op, method] + ([str(level)] if level is not None else [])
    p = subprocess.run(args, input=data, capture_output=True, timeout=120)
    return p.returncode, p.stdout


def text(n, seed):
    r = random.Random(seed)
    vocab = ["".join(r.choice("bcdfghjklmnprstvwz") + r.choice("aeiou") for _ in range(1 + r.randrange(4)))
             for _ in range(3000)]
    out, size = [], 0
    while size < n:
        line = " ".join(vocab[int(len(vocab) * r.random() ** 3)] for _ in range(6 + r.randrange(14)))
        line = line.capitalize() + (" %d.\n" % r.randrange(100000) if r.random() < 0.1 else ".\n")
        out.append(line)
        size += len(line)
    return "".join(out).encode()[:n]


rnd = random.Random(1)
INPUTS = {
    "empty": b"",
    "one byte": b"k",
    "zeros 1 MB": bytes(1 << 20),
    "random 1 MB": rnd.randbytes(1 << 20),
    "text 400 KB": text(400_000, 2),
    # a block holds 16384 symbols; a stored chunk at most 65535 bytes
    "random 16383": rnd.randbytes(16383),
    "random 16385": rnd.randbytes(16385),
    "random 65535": rnd.randbytes(65535),
    "random 65537": rnd.randbytes(65537),
    "text 16384 then random": text(16384, 3) + rnd.randbytes(70000),
    "short runs": b"".join(bytes([rnd.randrange(4)]) * rnd.randrange(1, 300) for _ in range(3000)),
}
FULL = {"empty", "one byte", "text 400 KB", "random 16385", "short runs"}  # every level for the containers too


def ours_to_python(name, data, method, level):
    rc, out = kiv("compress", method, data, level)
    if rc != 0:
        return f"{name}: kiv {method} level {level} failed with status {rc}"
    try:
        back = zlib.decompress(out, WBITS[method])
    except zlib.error as e:
        return f"{name}: zlib refused kiv {method} level {level}: {e}"
    if back != data:
        return f"{name}: kiv {method} level {level} does not round-trip through zlib"
    return None


def python_to_ours(name, data, method, level, strategy=zlib.Z_DEFAULT_STRATEGY, window=15, mem_level=8):
    wbits = {"deflate": -window, "zlib": window, "gzip": window + 16}[method]
    c = zlib.compressobj(level, zlib.DEFLATED, wbits, mem_level, strategy)
    packed = c.compress(data) + c.flush()
    rc, out = kiv("decompress", method, packed)
    what = f"{name}: zlib {method} level {level} strategy {strategy} window {window}"
    if rc != 0:
        return f"{what}: kiv refused it with status {rc}"
    if out != data:
        return f"{what}: kiv decoded different bytes"
    return None


def gzip_tool(name, data):
    """Our gzip output through `gzip -d`, and the tool's output (with a file name) through ours."""
    rc, out = kiv("compress", "gzip", data, 6)
    p = subprocess.run(["gzip", "-dc"], input=out, capture_output=True)
    if rc != 0 or p.returncode != 0 or p.stdout != data:
        return f"{name}: gzip -d did not give back kiv's gzip output ({p.stderr.decode().strip()})"
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "sample.bin")
        with open(path, "wb") as f:
            f.write(data)
        packed = subprocess.run(["gzip", "-9", "-c", path], capture_output=True, check=True).stdout
    rc, out = kiv("decompress", "gzip", packed)
    if rc != 0 or out != data:
        return f"{name}: kiv did not decode the gzip tool's output (status {rc})"
    return None


def refusals():
    """Damaged streams are refused by zlib and by Kiv alike."""
    data = text(50_000, 5)
    problems = []
    for method in ("deflate", "zlib", "gzip"):
        c = zlib.compressobj(6, zlib.DEFLATED, WBITS[method])
        packed = c.compress(data) + c.flush()
        for cut in (1, 7, len(packed) // 2):
            rc, _ = kiv("decompress", method, packed[:-cut])
            if rc == 0:
                problems.append(f"kiv accepted {method} data cut by {cut} bytes")
    return problems


def main():
    jobs = []
    with concurrent.futures.ThreadPoolExecutor(max_workers=2) as pool:
        for name, data in INPUTS.items():
            for level in range(1, 10):
                jobs.append(pool.submit(ours_to_python, name, data, "deflate", level))
                jobs.append(pool.submit(python_to_ours, name, data, "deflate", level))
            container_levels = [None] + list(range(1, 10)) if name in FULL else [None, 1, 6, 9]
            for method in ("zlib", "gzip"):
                for level in container_levels:
                    jobs.append(pool.submit(ours_to_python, name, data, method, level))
                for level in (1, 6, 9):
                    jobs.append(pool.submit(python_to_ours, name, data, method, level))
            for strategy in (zlib.Z_FIXED, zlib.Z_HUFFMAN_ONLY, zlib.Z_RLE, zlib.Z_FILTERED):
                jobs.append(pool.submit(python_to_ours, name, data, "deflate", 6, strategy))
            for window, mem_level in ((9, 1), (12, 9)):
                jobs.append(pool.submit(python_to_ours, name, data, "deflate", 9, zlib.Z_DEFAULT_STRATEGY,
                                        window, mem_level))
            if name in FULL or name == "random 65537":
                jobs.append(pool.submit(gzip_tool, name, data))
        refused = pool.submit(refusals)
        for job in jobs:
            problem = job.result()
            if problem:
                failures.append(problem)
        failures.extend(refused.result())
    for problem in failures:
        print("FAIL", problem)
    print(f"{len(jobs) + 1 - len(failures)} passed, {len(failures)} failed")
    sys.exit(1 if failures else 0)


main()
