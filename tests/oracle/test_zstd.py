#!/usr/bin/env python3
"""Kiv's Zstandard coder against the zstd tool: our frames decode with `zstd -d` at every level,
and frames made by `zstd` (with and without checksums, concatenated, with a skippable frame)
decode with ours. Usage: test_zstd.py BUILD_DIR"""
import os
import random
import shutil
import struct
import subprocess
import sys


def run(cmd, data):
    p = subprocess.run(cmd, input=data, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    return p.returncode, p.stdout


def text(n, seed):
    r = random.Random(seed)
    words = ["".join(r.choice("bcdfghklmnprstvz") + r.choice("aeiou") for _ in range(r.randrange(1, 5)))
             for _ in range(3000)]
    out, size = [], 0
    while size < n:
        line = " ".join(words[int(len(words) * r.random() ** 3)] for _ in range(6 + r.randrange(12))) + ".\n"
        out.append(line)
        size += len(line)
    return "".join(out).encode()[:n]


def main():
    build = sys.argv[1]
    driver = os.path.join(build, "tests", "kiv_zstd")
    if not os.path.exists(driver):
        driver = os.path.join(build, "kiv_zstd")
    if shutil.which("zstd") is None:
        print("zstd tool missing (tools/setup.sh installs it)")
        return 1
    r = random.Random(2026)
    big_text = text(1 << 20, 1)
    corpus = {
        "empty": b"",
        "one byte": b"k",
        "zeros 1 MB": bytes(1 << 20),
        "random 1 MB": r.randbytes(1 << 20),
        "text 1 MB": big_text,
        "text 131071": big_text[:131071],
        "text 131072": big_text[:131072],
        "text 131073": big_text[:131073],
        "text 262145": big_text[:262145],
        "mixed": big_text[:50000] + r.randbytes(30000) + bytes(20000) + big_text[:50000],
    }
    failures = []

    def check_ours(level, name, data):
        status, frame = run([driver, "c", str(level)], data)
        if status != 0:
            failures.append(f"compress level {level} {name}: status {status}")
            return
        status, back = run(["zstd", "-q", "-d", "-c"], frame)
        if status != 0 or back != data:
            failures.append(f"zstd -d of our level {level} {name}: status {status}, {len(back)} of {len(data)} bytes")

    def check_theirs(label, frame, data):
        status, back = run([driver, "d"], frame)
        if status != 0 or back != data:
            failures.append(f"our decode of {label}: status {status}, {len(back)} of {len(data)} bytes")

    for level in range(1, 20):
        for name, data in corpus.items():
            # The slow levels get the smaller inputs, to keep the run short.
            if level >= 12 and len(data) > 300000 and not name.startswith("zeros"):
                data = data[:200000]
            check_ours(level, name, data)
            status, frame = run(["zstd", "-q", "-c", f"-{level}"], data)
            check_theirs(f"zstd -{level} {name}", frame, data)

    sample = corpus["mixed"]
    _, plain = run(["zstd", "-q", "-c", "--no-check", "-19"], sample)
    check_theirs("zstd --no-check", plain, sample)
    _, streamed = run(["zstd", "-q", "-c", "-3", "--no-content-size"], big_text)
    check_theirs("zstd without content size", streamed, big_text)
    frames, expected = b"", b""
    for level, name in ((1, "text 131073"), (9, "one byte"), (19, "mixed"), (3, "empty")):
        frames += run(["zstd", "-q", "-c", f"-{level}"], corpus[name])[1]
        expected += corpus[name]
    skippable = struct.pack("<II", 0x184D2A53, 5) + b"kiv!!"
    check_theirs("concatenated frames", frames, expected)
    check_theirs("skippable frame between frames", frames + skippable + frames, expected * 2)
    check_theirs("skippable frame alone", skippable, b"")

    # The measuring pass reports the content size without decoding.
    status, out = run([driver, "m"], frames + skippable)
    if status != 0 or int(out) != len(expected):
        failures.append(f"measured size {out!r}, expected {len(expected)}")

    for f in failures:
        print("FAIL", f)
    print(f"{len(failures)} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
