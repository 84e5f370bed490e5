#!/usr/bin/env python3
"""Float text and integer arithmetic against Python: repr, '%.Ne' and '%.Ng' formatting, float()
parsing and exact integer arithmetic serve as the independent implementations.

Run as: test_float_text.py BUILD_DIR
"""
import math
import os
import random
import struct
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor
from decimal import Decimal, getcontext
from fractions import Fraction

BUILD = sys.argv[1] if len(sys.argv) > 1 else "build"
DRIVER = f"{BUILD}/tests/kiv_float"
RANDOM_VALUES = 1_000_000
EXACT_LIMIT_CASES = int(os.environ.get("KIV_FLOAT_LIMIT_CASES", "4000"))
FAILURES = []
CHECKS = [0, 0]  # passed, failed


def bits(x):
    return struct.pack(">d", x).hex()


def from_bits(h):
    return struct.unpack(">d", bytes.fromhex(h))[0]


def run(args, lines):
    data = ("\n".join(lines) + "\n").encode()
    out = subprocess.run([DRIVER] + [str(a) for a in args], input=data, stdout=subprocess.PIPE, check=True).stdout
    result = out.decode().split("\n")
    assert result[-1] == "", "driver output must end with a line feed"
    result.pop()
    assert len(result) == len(lines), f"{args}: {len(result)} answers for {len(lines)} requests"
    return result


def check(name, inputs, got, expected):
    bad = [(i, g, e) for i, g, e in zip(inputs, got, expected) if g != e]
    CHECKS[0] += len(inputs) - len(bad)
    CHECKS[1] += len(bad)
    for i, g, e in bad[:10]:
        FAILURES.append(f"{name}: input {i!r}: got {g!r}, expected {e!r}")
    if bad:
        FAILURES.append(f"{name}: {len(bad)} of {len(inputs)} differ")


# ---------------------------------------------------------------- values

def edge_values():
    values = [5e-324, 1e-323, 2.2250738585072009e-308, 2.2250738585072014e-308, 2.2250738585072011e-308,
              1.7976931348623157e308, 0.1, 0.2, 0.3, 0.1 + 0.2, 1 / 3, 2 / 3, 9007199254740993.0,
              9007199254740992.0, 1e15, 1e16, 1e17, 1e21, 1e22, 1e23, 9.999999999999999e22,
              123456789012345678.0, 0.0001, 1e-5, 1e-7, 1e-8, 5e-5, 0.5, 2.5, 1.5, 100.0]
    values += [float(f"1e{k}") for k in range(-323, 309)]
    values += [math.ldexp(1.0, k) for k in range(-1074, 1024)]
    values += [math.ldexp(1.0, k) * (2 - 2 ** -52) for k in range(-1022, 1023)]
    values += [float(n) for n in range(0, 2000)] + [float(10 ** k - 1) for k in range(1, 22)]
    rng = random.Random(7)
    values += [from_bits("%016x" % rng.getrandbits(52)) for _ in range(2000)]  # subnormals
    values += [math.nextafter(v, math.inf) for v in values[:200]]
    values += [math.nextafter(v, 0.0) for v in values[:200] if v]
    return [v for v in values if v != 0.0 and math.isfinite(v)]


def random_values(count, seed):
    rng = random.Random(seed)
    values = []
    while len(values) < count:
        kind = len(values) % 4
        if kind == 0 or kind == 1:
            v = from_bits("%016x" % rng.getrandbits(64))
        elif kind == 2:
            v = rng.random() * 10 ** rng.randint(-20, 20)
        else:
            v = round(rng.uniform(-1e6, 1e6), rng.randint(0, 8))
        if math.isfinite(v) and v != 0.0:
            values.append(v)
    return values


# ---------------------------------------------------------------- the layout rules

def shortest(x):
    """Digits and decimal point position of Python's shortest repr."""
    mantissa, _, exponent = repr(abs(x)).partition("e")
    whole, _, fraction = mantissa.partition(".")
    digits = whole + fraction
    significant = digits.lstrip("0")
    k = len(whole) + int(exponent or 0) - (len(digits) - len(significant))
    return significant.rstrip("0"), k


