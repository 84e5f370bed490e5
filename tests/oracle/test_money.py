#!/usr/bin/env python3
"""money! arithmetic, rounding, conversions, comparison and text against Python's decimal (60 digits).

Random amounts over the whole range (17 integral and 5 fractional digits), with and without currencies, are
combined with money, integer, float and percent operands. The model follows the rules of the datatype:
- an operand that is not money converts exactly, a float through its 22 significant digits with the digits past
  the fifth decimal dropped (no float of magnitude below 0.00001 or from 1e17 up converts);
- +, - exact; * and / truncated to 5 decimals; a result past 17 integral digits, or a product or quotient that
  truncates to zero, is script type-limit; money / money is the quotient as a float!; a remainder has the
  dividend's sign; two different currencies are script wrong-denom;
- round takes value / scale to an integer in decimal's modes (half-ceiling as HALF_UP above zero and
  HALF_DOWN below) and multiplies back;
- to integer! truncates (type-limit outside 32 bits), to float! is the correctly rounded double;
- comparison with a float converts it strictly (more than 5 decimals is script bad-make-arg), except that a
  float too large or too small to convert is ordered by value and equals nothing;
- form, mold and mold/all with money-digits 0 to 6 and none (set by the script in system/options/money-digits).

Run as: test_money.py BUILD_DIR   (KIV_MONEY_CASES sets the number of cases per group; default 1500)
"""
import os
import random
import subprocess
import sys
import tempfile
from decimal import (Decimal, getcontext, ROUND_CEILING, ROUND_DOWN, ROUND_FLOOR, ROUND_HALF_DOWN,
                     ROUND_HALF_EVEN, ROUND_HALF_UP)

BUILD = sys.argv[1] if len(sys.argv) > 1 else "build"
KIV = f"{BUILD}/kiv"
CASES = int(os.environ.get("KIV_MONEY_CASES", "1500"))
SEED = 2117

getcontext().prec = 60
MAX = Decimal("99999999999999999.99999")
STEP = Decimal("0.00001")
CURRENCIES = ["", "", "USD", "EUR", "usd"]


class Fail(Exception):
    def __init__(self, kind):
        self.kind = kind


# --- values ---------------------------------------------------------------------------------------


def random_amount(rng):
    kind = rng.randrange(6)
    if kind == 0:
        digits = rng.randrange(1, 23)
        units = rng.randrange(10 ** (digits - 1), 10 ** digits)
    elif kind == 1:
        units = rng.randrange(0, 10 ** 7)
    elif kind == 2:
        units = rng.randrange(0, 10 ** 12) * 10 ** 5
    elif kind == 3:
        units = rng.choice([0, 1, 5, 50000, 99999, 10 ** 22 - 1, 5 * 10 ** 21, 10 ** 21, 12345])
    else:
        units = rng.randrange(0, 10 ** rng.randrange(1, 23))
    return Decimal(units).scaleb(-5) * rng.choice([1, -1])


def money_literal(amount, code):
    text = f"{abs(amount):.5f}"
    return f"{'-' if amount < 0 else ''}{code}${text}"


def money_text(amount, code, shown, separators):
    code = code.upper()
    sign = "-" if amount < 0 else ""
    whole, fraction = f"{abs(amount):.5f}".split(".")
    if separators:
        groups = []
        while len(whole) > 3:
            groups.insert(0, whole[-3:])
            whole = whole[:-3]
        whole = "'".join([whole] + groups)
    text = f"{sign}{code}${whole}"
    if shown >= 1:
        text += "." + fraction[:min(shown, 5)]
    return text


def random_float(rng):
    kind = rng.randrange(6)
    if kind == 0:
        return rng.choice([0.5, 0.25, 1.5, 2.0, 3.0, 0.125, 0.03125, 100.0, -0.75, 1e16, 12345.6875])
    if kind == 1:
        return rng.uniform(-1e6, 1e6)
    if kind == 2:
        return rng.choice([1, -1]) * 10 ** rng.uniform(-7, 18)
    if kind == 3:
        return rng.randrange(-10 ** 6, 10 ** 6) / rng.choice([1, 2, 4, 8, 32])
    if kind == 4:
        return rng.choice([1e17, -1e17, 9.9e16, 1e-5, 9.9e-6, -1e-6, 1e20, 0.0])
    return rng.uniform(-10, 10)


def float_literal(x):
    text = repr(x)
    return text if ("." in text or "e" in text) else text + ".0"


