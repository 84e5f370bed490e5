#!/usr/bin/env python3
"""Compares Kiv's bitset! combinations and spec walking with Python sets, and map! operations with a model
built on Python lists and dicts, on random data (driver: tests/tools/kiv_sets.cpp).
Usage: test_sets.py BUILD_DIR"""

import os
import random
import subprocess
import sys

FAR = 1000000
SET_CODES = {5: "or", 6: "and", 7: "xor", 9: "union", 10: "intersect", 11: "exclude", 12: "difference"}


# ---- bitsets ----------------------------------------------------------------------------------------------

class Bits:
    """A bitset as Kiv defines it: members inside the array, and the flag's answer for every value beyond it
    (negative values included)."""

    def __init__(self, size, flag, members=()):
        self.size = size  # bytes
        self.flag = flag
        self.members = set(members)

    def has(self, v):
        if v < 0 or v >= self.size * 8:
            return self.flag
        return v in self.members

    def grow(self, v):
        need = v // 8 + 1
        if need > self.size:
            if self.flag:
                self.members |= set(range(self.size * 8, need * 8))
            self.size = need

    def change(self, low, high, on):
        """Sets or clears low..high, growing only where the flag does not already give the answer."""
        bits = self.size * 8
        if on == self.flag:
            if low >= bits:
                return
            high = min(high, bits - 1)
        else:
            self.grow(high)
        span = set(range(low, high + 1))
        self.members = self.members | span if on else self.members - span

    def describe(self, limit):
        digits = "".join("1" if self.has(v) else "0" for v in range(limit))
        return f"{self.size} {int(self.flag)} {digits} {int(self.has(FAR))} {int(self.has(-1))}"


def from_bytes(data, flag):
    members = {8 * k + b for k, byte in enumerate(data) for b in range(8) if byte & (0x80 >> b)}
    return Bits(len(data), flag, members)


def combine(code, a, b):
    ops = {5: lambda x, y: x or y, 9: lambda x, y: x or y, 6: lambda x, y: x and y, 10: lambda x, y: x and y,
           7: lambda x, y: x != y, 12: lambda x, y: x != y, 11: lambda x, y: x and not y}
    op = ops[code]
    shorter, longer = sorted((a.size, b.size))
    shorter_flag = a.flag if a.size < b.size else b.flag if b.size < a.size else False
    size = shorter if code == 6 and not shorter_flag else longer
    flag = op(a.flag, b.flag)
    members = {v for v in range(size * 8) if op(a.has(v), b.has(v))}
    return Bits(size, flag, members)


def random_bytes(rng):
    return bytes(rng.choice([0, 0xFF, rng.randrange(256)]) for _ in range(rng.randint(0, 6)))


def bitwise_cases(rng, count):
    cases = []
    for _ in range(count):
        code = rng.choice(list(SET_CODES))
        operands = []
        fields = []
        for _ in range(2):
            data, flag = random_bytes(rng), rng.random() < 0.5
            operands.append(from_bytes(data, flag))
            fields.append(("n:" if flag else "p:") + (data.hex().upper() or "-"))
        want = combine(code, *operands)
        cases.append((f"bitwise {code} {fields[0]} {fields[1]}", want.describe(want.size * 8 + 16)))
    return cases


class SpecError(Exception):
    pass


def value_of(item):
    kind, v = item
    if kind == "f":
        v = int(v) if v > -1 else -1  # truncated toward zero
    if v < 0:
        raise SpecError("out-of-range")
    return v


def walk(items, visit):
    """Visits the values and ranges of a spec in order: visit(low, high)."""
    for item in items:
        if item[0] == "block":
            walk(item[1], visit)
        elif item[0] == "range":
            low, high = item[1], item[2]
            if low < 0 or high < 0:
                raise SpecError("out-of-range" if low <= high else "past-end")
            if low > high:
                raise SpecError("past-end")
            visit(low, high)
        elif item[0] == "s":
            for cp in item[1]:
                visit(cp, cp)
        else:
            v = value_of(item)
            visit(v, v)


def highest(items):
    top = [0]
    walk(items, lambda low, high: top.__setitem__(0, max(top[0], high)))
    return top[0]


def token(item):
    kind = item[0]
    if kind == "block":
        return "[ " + " ".join(token(i) for i in item[1]) + " ]"
    if kind == "range":
        return f"{item[3]}{item[1]}-{item[2]}"
    if kind == "s":
        return "s" + ",".join(f"{cp:x}" for cp in item[1])
    if kind == "f":
        return f"f{item[1]!r}"
    return str(item[1])


def random_item(rng, depth, errors):
    r = rng.random()
    if r < 0.25:
        v = rng.randint(0, 120)
        return ("i", -rng.randint(1, 5) if errors and rng.random() < 0.05 else v)
    if r < 0.45:
        low = rng.randint(0, 100)
        high = low + rng.randint(0, 40)
        if errors and rng.random() < 0.05:
            low, high = high + 1, low
        chars = rng.random() < 0.5
        return ("range", low, high, "c" if chars else "")
    if r < 0.65:
        return ("s", [rng.choice([rng.randint(32, 126), rng.randint(128, 300), rng.randint(0x370, 0x3FF)])
                      for _ in range(rng.randint(0, 4))])
    if r < 0.75:
        return ("f", round(rng.uniform(0, 90), 2))
    if r < 0.85 and depth < 2:
        return ("block", [random_item(rng, depth + 1, errors) for _ in range(rng.randint(0, 3))])
    return ("i", rng.randint(0, 2000) if rng.random() < 0.1 else rng.randint(0, 60))