def layout(negative, digits, k, point):
    n = len(digits)
    if k >= 18 or k < -6:
        text = digits[0] + ("." + digits[1:] if n > 1 else (".0" if point else "")) + "e" + str(k - 1)
    elif k < 1:
        text = "0." + "0" * -k + digits
    else:
        text = digits[:k] + "0" * (k - n)
        if n > k:
            text += "." + digits[k:]
        elif point:
            text += ".0"
    return ("-" if negative else "") + text


def expected_mold(x):
    if x == 0:
        return "-0.0" if math.copysign(1, x) < 0 else "0.0"
    digits, k = shortest(x)
    return layout(x < 0, digits, k, True)


def n_digits(x, n):
    mantissa, exponent = ("%.*e" % (n - 1, abs(x))).split("e")
    digits = mantissa.replace(".", "").rstrip("0") or "0"
    return digits, int(exponent) + 1


def printf_g(x, precision):
    text = "%.*g" % (precision, x)
    if "e" in text:
        mantissa, exponent = text.split("e")
        sign = "-" if exponent[0] == "-" else ""
        text = mantissa + "e" + sign + str(int(exponent[1:]))
    return text


def expected_form(x, kind, pretty):
    """The float! text form rules, over Python's %g."""
    if math.isnan(x):
        return "1.#NaN"
    if math.isinf(x):
        return "-1.#INF" if x < 0 else "1.#INF"
    if pretty and abs(x) < 2.220446049250313e-16:
        return {2: "0%", 3: "0%", 5: "0"}.get(kind, "0.0")
    precision = {0: 7, 1: 16, 2: 7, 3: 13, 5: 7}[kind]
    raw = "%.*g" % (precision, x)
    if pretty:
        mantissa = raw.split("e")[0]
        long_text = (len(raw) > 16 and raw[0] != "0") or (raw[0] == "0" and len(raw) > 17) or \
                    ("e" in raw and len(mantissa) > 16)
        if long_text and mantissa[-2:] in ("01", "99"):
            precision = 5 if kind in (0, 5) else 14
    text = printf_g(x, precision)
    if kind in (2, 3):
        return text + "%"
    if kind in (0, 1) and "." not in text:
        mantissa, _, exponent = text.partition("e")
        text = mantissa + ".0" + ("e" + exponent if exponent else "")
    return text


# ---------------------------------------------------------------- checks

def check_mold_and_read_back(values):
    hexes = [bits(v) for v in values]
    with ThreadPoolExecutor(1) as pool:  # the driver runs while Python works out the answers
        pending = pool.submit(run, ["mold"], hexes)
        expected = [expected_mold(v) for v in values]
        molded = pending.result()
    check("mold", values, molded, expected)
    read = run(["read", 0], molded)
    check("read molded text", molded, read, [h + " 0" for h in hexes])
    reprs = [repr(v) for v in values[:200000]]
    check("read repr text", reprs, run(["read", 0], reprs), [h + " 0" for h in hexes[:200000]])


def exact_ties():
    """Values whose exact decimal expansion ends in a 5 one place past n digits: they round half to even."""
    ties = [0.125, 0.375, 2.5, 3.5, 0.5, 1.5, 12.5, 13.5, 1.25, 1.35, 0.0625, 1e23, 5e-324, 8.5, 9.5, 99.5]
    ties += [k / 2 ** e for e in range(1, 12) for k in range(1, 400, 2)]
    ties += [float(2 ** 60 + 2 ** 8 * k) for k in range(0, 64)]
    return ties + [-t for t in ties]


def power_neighbours():
    """The doubles either side of each power of ten and of each value just below one (9.99..): where the
    leading digit moves and where rounding carries into a new one."""
    near = []
    for k in range(-40, 41):
        for v in (float(f"1e{k}"), float("9" * 17 + f"e{k - 17}"), float("95" + f"e{k - 2}")):
            near += [v, math.nextafter(v, math.inf), math.nextafter(v, 0.0)]
    return near


def check_n_digits(values):
    for n in (1, 2, 3, 4, 5, 6, 7, 13, 14, 15, 16, 17, 22, 40):
        subset = exact_ties() + power_neighbours() + edge_values() + values[: 40000]
        got = run(["digits", n], [bits(v) for v in subset])
        expected = []
        for v in subset:
            digits, k = n_digits(v, n)
            expected.append(f"{digits} {k} {1 if v < 0 else 0}")
        check(f"digits {n}", subset, got, expected)


