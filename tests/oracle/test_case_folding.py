#!/usr/bin/env python3
"""Kiv's case folding against Python's str.upper and str.lower.

Kiv maps a code point to the first code point of its full case mapping, for the characters of
Unicode 11.0; Python applies the full mappings of its own Unicode version. Where source and target
are both characters of Unicode 11.0 (by the Unicode data's DerivedAge.txt) the two must agree; every
other code point must stay unchanged in Kiv.

Usage: test_case_folding.py BUILD_DIR
"""
import os
import subprocess
import sys

AGE_FILE = "/usr/share/unicode/DerivedAge.txt"


def ages():
    age = {}
    with open(AGE_FILE, encoding="utf-8") as f:
        for line in f:
            line = line.split("#")[0].strip()
            if not line:
                continue
            span, version = [x.strip() for x in line.split(";")]
            first, _, last = span.partition("..")
            for cp in range(int(first, 16), int(last or first, 16) + 1):
                age[cp] = tuple(int(x) for x in version.split("."))
    return age


def main():
    build_dir = sys.argv[1]
    exe = os.path.join(build_dir, "tests", "kiv_case")
    if not os.path.exists(exe):
        exe = os.path.join(build_dir, "kiv_case")
    got = {}
    for line in subprocess.run([exe], capture_output=True, text=True, check=True).stdout.split("\n"):
        if line:
            cp, upper, lower = (int(x, 16) for x in line.split())
            got[cp] = (upper, lower)

    age = ages()
    known = lambda cp: age.get(cp, (99,)) <= (11, 0)
    want = {}
    for cp in range(0x110000):
        if 0xD800 <= cp <= 0xDFFF:
            continue
        c = chr(cp)
        upper, lower = ord(c.upper()[0]), ord(c.lower()[0])
        upper = upper if known(cp) and known(upper) else cp
        lower = lower if known(cp) and known(lower) else cp
        if (upper, lower) != (cp, cp):
            want[cp] = (upper, lower)

    failures = [f"{cp:04X}: got {got.get(cp, (cp, cp))} want {want.get(cp, (cp, cp))}"
                for cp in sorted(set(got) | set(want)) if got.get(cp, (cp, cp)) != want.get(cp, (cp, cp))]
    print(f"{len(want)} code points with a mapping, {len(failures)} mismatches")
    for f in failures[:40]:
        print(f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
