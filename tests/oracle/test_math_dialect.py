#!/usr/bin/env python3
"""math on random expressions of small integers with + - * / ** and parens, against an exact evaluator
(fractions) that gives ** precedence over * and /, and those over + and -, grouping ** from the right and the
others from the left. Also checks that math leaves the caller's block unchanged and that /safe gives the same
value when nothing fails.

Kiv's integers are 32 bits wide and overflow into floats, and a quotient with a remainder is a float: an
integer answer must equal the exact value, a float answer must lie within a relative 1e-12 of the largest
magnitude met along the way. Expressions that divide by zero are left out (integer and float division by
zero differ there, and the script tests cover them), and so are those whose values outgrow floats.

Run as: test_math_dialect.py BUILD_DIR
"""
import random
import subprocess
import sys
import tempfile
from fractions import Fraction

BUILD = sys.argv[1] if len(sys.argv) > 1 else "build"
CASES = 3000


class Expr:
    """A sequence of operands (int or Expr for a paren) and operators, as written."""

    def __init__(self, items):
        self.items = items

    def text(self):
        return " ".join(f"({i.text()})" if isinstance(i, Expr) else str(i) for i in self.items)


def random_expr(rng, depth):
    """Terms joined by + - * /; a term may be raised by ** to a chain of small exponents."""
    items = []
    for n in range(rng.randint(1, 5)):
        if n:
            items.append(rng.choice(["+", "-", "*", "/", "*", "/"]))
        items.append(Expr(random_expr(rng, depth + 1).items) if depth < 3 and rng.random() < 0.2 else rng.randint(-3, 9))
        for _ in range(rng.choice([0, 0, 0, 1, 1, 2])):
            items += ["**", rng.randint(0, 3)]
    return Expr(items)


def apply(op, a, b):
    if op == "*":
        return a * b
    if op == "/":
        return a / b  # raises ZeroDivisionError for a zero divisor
    return a + b if op == "+" else a - b


class Exact:
    """Evaluates with the usual precedence, keeping the largest magnitude met."""

    def __init__(self):
        self.scale = Fraction(1)

    def note(self, v):
        self.scale = max(self.scale, abs(v))
        return v

    def operand(self, item):
        return self.value(item) if isinstance(item, Expr) else self.note(Fraction(item))

    def value(self, expr):
        items = expr.items
        # ** from the right: a run of operands joined by ** folds from its end.
        level1, i = [], 0
        while i < len(items):
            run = [self.operand(items[i])]
            while i + 1 < len(items) and items[i + 1] == "**":
                run.append(self.operand(items[i + 2]))
                i += 2
            v = run[-1]
            for base in reversed(run[:-1]):
                v = self.note(base ** int(v))
            level1.append(v)
            if i + 1 < len(items):
                level1.append(items[i + 1])
            i += 2
        # then * and / from the left, then + and - from the left
        for ops in (("*", "/"), ("+", "-")):
            out = [level1[0]]
            for op, v in zip(level1[1::2], level1[2::2]):
                if op in ops:
                    out.append(self.note(apply(op, out.pop(), v)))
                else:
                    out += [op, v]
            level1 = out
        return level1[0]


def cases(rng):
    out = []
    while len(out) < CASES:
        expr = random_expr(rng, 0)
        exact = Exact()
        try:
            value = exact.value(expr)
        except ZeroDivisionError:
            continue
        if exact.scale > 10**300:  # beyond floats: Kiv would answer infinity
            continue
        out.append((expr.text(), value, exact.scale))
    return out


def parse_number(text):
    if text.lstrip("-").isdigit():
        return int(text)
    return float(text.replace("1.#INF", "inf").replace("1.#NaN", "nan"))


def main():
    rng = random.Random(20261215)
    table = cases(rng)
    lines = ["foreach b ["]
    lines += [f"\t[{text}]" for text, _, _ in table]
    lines += [
        "] [",
        "\tkept: copy/deep b",
        "\tset/any 'r try [math b]",
        "\tprint either error? :r [['error r/id]] [[mold :r b = kept equal? :r math/safe b]]",
        "]",
    ]
    with tempfile.NamedTemporaryFile("w", suffix=".kiv", delete=False) as f:
        f.write("Kiv [] " + "\n".join(lines) + "\n")
        script = f.name
    proc = subprocess.run([f"{BUILD}/kiv", "--cli", script], capture_output=True, text=True, timeout=300)
    got = proc.stdout.splitlines()
    if proc.returncode != 0 or len(got) != len(table):
        print(f"kiv exited {proc.returncode} with {len(got)} lines for {len(table)} cases\n{proc.stderr}")
        sys.exit(1)
    failures = 0
    for (text, want, scale), line in zip(table, got):
        fields = line.split()
        ok = len(fields) == 3 and fields[1:] == ["true", "true"]
        if ok:
            have = parse_number(fields[0])
            if isinstance(have, int):
                ok = Fraction(have) == want
            else:
                ok = abs(Fraction(have) - want) <= Fraction(1e-12) * scale if have == have and abs(have) != float("inf") else False
        if not ok:
            failures += 1
            if failures <= 20:
                print(f"math [{text}]: kiv {line}, exact {want} ({float(want)})")
    print(f"{len(table) - failures} of {len(table)} expressions agree")
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
