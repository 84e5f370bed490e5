#!/usr/bin/env python3
"""Kiv's DEFLATE against Python's zlib: speed and size at levels 1, 6 and 9 on a generated corpus.

Run: python3 bench/compress_bench.py [BUILD_DIR] [MB]   (default build, 20 MB of text).
Prints, per input and level, the times and sizes of both and the ratios kiv / zlib (for times, below 1
means Kiv is faster; for sizes, below 1 means Kiv's output is smaller). Decompression is timed twice
for Kiv: one call into a buffer of the known size ("d"), and as the decompress native does it, a
measuring pass first ("dm"). Not part of the test suite."""
import json
import os
import random
import subprocess
import sys
import tempfile
import time
import zlib

build = sys.argv[1] if len(sys.argv) > 1 else "build"
megabytes = int(sys.argv[2]) if len(sys.argv) > 2 else 20
driver = next((p for p in (os.path.join(build, "tests", "kiv_compress"), os.path.join(build, "kiv_compress"))
               if os.path.exists(p)), None)
if driver is None:
    sys.exit("kiv_compress not found under " + build + " (build first)")
REPEATS = 3
R = random.Random(20261214)


def word(r):
    cons, vow = "bcdfghjklmnprstvwz", "aeiou"
    return "".join(cons[r.randrange(len(cons))] + vow[r.randrange(5)] for _ in range(1 + r.randrange(4)))


VOCAB = [word(R) for _ in range(6000)]


def zword(r):
    return VOCAB[int(len(VOCAB) * (r.random() ** 3))]


def text_bytes(n, r):
    parts, size = [], 0
    while size < n:
        s = " ".join(zword(r) for _ in range(6 + r.randrange(14)))
        roll = r.random()
        if roll < 0.1:
            s += " %d" % r.randrange(100000)
        elif roll < 0.15:
            s += " %0.3f" % (r.random() * 1000)
        line = s.capitalize() + (".\n" if r.random() < 0.8 else ",\n")
        parts.append(line)
        size += len(line)
    return "".join(parts).encode("ascii")[:n]


def json_bytes(n, r):
    recs, size = [], 0
    while size < n:
        rec = {"id": len(recs), "name": zword(r).capitalize(), "tags": [zword(r) for _ in range(r.randrange(1, 5))],
               "score": round(r.random() * 100, 3), "active": r.random() < 0.5}
        recs.append(rec)
        size += 90
    return json.dumps(recs, indent=1).encode()[:n]


def corpus():
    mb = 1 << 20
    return {
        "text": text_bytes(megabytes * mb, R),
        "json": json_bytes(max(1, megabytes // 4) * mb, R),
        "random": R.randbytes(max(1, megabytes // 10) * mb),
    }


def time_zlib(data, level):
    best_c = best_d = float("inf")
    for _ in range(REPEATS):
        t0 = time.perf_counter()
        packed = zlib.compress(data, level)
        t1 = time.perf_counter()
        zlib.decompress(packed)
        t2 = time.perf_counter()
        best_c, best_d = min(best_c, t1 - t0), min(best_d, t2 - t1)
    return best_c, best_d, len(packed) - 6  # raw DEFLATE size, without the zlib header and trailer


def time_kiv(path, level):
    out = subprocess.run([driver, "time", "deflate", str(level), path, str(REPEATS)], capture_output=True,
                         text=True, check=True).stdout.split()
    return float(out[0]), float(out[1]), float(out[2]), int(out[3])


def main():
    print(f"{'input':7} {'lvl':>3} {'kiv c':>7} {'zlib c':>7} {'c ratio':>7} {'kiv d':>7} {'kiv dm':>7} {'zlib d':>7}"
          f" {'d ratio':>7} {'dm ratio':>8} {'kiv bytes':>10} {'zlib bytes':>10} {'size ratio':>10}")
    with tempfile.TemporaryDirectory() as tmp:
        for name, data in corpus().items():
            path = os.path.join(tmp, name)
            with open(path, "wb") as f:
                f.write(data)
            for level in (1, 6, 9):
                kc, kd, kdm, ks = time_kiv(path, level)
                zc, zd, zs = time_zlib(data, level)
                print(f"{name:7} {level:3} {kc:7.3f} {zc:7.3f} {kc / zc:7.2f} {kd:7.3f} {kdm:7.3f} {zd:7.3f}"
                      f" {kd / zd:7.2f} {kdm / zd:8.2f} {ks:10} {zs:10} {ks / zs:10.4f}")


main()