def float_money(x, strict):
    """The money a float converts to, or Fail."""
    if x != x or abs(x) == float("inf") or abs(x) >= 1e17 or 0 < abs(x) < 1e-5:
        raise Fail("script bad-make-arg")
    if x == 0:
        return Decimal(0)
    digits = Decimal(f"{x:.21e}")
    exponent = digits.normalize().as_tuple().exponent
    if strict and exponent < -5:
        raise Fail("script bad-make-arg")
    return digits.quantize(STEP, rounding=ROUND_DOWN)


def checked(amount):
    if abs(amount) > MAX:
        raise Fail("script type-limit")
    return amount + 0


# --- the model ------------------------------------------------------------------------------------


def operand(kind, value):
    if kind == "money":
        return value
    if kind == "integer":
        return Decimal(value)
    if kind == "float":
        return float_money(value, False)
    return float_money(value, False)  # percent: its fraction


def arithmetic(op, left, right):
    """left and right are (kind, value, code); the molded result or the error."""
    lk, lv, lc = left
    rk, rv, rc = right
    if op == "*" and lk == "money" and rk == "money":
        raise Fail("script invalid-type")
    if op in "/%" and lk != "money":
        raise Fail("script invalid-type")
    a, b = operand(lk, lv), operand(rk, rv)
    if lc and rc and lc.upper() != rc.upper():
        raise Fail("script wrong-denom")
    code = rc or lc
    if op == "+":
        r = checked(a + b)
    elif op == "-":
        r = checked(a - b)
    elif op == "*":
        if a == 0 or b == 0:
            r = Decimal(0)
        else:
            r = (a * b).quantize(STEP, rounding=ROUND_DOWN)
            if r == 0:
                raise Fail("script type-limit")
            r = checked(r)
    elif op == "/":
        if b == 0:
            raise Fail("math zero-divide")
        if a == 0:
            r = Decimal(0)
        else:
            r = (a / b).quantize(STEP, rounding=ROUND_DOWN)
            if r == 0:
                raise Fail("script type-limit")
            r = checked(r)
        if rk == "money":
            return repr(float(r))
    else:
        if b == 0:
            raise Fail("math zero-divide")
        r = a % b
    return money_text(r, code, 5, False)


MODES = {
    "": ROUND_HALF_UP, "/even": ROUND_HALF_EVEN, "/down": ROUND_DOWN, "/half-down": ROUND_HALF_DOWN,
    "/floor": ROUND_FLOOR, "/ceiling": ROUND_CEILING, "/half-ceiling": None,
}


def rounding(value, code, refinement, scale):
    if value == 0:
        return money_text(value, code, 5, False)
    kind, s = scale
    if kind == "none":
        step = Decimal(1)
    elif kind == "float":
        step = float_money(s, True)
    else:
        step = Decimal(s)
    step = abs(step)
    if step == 0:
        return money_text(value, code, 5, False)
    mode = MODES[refinement]
    if mode is None:
        mode = ROUND_HALF_UP if value > 0 else ROUND_HALF_DOWN
    q = (value / step).quantize(Decimal(1), rounding=mode)
    return money_text(checked(q * step), code, 5, False)


def to_integer(value):
    whole = int(value)
    if not -2 ** 31 <= whole < 2 ** 31:
        raise Fail("script type-limit")
    return str(whole)


def ordering(value, x):
    """-1, 0 or 1 for money value against float x, or Fail."""
    if x != x:
        raise Fail("script bad-make-arg")
    if abs(x) >= 1e17 or 0 < abs(x) < 1e-5:
        exact = Decimal(x)
        return -1 if value < exact else 1
    m = float_money(x, True)
    return (value > m) - (value < m)


# --- running --------------------------------------------------------------------------------------

PRELUDE = """Kiv []
out: func [code /local r] [
\tr: try code
\tprint either error! = type? :r [form reduce ["E" r/type r/id]] [either money! = type? :r [mold/all :r] [mold :r]]
]
"""


def run(program):
    with tempfile.NamedTemporaryFile("w", suffix=".kiv", encoding="utf-8", delete=False) as f:
        f.write(PRELUDE + program)
        name = f.name
    try:
        command = [KIV, "--cli", name]
        proc = subprocess.run(command, capture_output=True, timeout=500)
    finally:
        os.unlink(name)
    if proc.returncode != 0:
        print(proc.stderr.decode()[-2000:])
    return proc.stdout.decode().split("\n")[:-1]


def expect(fn):
    try:
        return fn()
    except Fail as f:
        return "E " + f.kind


