#!/usr/bin/env python3
"""char! arithmetic on random code points against Python's integers, chr and ord.

Each case is a code point, an operator and an integer or float operand; Kiv prints the molded result char
or the error, and Python computes both from the rules: 32-bit operator semantics with truncating division,
math/zero-divide for a zero divisor, math/overflow for a result outside 0 to 0x10FFFF, and mold's escapes
written from chr(). to char! of the operand is checked the same way.

Run as: test_char_math.py BUILD_DIR
"""
import math
import random
import subprocess
import sys
import tempfile

BUILD = sys.argv[1] if len(sys.argv) > 1 else "build"
KIV = f"{BUILD}/kiv"
CASES = 20000
MAX_CP = 0x10FFFF
OPERATORS = ["add", "subtract", "multiply", "divide", "remainder", "and~", "or~", "xor~"]
ESCAPES = {0x09: "-", 0x0A: "/", 0x22: '"', 0x5E: "^", 0x7F: "~"}


def mold(cp):
    if cp == 0x1E or 0x80 <= cp <= 0x9F:
        inner = "^(%X)" % cp
    elif cp in ESCAPES:
        inner = "^" + ESCAPES[cp]
    elif cp < 0x20:
        inner = "^" + chr(0x40 + cp)
    else:
        inner = chr(cp)
    return '#"' + inner + '"'


def int32(v):
    return -(1 << 31) <= v < (1 << 31)


def float_in_int32(v):
    # The checked conversion looks at the value before truncation: 2147483647.5 is out of range.
    return -2147483648.0 <= v <= 2147483647.0


def expected(cp, op, operand):
    if isinstance(operand, float):
        if not float_in_int32(operand):
            return "math overflow"
        operand = math.trunc(operand)
    if op in ("divide", "remainder"):
        if operand == 0:
            return "math zero-divide"
        quotient = abs(cp) // abs(operand) * (1 if (cp < 0) == (operand < 0) else -1)
        result = quotient if op == "divide" else cp - quotient * operand
    else:
        result = {"add": cp + operand, "subtract": cp - operand, "multiply": cp * operand,
                  "and~": cp & operand, "or~": cp | operand, "xor~": cp ^ operand}[op]
    if not int32(result) or not 0 <= result <= MAX_CP:
        return "math overflow"
    return mold(result)


def expected_to_char(operand):
    if isinstance(operand, float):
        if not float_in_int32(operand):
            return "script out-of-range"
        operand = math.trunc(operand)
    return mold(operand) if 0 <= operand <= MAX_CP else "script out-of-range"


def kiv_number(v):
    if isinstance(v, int):
        return str(v)
    return repr(v) if math.isfinite(v) else ("1.#NaN" if math.isnan(v) else ("1.#INF" if v > 0 else "-1.#INF"))


def random_code_point(rng):
    kind = rng.randrange(4)
    if kind == 0:
        return rng.randrange(0x100)
    if kind == 1:
        return rng.choice([0, 1, 0x1E, 0x7F, 0x80, 0x9F, 0xD800, 0xDFFF, MAX_CP - 1, MAX_CP])
    return rng.randrange(MAX_CP + 1)


def random_operand(rng):
    kind = rng.randrange(6)
    if kind == 0:
        return rng.randrange(-3, 4)
    if kind == 1:
        return rng.randrange(-300, 300)
    if kind == 2:
        return rng.randrange(-(1 << 31), 1 << 31)
    if kind == 3:
        return rng.choice([-(1 << 31), (1 << 31) - 1, MAX_CP, MAX_CP + 1, 0x10000, -0x10000])
    if kind == 4:
        return rng.uniform(-300.0, 300.0)
    return rng.choice([1.9, -1.9, 0.5, -0.5, 2147483647.5, -2147483649.0, 1e300, math.inf, math.nan])


def main():
    rng = random.Random(20261214)
    cases = [(random_code_point(rng), rng.choice(OPERATORS), random_operand(rng)) for _ in range(CASES)]
    items = " ".join(f"{cp} {op} {kiv_number(n)}" for cp, op, n in cases)
    script = f"""Kiv []
show: func [code] [
\tr: try code
\tprint either error! = type? :r [form reduce [r/type r/id]] [mold :r]
]
foreach [cp op n] [{items}] [
\tshow [do reduce [op to char! cp n]]
\tshow [to char! n]
]
"""
    with tempfile.NamedTemporaryFile("w", suffix=".kiv", encoding="utf-8") as f:
        f.write(script)
        f.flush()
        out = subprocess.run([KIV, "--cli", f.name], capture_output=True, check=False, timeout=300)
    lines = out.stdout.decode("utf-8", "surrogatepass").split("\n")
    want = []
    for cp, op, n in cases:
        want += [expected(cp, op, n), expected_to_char(n)]
    failures = [(case, g, w) for case, g, w in zip([c for c in cases for _ in (0, 1)], lines, want) if g != w]
    if len(lines) != len(want) + 1 or out.returncode != 0:
        failures.append(("output", f"{len(lines)} lines, status {out.returncode}", out.stderr.decode()[-500:]))
    for case, got, wanted in failures[:20]:
        print(f"{case}: got {got!r}, expected {wanted!r}")
    print(f"{2 * CASES - len(failures)} of {2 * CASES} char cases agree")
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
