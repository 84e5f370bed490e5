#!/usr/bin/env python3
"""union, intersect, unique, difference and exclude on random blocks and strings against a model that keeps
first appearances in order: set1's records first, then set2's for union and difference.

Blocks hold words, integers and strings in several letter cases; strings hold ASCII and Latin-1 letters.
Without /case letters compare by their upper case; with /skip only the first value of each record counts
and a kept record is copied whole. set1 sometimes starts past its head or is a hash!.

Run as: test_set_natives.py BUILD_DIR
"""
import random
import subprocess
import sys
import tempfile

BUILD = sys.argv[1] if len(sys.argv) > 1 else "build"
CASES = 3000
OPS = ["union", "intersect", "unique", "difference", "exclude"]
WORDS = ["a", "A", "b", "B", "ab", "aB", "Ab", "cd"]
TEXTS = ["x", "X", "y", "xy", "Xy"]
# Letters whose upper case is one other letter (µ and ß have none in this sense: they fold to themselves).
LATIN = [chr(c) for c in range(0xC0, 0x100) if chr(c) not in "×÷ß"]
LETTERS = list("abcABC") + LATIN[:6] + [c.lower() for c in LATIN[:6]] + ["ÿ", "Ÿ"]


def fold(c):
    up = c.upper()
    return up if len(up) == 1 else c


def block_key(value, case):
    kind, v = value
    return (kind, v) if case or kind == "i" else (kind, v.upper())


def mold_value(value):
    kind, v = value
    return '"' + v + '"' if kind == "s" else str(v)


def model(op, a, b, key, size):
    result, seen = [], set()

    def walk(source, other):
        keys = {key(other[i]) for i in range(0, len(other), size)} if op in ("intersect", "exclude", "difference") else set()
        for i in range(0, len(source), size):
            k = key(source[i])
            if op == "intersect" and k not in keys:
                continue
            if op in ("exclude", "difference") and k in keys:
                continue
            if k in seen:
                continue
            seen.add(k)
            result.extend(source[i:i + size])

    walk(a, b)
    if op in ("union", "difference"):
        walk(b, a)
    return result


def random_block(rng):
    values = []
    for _ in range(rng.randint(0, 10)):
        r = rng.random()
        values.append(("w", rng.choice(WORDS)) if r < 0.5 else ("i", rng.randint(0, 5)) if r < 0.75 else ("s", rng.choice(TEXTS)))
    return values


def random_text(rng):
    return "".join(rng.choice(LETTERS) for _ in range(rng.randint(0, 12)))


def case_of(rng):
    op = rng.choice(OPS)
    case = rng.random() < 0.4
    size = rng.choice([1, 1, 2, 3])
    head = rng.choice([0, 0, 0, 1, 2])
    path = op + ("/case" if case else "") + ("/skip" if size > 1 else "")
    tail = f" {size}" if size > 1 else ""
    if rng.random() < 0.5:
        a, b = random_block(rng), random_block(rng)
        kind = "make hash! " if rng.random() < 0.2 else ""
        first = f"skip {kind}[{' '.join(mold_value(v) for v in a)}] {head}"
        second = "" if op == "unique" else f" [{' '.join(mold_value(v) for v in b)}]"
        got = model(op, a[head:], [] if op == "unique" else b, lambda v: block_key(v, case), size)
        want = ("make hash! " if kind else "") + "[" + " ".join(mold_value(v) for v in got) + "]"
        return f"print mold {path} {first}{second}{tail}", want
    a, b = random_text(rng), random_text(rng)
    second = "" if op == "unique" else f' "{b}"'
    got = model(op, a[head:], "" if op == "unique" else b, (lambda c: c) if case else fold, size)
    return f'print {path} skip "{a}" {head}{second}{tail}', "".join(got)


def main():
    rng = random.Random(24119)
    table = [case_of(rng) for _ in range(CASES)]
    with tempfile.NamedTemporaryFile("w", suffix=".kiv", delete=False, encoding="utf-8") as f:
        f.write("Kiv [] " + "\n".join(line for line, _ in table) + "\n")
        script = f.name
    proc = subprocess.run([f"{BUILD}/kiv", "--cli", script], capture_output=True, timeout=300)
    got = proc.stdout.decode("utf-8", "replace").split("\n")
    failures = 0
    if proc.returncode != 0 or proc.stderr:
        print(proc.stderr.decode("utf-8", "replace")[:2000])
        failures += 1
    for i, (line, want) in enumerate(table):
        have = got[i] if i < len(got) else "<missing>"
        if have != want:
            failures += 1
            if failures <= 20:
                print(f"{line}\n  kiv   {have}\n  model {want}")
    print(f"{len(table)} cases, {failures} failures")
    sys.exit(1 if failures else 0)


main()
