#!/usr/bin/env python3
"""Kiv's Zstandard coder against the zstd tool: compression and decompression speed, and
compressed size, at levels 1, 3 and 19. Prints Kiv/zstd ratios (time ratios above 1 mean Kiv is
slower; size ratios above 1 mean Kiv's output is larger).
Usage: zstd_bench.py BUILD_DIR [DATA_FILE]   (default data: 8 MB of generated text and 1 MB random)"""
import os
import random
import subprocess
import sys
import tempfile
import time


def generated(n):
    r = random.Random(20261214)
    words = ["".join(r.choice("bcdfghjklmnprstvwz") + r.choice("aeiou") for _ in range(1 + r.randrange(4)))
             for _ in range(6000)]
    lines, size = [], 0
    while size < n:
        s = " ".join(words[int(6000 * r.random() ** 3)] for _ in range(6 + r.randrange(14)))
        if r.random() < 0.1:
            s += " %d" % r.randrange(100000)
        lines.append(s.capitalize() + ".\n")
        size += len(lines[-1])
    return "".join(lines).encode()[:n] + r.randbytes(1 << 20)


def timed(cmd, src, dst, repeat):
    best = None
    for _ in range(repeat):
        with open(src, "rb") as i, open(dst, "wb") as o:
            t = time.perf_counter()
            subprocess.run(cmd, stdin=i, stdout=o, check=True)
            elapsed = time.perf_counter() - t
        best = elapsed if best is None else min(best, elapsed)
    return best


def main():
    build = sys.argv[1]
    driver = os.path.join(build, "tests", "kiv_zstd")
    with tempfile.TemporaryDirectory() as tmp:
        src = os.path.join(tmp, "in")
        if len(sys.argv) > 2:
            src = sys.argv[2]
        else:
            with open(src, "wb") as f:
                f.write(generated(8 << 20))
        size = os.path.getsize(src)
        print(f"input {size} bytes")
        print("level  compress-time  decompress-time  size   (Kiv / zstd)")
        for level in (1, 3, 19):
            repeat = 1 if level == 19 else 3
            ours, theirs = os.path.join(tmp, "ours.zst"), os.path.join(tmp, "theirs.zst")
            out = os.path.join(tmp, "out")
            c_ours = timed([driver, "c", str(level)], src, ours, repeat)
            c_theirs = timed(["zstd", "-q", "-c", "-T1", f"-{level}"], src, theirs, repeat)
            d_ours = timed([driver, "d"], theirs, out, 3)
            d_theirs = timed(["zstd", "-q", "-d", "-c"], theirs, out, 3)
            s_ours, s_theirs = os.path.getsize(ours), os.path.getsize(theirs)
            print(f"{level:5}  {c_ours / c_theirs:13.2f}  {d_ours / d_theirs:15.2f}  {s_ours / s_theirs:5.3f}"
                  f"   ({c_ours:.3f}s/{c_theirs:.3f}s, {d_ours:.3f}s/{d_theirs:.3f}s, {s_ours}/{s_theirs})")


if __name__ == "__main__":
    main()