def check_forms(values):
    specials = [0.0, -0.0, math.inf, -math.inf, math.nan, 1e-17, -1e-17, 2e-16, 0.1 + 0.2, 1e20, 1e-5, 1e15,
                0.30000000000000099, 1.0000000000000099, 123456.78901234501, 1.2345678901234501e20]
    subset = specials + values[:30000]
    for kind in (0, 1, 2, 3, 5):
        for pretty in (0, 1):
            got = run(["form", kind, pretty], [bits(v) for v in subset])
            check(f"form kind {kind} pretty {pretty}", subset, got, [expected_form(v, kind, pretty) for v in subset])


def halfway_texts(values, rng):
    """Exact decimal midpoints between neighbours and texts one unit in the last digit either side."""
    getcontext().prec = 1200
    texts = []
    for v in values:
        v = abs(v)
        up = math.nextafter(v, math.inf)
        if math.isinf(up):
            continue
        mid = (Decimal(v) + Decimal(up)) / 2
        sign, digits, exponent = mid.as_tuple()
        text = "".join(map(str, digits))
        texts.append(f"{text}e{exponent}")
        if rng.random() < 0.5:
            bumped = str(int(text) + rng.choice((-1, 1)))
            texts.append(f"{bumped}e{exponent}")
    return texts


def random_texts(rng, count):
    texts = []
    for _ in range(count):
        length = rng.choice((1, 3, 10, 15, 16, 17, 19, 20, 25, 40, 100, 330, 790, 810, 1200))
        digits = str(rng.randrange(10 ** length)).zfill(length)
        point = rng.randint(0, length)
        text = digits[:point] + "." + digits[point:] if rng.random() < 0.7 else digits
        if rng.random() < 0.8:
            text += rng.choice("eE") + rng.choice(("", "+", "-")) + str(rng.randint(0, 340))
        texts.append(rng.choice(("", "-", "+")) + text)
    return texts


def check_reading(values):
    rng = random.Random(11)
    texts = halfway_texts(values[:20000] + edge_values()[:3000], rng) + random_texts(rng, 30000)
    texts += ["1e400", "-1e400", "1e-400", "-1e-400", "2.4703282292062327e-324", "2.4703282292062328e-324",
              "1.7976931348623158e308", "1.7976931348623157e308", "0." + "0" * 400 + "1e400", "0", "-0",
              "1" + "0" * 400 + "e-400", "4.9406564584124654e-324", "179769313486231580793728971405301e276"]
    got = run(["read", 0], texts)
    check("read decimal text", texts, got, [bits(float(t)) + " 0" for t in texts])
    shifted = [t for t in texts if len(t) < 60][:5000] + ["1.5", "12.5e-1"]
    got = run(["read", -2], shifted)
    check("read with shift -2", shifted, got, [bits(float(Decimal(t).scaleb(-2))) + " 0" for t in shifted])


def short_decimal_texts(rng, count):
    """Plain decimals of up to 17 digits, as data files hold them: signs, leading zeros, points anywhere."""
    texts = []
    for _ in range(count):
        length = rng.randint(1, 17)
        digits = str(rng.randrange(10 ** length)).zfill(length)
        point = rng.randint(-1, length)
        text = digits if point < 0 else digits[:point] + "." + digits[point:]
        texts.append(rng.choice(("", "", "-", "+")) + text)
    return texts


def check_short_decimals():
    texts = short_decimal_texts(random.Random(13), 60000)
    expected = [bits(float(t)) for t in texts]
    check("read short decimal", texts, run(["read", 0], texts), [h + " 0" for h in expected])
    for width in (1, 2, 4):
        got = run(["scan-float", width], texts)
        check(f"scan-float short decimal width {width}", texts, got, [h + " 0" for h in expected])