def main():
    rng = random.Random(SEED)
    codes, wants, texts = [], [], []

    def case(code, want):
        codes.append(f"out [{code}]")
        wants.append(want)

    def money_value():
        a = random_amount(rng)
        c = rng.choice(CURRENCIES)
        return a, c, money_literal(a, c)

    for _ in range(CASES):
        a, ac, al = money_value()
        b, bc, bl = money_value()
        op = rng.choice("+-*/%")
        case(f"{al} {op} {bl}", expect(lambda: arithmetic(op, ("money", a, ac), ("money", b, bc))))
        n = rng.choice([0, 1, -1, 7, 100, -3, 2147483647, -2147483648, rng.randrange(-10 ** 9, 10 ** 9)])
        op = rng.choice("+-*/%")
        if rng.randrange(2):
            case(f"{al} {op} {n}", expect(lambda: arithmetic(op, ("money", a, ac), ("integer", n, ""))))
        else:
            case(f"{n} {op} {al}", expect(lambda: arithmetic(op, ("integer", n, ""), ("money", a, ac))))
        x = random_float(rng)
        op = rng.choice("+-*/%")
        if rng.randrange(2):
            case(f"{al} {op} {float_literal(x)}", expect(lambda: arithmetic(op, ("money", a, ac), ("float", x, ""))))
        else:
            case(f"{float_literal(x)} {op} {al}", expect(lambda: arithmetic(op, ("float", x, ""), ("money", a, ac))))
        p = Decimal(rng.randrange(-10 ** 6, 10 ** 6)).scaleb(-rng.randrange(0, 4))
        fraction = float(p.scaleb(-2))
        op = rng.choice("+-*/")
        case(f"{al} {op} {p}%", expect(lambda: arithmetic(op, ("money", a, ac), ("percent", fraction, ""))))

        refinement = rng.choice(list(MODES))
        kind = rng.choice(["none", "money", "integer", "float"])
        scale = {"none": None, "money": random_amount(rng).scaleb(-rng.randrange(0, 12)).quantize(STEP, ROUND_DOWN),
                 "integer": rng.choice([1, 2, 3, 5, 10, -4, 1000, 0]),
                 "float": rng.choice([0.5, 0.25, 0.125, 0.03125, 2.0, 3.0, 0.1, 1.5])}[kind]
        scale_literal = {"none": "", "money": money_literal(scale, "") if kind == "money" else "",
                         "integer": str(scale), "float": float_literal(scale) if kind == "float" else ""}[kind]
        to = "/to" if kind != "none" else ""
        case(f"round{refinement}{to} {al} {scale_literal}", expect(lambda: rounding(a, ac, refinement, (kind, scale))))

        case(f"to integer! {al}", expect(lambda: to_integer(a)))
        case(f"to float! {al}", repr(float(a)))
        case(f"{al} < {n}", "true" if a < n else "false")
        case(f"{al} = {n}", "true" if a == n else "false")
        case(f"{al} < {float_literal(x)}", expect(lambda: "true" if ordering(a, x) < 0 else "false"))
        case(f"{al} = {float_literal(x)}", expect(lambda: "true" if ordering(a, x) == 0 else "false"))
        texts.append((a, ac, al))

    got = run("\n".join(codes) + "\n")
    failures = []
    if len(got) != len(codes):
        failures.append(f"{len(got)} lines for {len(codes)} cases")
    for code, want, line in zip(codes, wants, got):
        if "$" in want or want.startswith("E ") or want in ("true", "false"):
            same = line == want
        else:
            same = _float(line) is not None and _float(line) == _float(want)
        if not same:
            failures.append(f"{code}: got {line!r}, expected {want!r}")

    text_program = "\n".join(f"print form {al}\nprint mold {al}\nprint mold/all {al}" for _, _, al in texts) + "\n"
    for digits in ["0", "1", "2", "3", "4", "5", "6", "-1", "none"]:
        shown = 2 if digits == "none" else int(digits)
        lines = run(f"system/options/money-digits: {digits}\n" + text_program)
        want = []
        for a, ac, _ in texts:
            want += [money_text(a, ac, shown, True), money_text(a, ac, shown, False), money_text(a, ac, 5, False)]
        if lines != want:
            bad = [f"money-digits {digits}: got {g!r}, expected {w!r}" for g, w in zip(lines, want) if g != w]
            failures += bad[:5] or [f"money-digits {digits}: {len(lines)} lines for {len(want)}"]

    for failure in failures[:30]:
        print(failure)
    print(f"{len(codes)} cases and {len(texts) * 27} texts, {len(failures)} failures")
    sys.exit(1 if failures else 0)


def _float(text):
    try:
        return float(text)
    except ValueError:
        return None


if __name__ == "__main__":
    main()
