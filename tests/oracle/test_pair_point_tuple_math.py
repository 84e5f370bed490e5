#!/usr/bin/env python3
"""pair!, point2D!, point3D! and tuple! arithmetic on random operands against Python models.

- Points: float32 components and operands; every result is the double operation rounded once to float32
  (ctypes.c_float), an integer operand is first rounded to float32, a float operand too.
- Pairs: Python integers; a component result that is exact and within 32 bits keeps a pair, otherwise the
  whole operation is redone on float32 points; zero divisors and -2147483648 / -1 are errors.
- Tuples: each byte by the integer or float operation, clamped (integers) or saturated (floats) to 0-255,
  missing bytes counting as 0.

Kiv prints each result's components exactly (a point component as the molded float! it reads out as).

Run as: test_pair_point_tuple_math.py BUILD_DIR
"""
import ctypes
import math
import random
import subprocess
import sys
import tempfile

BUILD = sys.argv[1] if len(sys.argv) > 1 else "build"
KIV = f"{BUILD}/kiv"
CASES = 3000
ARITHMETIC = ["add", "subtract", "multiply", "divide", "remainder"]
BITWISE = ["and~", "or~", "xor~"]
INT_MIN, INT_MAX = -(1 << 31), (1 << 31) - 1


class Failure(Exception):
    """A Kiv error the model expects, by its id."""


def f32(v):
    return ctypes.c_float(v).value


def float_op(x, y, op):
    """float! arithmetic by operator: IEEE results, no exceptions."""
    if op == "add":
        return x + y
    if op == "subtract":
        return x - y
    if op == "multiply":
        return x * y
    if op == "divide":
        if y == 0:
            return math.nan if x == 0 or math.isnan(x) else math.copysign(math.inf, x) * math.copysign(1, y)
        return x / y
    if math.isnan(y) or y == 0:
        return math.nan
    if math.isinf(y):
        return x if math.isfinite(x) else math.nan
    if math.isinf(x):
        return math.nan
    return math.fmod(x, y)


def int_op(a, b, op):
    """32-bit integer arithmetic: the exact result, or None when it is not an exact integer."""
    if op in ("divide", "remainder"):
        if b == 0:
            raise Failure("zero-divide")
        if a == INT_MIN and b == -1:
            raise Failure("overflow")
        q = abs(a) // abs(b) * (1 if (a < 0) == (b < 0) else -1)
        if op == "remainder":
            return a - q * b
        return q if q * b == a else None
    r = {"add": a + b, "subtract": a - b, "multiply": a * b,
         "and~": a & b, "or~": a | b, "xor~": a ^ b}[op]
    return r if INT_MIN <= r <= INT_MAX else None


def kiv_float(v):
    if math.isnan(v):
        return "1.#NaN"
    if math.isinf(v):
        return "1.#INF" if v > 0 else "-1.#INF"
    return repr(v)


def parse_float(text):
    return {"1.#NaN": math.nan, "1.#INF": math.inf, "-1.#INF": -math.inf}.get(text) or float(text)


def same_float(a, b):
    return (math.isnan(a) and math.isnan(b)) or (a == b and math.copysign(1, a) == math.copysign(1, b))


# --- points -------------------------------------------------------------------------------------------

def random_f32(rng):
    kind = rng.randrange(5)
    if kind == 0:
        return f32(rng.uniform(-10, 10))
    if kind == 1:
        return float(rng.randrange(-1000, 1000))
    if kind == 2:
        return f32(math.ldexp(rng.uniform(-1, 1), rng.randrange(-140, 128)))
    if kind == 3:
        return rng.choice([0.0, -0.0, 1.0, 0.5, 3.4028234663852886e38, 1.401298464324817e-45])
    return f32(rng.uniform(-1e6, 1e6))


def point_case(rng):
    dims = rng.choice([2, 3])
    left = [random_f32(rng) for _ in range(dims)]
    op = rng.choice(ARITHMETIC)
    kind = rng.randrange(4)
    if kind == 0:
        right = [random_f32(rng) for _ in range(dims)]
        text, operands = "(" + ", ".join(kiv_float(c) for c in right) + ")", right
    elif kind == 1:
        n = rng.choice([0, 1, -3, 7, 16777217, INT_MAX, INT_MIN, rng.randrange(INT_MIN, INT_MAX)])
        text, operands = str(n), [f32(n)] * dims
    else:
        f = rng.choice([0.0, 0.1, -2.5, 1e300, 3.0, rng.uniform(-100, 100)])
        text, operands = kiv_float(f), [f32(f)] * dims
    code = f"{op} ({', '.join(kiv_float(c) for c in left)}) {text}"
    want = "point " + " ".join(kiv_float(f32(float_op(a, b, op))) for a, b in zip(left, operands))
    return code, want


# --- pairs --------------------------------------------------------------------------------------------

def random_int(rng):
    kind = rng.randrange(4)
    if kind == 0:
        return rng.randrange(-10, 11)
    if kind == 1:
        return rng.randrange(-70000, 70000)
    if kind == 2:
        return rng.randrange(INT_MIN, INT_MAX + 1)
    return rng.choice([0, 1, -1, 2, INT_MIN, INT_MAX, 65536, -65536])


def pair_as_point(x, y, bx, by, op, reversed_):
    a, b = (bx, by), (x, y)
    if not reversed_:
        a, b = b, a
    return "point " + " ".join(kiv_float(f32(float_op(f32(p), f32(q), op))) for p, q in zip(a, b))