def make_cases(rng, count):
    cases = []
    for _ in range(count):
        errors = rng.random() < 0.3
        items = [random_item(rng, 0, errors) for _ in range(rng.randint(0, 5))]
        negated = rng.random() < 0.4
        ops = []
        for _ in range(rng.randint(0, 5)):
            kind = rng.choice("+-=")
            if kind == "=":
                ops.append(("=", rng.randint(0, 300), rng.random() < 0.5))
            else:
                ops.append((kind, random_item(rng, 2, errors and rng.random() < 0.3)))
        limit = 8 * (max(highest_or_zero(items), 300) // 8 + 4)
        line = f"make {limit} " + ("not " if negated else "") + " ".join(token(i) for i in items)
        if ops:
            line += " | " + " ".join(f"={o[1]}:{int(o[2])}" if o[0] == "=" else o[0] + token(o[1]) for o in ops)
        cases.append((line, expected_make(items, negated, ops, limit)))
    return cases


def highest_or_zero(items):
    try:
        return highest(items)
    except SpecError:
        return 0


def expected_make(items, negated, ops, limit):
    try:
        size = highest(items) // 8 + 1
        bits = Bits(size, negated, set(range(size * 8)) if negated else ())
        walk(items, lambda low, high: bits.change(low, high, not negated))
        for op in ops:
            if op[0] == "=":
                bits.change(op[1], op[1], op[2])
            else:
                walk([op[1]], lambda low, high, on=op[0] == "+": bits.change(low, high, on))
        return bits.describe(limit)
    except SpecError as e:
        return f"error {e}"


# ---- maps -------------------------------------------------------------------------------------------------

STRINGS = ["ab", "AB", "Ab", "x", "X", "key", "Key", "z"]
WORDS = ["k", "K", "q", "val"]


def fold(key):
    kind, text = key
    return (kind, text.lower() if kind in "sw" else text)


class MapModel:
    def __init__(self):
        self.entries = []  # [key, value, live]

    def lookup(self, key, strict):
        for e in self.entries:
            if (e[0] == key) if strict else (fold(e[0]) == fold(key)):
                return e
        return None

    def store(self, key, value, strict):
        e = self.lookup(key, strict)
        if e:
            e[1], e[2] = value, True
        else:
            self.entries.append([key, value, True])

    def dump(self):
        live = [e for e in self.entries if e[2]]
        return "|" + "".join(f" {describe(e[0])}={e[1]}" for e in live) + f" # {len(live)}"


def describe(key):
    return key[0] + str(key[1])


def random_key(rng):
    kind = rng.choice("siw")
    if kind == "s":
        return ("s", rng.choice(STRINGS))
    if kind == "i":
        return ("i", rng.randint(-2, 5))
    return ("w", rng.choice(WORDS))


def map_case(rng):
    model = MapModel()
    ops, answers = [], []
    for _ in range(rng.randint(1, 40)):
        r = rng.random()
        key = random_key(rng)
        value = rng.randint(0, 99)
        if r < 0.3:
            ops.append(f"put:{describe(key)}:{value}")
            model.store(key, value, False)
        elif r < 0.4:
            # A case-sensitive put never makes a second key that differs only in case: which of two such keys a
            # case-insensitive lookup meets first is the hash table's probe order, not a property of sets.
            variant = model.lookup(key, False)
            if variant and variant[0] != key:
                continue
            ops.append(f"putc:{describe(key)}:{value}")
            model.store(key, value, True)
        elif r < 0.55:
            ops.append(f"remove:{describe(key)}")
            e = model.lookup(key, True)
            if e:
                e[2] = False
        elif r < 0.7:
            ops.append(f"select:{describe(key)}")
            e = model.lookup(key, False)
            answers.append(str(e[1]) if e and e[2] else "none")
        elif r < 0.78:
            ops.append(f"selectc:{describe(key)}")
            e = model.lookup(key, True)
            answers.append(str(e[1]) if e and e[2] else "none")
        elif r < 0.86:
            ops.append(f"find:{describe(key)}")
            e = model.lookup(key, False)
            answers.append(describe(e[0]) if e and e[2] else "none")
        elif r < 0.95:
            pairs = []
            for _ in range(rng.randint(0, 3)):
                k, v = random_key(rng), rng.randint(0, 99)
                pairs.append(f"{describe(k)}:{v}")
                model.store(k, v, False)
            ops.append(":".join(["extend"] + pairs))
        else:
            ops.append("copy")
    expected = "".join(a + " " for a in answers) + model.dump()
    return "map " + " ".join(ops), expected


# ---- running ----------------------------------------------------------------------------------------------

def main():
    build = sys.argv[1]
    driver = os.path.join(build, "tests", "kiv_sets")
    if not os.path.exists(driver):
        driver = os.path.join(build, "kiv_sets")
    seed = int(os.environ.get("KIV_ORACLE_SEED", "20240909"))
    rng = random.Random(seed)
    cases = bitwise_cases(rng, 3000) + make_cases(rng, 2000) + [map_case(rng) for _ in range(800)]
    text = "".join(line + "\n" for line, _ in cases)
    proc = subprocess.run([driver], input=text.encode(), capture_output=True, timeout=500)
    if proc.returncode != 0:
        print(f"driver failed with status {proc.returncode}: {proc.stderr.decode(errors='replace')}")
        return 1
    got = proc.stdout.decode().split("\n")
    failures = 0
    for (line, want), answer in zip(cases, got):
        if answer != want:
            failures += 1
            if failures <= 10:
                print(f"command: {line}\n  want: {want}\n  got:  {answer}")
    if len(got) - 1 != len(cases):
        print(f"driver answered {len(got) - 1} lines for {len(cases)} commands")
        failures += 1
    print(f"{len(cases)} cases, {failures} failures (seed {seed})")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