def exact_limit_texts(rng, count):
    """Decimals whose digits lie around 2^53 or run to 18..21 digits: the edges where an exact integer over an
    exact power of ten stops being a correct reading."""
    centres = [2 ** 53, 10 ** 15, 10 ** 16, 10 ** 18, 10 ** 19, 2 ** 64]
    texts = []
    for _ in range(count):
        if rng.random() < 0.5:
            digits = str(max(0, rng.choice(centres) + rng.randint(-3000, 3000)))
        else:
            digits = str(rng.randrange(10 ** rng.randint(17, 21))).zfill(rng.randint(1, 21))
        point = rng.randint(-1, len(digits) - 1)
        text = digits if point <= 0 else digits[:point] + "." + digits[point:]
        texts.append(rng.choice(("", "-", "+")) + text)
    return texts


def check_exact_limits():
    texts = exact_limit_texts(random.Random(17), EXACT_LIMIT_CASES)
    expected = [bits(float(t)) + " 0" for t in texts]
    check("read around exact limits", texts, run(["read", 0], texts), expected)
    for width in (1, 2, 4):
        check(f"scan-float around exact limits width {width}", texts, run(["scan-float", width], texts), expected)


def python_integer_op(op, a, b):
    if op in (0, 1, 2):
        exact = (a + b, a - b, a * b)[op]
        return f"int {exact}" if -2 ** 31 <= exact < 2 ** 31 else "float " + bits(float(exact))
    if op in (3, 4):
        if b == 0:
            return "error zero-divide"
        if a == -2 ** 31 and b == -1:
            return "error overflow"
        quotient = Fraction(a, b)
        truncated = int(quotient)
        if op == 4:
            return f"int {a - b * truncated}"
        return f"int {truncated}" if quotient.denominator == 1 else "float " + bits(a / b)
    if op in (5, 6, 7):
        return f"int {(a | b, a & b, a ^ b)[op - 5]}"
    return "error bad-operation"


def python_power(a, b):
    if b >= 0:
        result, square, overflow = 1, a, False
        while b and not overflow:
            if b & 1:
                result *= square
                overflow = not -2 ** 31 <= result < 2 ** 31
            b >>= 1
            if b and not overflow:
                square *= square
                overflow = square >= 2 ** 31
        if not overflow:
            return f"int {result}"
    return None


def c_pow(a, b):
    """C's pow for the integer cases where Python's math.pow raises instead."""
    try:
        return math.pow(a, b)
    except (ValueError, OverflowError):
        return -math.inf if a < 0 and b % 2 == 1 else math.inf


def check_integer_math():
    rng = random.Random(5)
    edges = [0, 1, -1, 2, -2, 3, -3, 7, -7, 10, 46340, 46341, -46341, 65535, 65536, -65536,
             2 ** 31 - 1, 2 ** 31 - 2, -2 ** 31, -2 ** 31 + 1, 1 << 30, -(1 << 30)]
    edges += [rng.randint(-2 ** 31, 2 ** 31 - 1) for _ in range(20)]
    requests, expected = [], []
    for op in range(9):
        for a in edges:
            for b in edges:
                requests.append(f"{op} {a} {b}")
                expected.append(python_integer_op(op, a, b))
    check("integer math", requests, run(["int-math"], requests), expected)

    requests, expected = [], []
    for a in (0, 1, -1, 2, -2, 3, -3, 10, -10, 46340, 46341, 65536, 2 ** 31 - 1, -2 ** 31):
        for b in list(range(-3, 41)) + [62, 63, 2 ** 31 - 1]:
            requests.append(f"{a} {b}")
            answer = python_power(a, b)
            if answer is None:
                answer = "float " + bits(c_pow(a, b))
            expected.append(answer)
    check("integer power", requests, run(["int-power"], requests), expected)


def main():
    values = edge_values()
    values = [s * v for v in values for s in (1, -1)] + random_values(RANDOM_VALUES, 3)
    check_mold_and_read_back(values)
    randoms = values[-RANDOM_VALUES:]
    check_n_digits(randoms)
    check_forms(randoms)
    check_reading(randoms)
    check_short_decimals()
    check_exact_limits()
    check_integer_math()
    for line in FAILURES:
        print(line)
    print(f"{CHECKS[0]} passed, {CHECKS[1]} failed")
    return 1 if FAILURES else 0


if __name__ == "__main__":
    sys.exit(main())