def pair_expected(x, y, bx, by, op, reversed_=False):
    try:
        results = []
        for p, q in ((x, bx), (y, by)):
            r = int_op(q, p, op) if reversed_ else int_op(p, q, op)
            if r is None:
                return pair_as_point(x, y, bx, by, op, reversed_)
            results.append(r)
        return f"pair {results[0]} {results[1]}"
    except Failure as e:
        return f"error {e}"


def pair_case(rng):
    x, y = random_int(rng), random_int(rng)
    op = rng.choice(ARITHMETIC + BITWISE)
    kind = rng.randrange(3)
    if kind == 0:
        bx, by = random_int(rng), random_int(rng)
        return f"{op} {x}x{y} {bx}x{by}", pair_expected(x, y, bx, by, op)
    n = random_int(rng)
    if kind == 1 or op == "divide":
        return f"{op} {x}x{y} {n}", pair_expected(x, y, n, n, op)
    # A number on the left: subtract is exact, the others run as the pair op the number.
    if op == "subtract":
        return f"{op} {n} {x}x{y}", pair_expected(x, y, n, n, op, reversed_=True)
    return f"{op} {n} {x}x{y}", pair_expected(x, y, n, n, op)


# --- tuples -------------------------------------------------------------------------------------------

def random_tuple(rng):
    return [rng.choice([0, 1, 2, 127, 128, 255, rng.randrange(256)]) for _ in range(rng.randrange(3, 13))]


def saturate(v):
    if math.isnan(v) or v <= 0:
        return 0
    return 255 if v >= 255 else int(v)


def tuple_expected(t, other, op):
    try:
        if isinstance(other, float):
            if op in BITWISE:
                return "error cannot-use"
            return "tuple " + ".".join(str(saturate(float_op(float(b), other, op))) for b in t)
        right = other if isinstance(other, list) else None
        n = max(len(t), len(right)) if right else len(t)
        out = []
        for i in range(n):
            l = t[i] if i < len(t) else 0
            r = (right[i] if i < len(right) else 0) if right else other
            if op == "divide" and r == 0 or op == "remainder" and r == 0:
                raise Failure("zero-divide")
            if op == "divide":
                v = abs(l) // abs(r) * (1 if (l < 0) == (r < 0) else -1)
            elif op == "remainder":
                v = l - (abs(l) // abs(r) * (1 if (l < 0) == (r < 0) else -1)) * r
            else:
                v = {"add": l + r, "subtract": l - r, "multiply": l * r,
                     "and~": l & r, "or~": l | r, "xor~": l ^ r}[op]
            out.append(min(max(v, 0), 255))
        return "tuple " + ".".join(map(str, out))
    except Failure as e:
        return f"error {e}"


def tuple_case(rng):
    t = random_tuple(rng)
    op = rng.choice(ARITHMETIC + BITWISE)
    kind = rng.randrange(4)
    text = ".".join(map(str, t))
    if kind == 0:
        u = random_tuple(rng)
        return f"{op} {text} {'.'.join(map(str, u))}", tuple_expected(t, u, op)
    if kind == 1:
        n = random_int(rng)
        if op in ("subtract", "divide") or rng.randrange(2):
            return f"{op} {text} {n}", tuple_expected(t, n, op)
        return f"{op} {n} {text}", tuple_expected(t, n, op)
    f = rng.choice([0.0, 0.5, -0.5, 2.5, 1e10, -1e10, math.inf, math.nan, rng.uniform(-300, 300)])
    if op in ("subtract", "divide") or rng.randrange(2):
        return f"{op} {text} {kiv_float(f)}", tuple_expected(t, f, op)
    # float! has no bitwise actions of its own
    return f"{op} {kiv_float(f)} {text}", "error expect-arg" if op in BITWISE else tuple_expected(t, f, op)


def matches(got, want):
    """Exact agreement, reading point components as floats so that NaN payloads and spellings agree."""
    g, w = got.split(), want.split()
    if g[:1] != ["point"] or w[:1] != ["point"] or len(g) != len(w):
        return got == want
    return all(same_float(parse_float(a), parse_float(b)) for a, b in zip(g[1:], w[1:]))


def main():
    rng = random.Random(20261214)
    cases = []
    for _ in range(CASES):
        cases += [point_case(rng), pair_case(rng), tuple_case(rng)]
    body = "\n".join(f"show [{code}]" for code, _ in cases)
    script = f"""Kiv []
show: func [code] [
\tset/any 'r try code
\tprint [case [
\t\terror! = type? :r [reduce ["error" r/id]]
\t\tpair! = type? :r [reduce ["pair" r/x r/y]]
\t\tpoint2D! = type? :r [reduce ["point" mold r/x mold r/y]]
\t\tpoint3D! = type? :r [reduce ["point" mold r/x mold r/y mold r/z]]
\t\ttuple! = type? :r [reduce ["tuple" mold r]]
\t\ttrue [reduce ["other" mold type? :r]]
\t]]
]
{body}
"""
    with tempfile.NamedTemporaryFile("w", suffix=".kiv", encoding="utf-8") as f:
        f.write(script)
        f.flush()
        out = subprocess.run([KIV, "--cli", f.name], capture_output=True, check=False, timeout=300)
    lines = out.stdout.decode("utf-8", "replace").split("\n")
    failures = [(code, g, w) for (code, w), g in zip(cases, lines) if not matches(g, w)]
    if len(lines) != len(cases) + 1 or out.returncode != 0:
        failures.append(("output", f"{len(lines)} lines, status {out.returncode}", out.stderr.decode()[-500:]))
    for code, got, wanted in failures[:20]:
        print(f"{code}: got {got!r}, expected {wanted!r}")
    print(f"{len(cases) - len(failures)} of {len(cases)} pair, point and tuple cases agree")
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
