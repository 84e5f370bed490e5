#!/usr/bin/env python3
"""Kiv's base-58 enbase and debase against a Python reference on integers, at growing sizes.

Run: python3 bench/base58_bench.py [BUILD_DIR]   (default build).
Prints, per size, Kiv's times (start-up of the driver subtracted), the reference's, their ratio kiv / python
(below 1 means Kiv is faster) and how Kiv's time grew from the previous size (each size is 4 times the one
before: a growth near 16 is quadratic, near 4 linear). Base 64 is timed beside it as a linear baseline.
Not part of the test suite."""
import os
import random
import subprocess
import sys
import time

build = sys.argv[1] if len(sys.argv) > 1 else "build"
driver = os.path.join(build, "tests", "kiv_codec")
if not os.path.exists(driver):
    sys.exit("kiv_codec not found under " + build + " (build first)")
B58 = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz"
INDEX = {c: i for i, c in enumerate(B58)}


def encode(data):
    n = int.from_bytes(data, "big")
    out = []
    while n:
        n, r = divmod(n, 58)
        out.append(B58[r])
    return "1" * (len(data) - len(data.lstrip(b"\0"))) + "".join(reversed(out))


def decode(text):
    n = 0
    for c in text:
        n = n * 58 + INDEX[c]
    body = n.to_bytes((n.bit_length() + 7) // 8, "big")
    return b"\0" * (len(text) - len(text.lstrip("1"))) + body


def timed_driver(lines):
    best = None
    for _ in range(3):
        start = time.perf_counter()
        subprocess.run([driver], input="\n".join(lines) + "\n", capture_output=True, text=True, check=True)
        elapsed = time.perf_counter() - start
        best = elapsed if best is None else min(best, elapsed)
    return best


def timed(fn, arg):
    start = time.perf_counter()
    fn(arg)
    return time.perf_counter() - start


rng = random.Random(58)
startup = timed_driver([])
previous = None
print(f"{'bytes':>7} {'kiv enc':>9} {'py enc':>9} {'ratio':>6} {'kiv dec':>9} {'py dec':>9} {'ratio':>6} {'growth':>7} {'kiv b64':>9}")
for size in (1024, 4096, 16384, 65536):
    data = bytes(rng.randrange(256) for _ in range(size))
    text = encode(data)
    kiv_enc = max(timed_driver([f"enbase 58 {data.hex()}"]) - startup, 1e-6)
    kiv_dec = max(timed_driver([f"debase 58 {text.encode().hex()}"]) - startup, 1e-6)
    kiv_b64 = max(timed_driver([f"enbase 64 {data.hex()}"]) - startup, 1e-6)
    py_enc = timed(encode, data)
    py_dec = timed(decode, text)
    growth = f"{kiv_enc / previous:7.1f}" if previous else "      -"
    previous = kiv_enc
    print(f"{size:7d} {kiv_enc:9.4f} {py_enc:9.4f} {kiv_enc / py_enc:6.2f} {kiv_dec:9.4f} {py_dec:9.4f} "
          f"{kiv_dec / py_dec:6.2f} {growth} {kiv_b64:9.4f}")
