#!/usr/bin/env python3
"""Grammars written in Kiv's parse dialect against Python: a CSV line grammar against the csv module, and an
arithmetic-expression grammar against Python's own evaluation.

The grammars are the ones of tests/scripts/parse-grammars.kiv (its text up to the line "; ---- end of the
grammars"); this test appends generated cases (fixed seed) and compares every answer.

Usage: test_parse_grammars.py BUILD_DIR
"""
import ast
import csv
import io
import os
import random
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
GRAMMARS = os.path.join(HERE, "..", "scripts", "parse-grammars.kiv")
MARK = "; ---- end of the grammars"
FIELD_CHARS = "abcxyz019 ,\""
LIMIT = 2 ** 31


def grammars():
    text = open(GRAMMARS, encoding="utf-8").read()
    return text[: text.index(MARK)]


def csv_lines(rng, count):
    """Lines written by the csv module (quoting as needed, or everywhere), and the fields it reads back."""
    cases = []
    for _ in range(count):
        fields = ["".join(rng.choice(FIELD_CHARS) for _ in range(rng.randint(0, 6))) for _ in range(rng.randint(2, 6))]
        if rng.random() < 0.2:
            fields[-1] = ""
        out = io.StringIO()
        quoting = csv.QUOTE_ALL if rng.random() < 0.2 else csv.QUOTE_MINIMAL
        csv.writer(out, quoting=quoting, lineterminator="").writerow(fields)
        line = out.getvalue()
        cases.append((line, next(csv.reader([line]))))
    return cases


def expression(rng, depth):
    """An expression's text and its precedence (3 for atoms); values stay within 32-bit integers."""
    if depth == 0 or rng.random() < 0.3:
        n = str(rng.randint(0, 99))
        if rng.random() < 0.15:
            return "-" + n, 3
        return n, 3
    if rng.random() < 0.1:
        inner, _ = expression(rng, depth - 1)
        return "-(" + inner + ")", 3
    op = rng.choice("+-*/")
    prec = 1 if op in "+-" else 2
    left, lp = expression(rng, depth - 1)
    right, rp = expression(rng, depth - 1)
    if op == "/":
        divisor = eval(right.replace("/", "//"))
        dividend = eval(left.replace("/", "//"))
        if divisor == 0 or dividend % divisor != 0:
            op = "*"
    if lp < prec or rng.random() < 0.1:
        left = "(" + left + ")"
    if rp <= prec or rng.random() < 0.1:
        right = "(" + right + ")"
    return left + op + right, prec


def arithmetic_cases(rng, count):
    """Expressions whose divisions are exact (so floor division is the true quotient) and whose partial results
    all fit 32-bit integers, with Python's value of each."""
    cases = []
    while len(cases) < count:
        text, _ = expression(rng, rng.randint(1, 5))
        if fits(text):
            cases.append((text, eval(text.replace("/", "//"))))
    return cases


def fits(text):
    """Whether every partial result of the expression stays inside 32-bit integers (and nothing divides by 0)."""

    def walk(node):
        if isinstance(node, ast.Expression):
            return walk(node.body)
        if isinstance(node, ast.Constant):
            return node.value
        if isinstance(node, ast.UnaryOp):
            return -walk(node.operand)
        a, b = walk(node.left), walk(node.right)
        if isinstance(node.op, ast.FloorDiv):
            if b == 0:
                raise OverflowError
            r = a // b
        else:
            r = {ast.Add: a + b, ast.Sub: a - b, ast.Mult: a * b}[type(node.op)]
        if not -LIMIT <= r < LIMIT:
            raise OverflowError
        return r

    try:
        walk(ast.parse(text.replace("/", "//"), mode="eval"))
        return True
    except OverflowError:
        return False


def main():
    kiv = os.path.join(sys.argv[1], "kiv")
    rng = random.Random(2026)
    lines = csv_lines(rng, 2000)
    sums = arithmetic_cases(rng, 3000)
    script = [grammars()]
    for line, _ in lines:
        script.append("print-csv {" + line + "}")
    for text, _ in sums:
        script.append('print arithmetic "' + text + '"')
    with tempfile.NamedTemporaryFile("w", suffix=".kiv", delete=False, encoding="utf-8") as f:
        f.write("\n".join(script) + "\n")
        path = f.name
    try:
        proc = subprocess.run([kiv, "--cli", path], capture_output=True, text=True, timeout=500)
    finally:
        os.unlink(path)
    got = proc.stdout.split("\n")
    want = ["".join(field + "|" for field in fields) for _, fields in lines] + [str(v) for _, v in sums]
    failures = []
    for i, w in enumerate(want):
        g = got[i] if i < len(got) else "<missing>"
        if g != w:
            source = lines[i][0] if i < len(lines) else sums[i - len(lines)][0]
            failures.append(f"{source!r}: got {g!r} want {w!r}")
    print(f"{len(lines)} CSV lines, {len(sums)} expressions, {len(failures)} mismatches")
    for f in failures[:20]:
        print(f)
    if proc.returncode != 0 or proc.stderr:
        print("status", proc.returncode, proc.stderr[:2000])
    sys.exit(1 if failures or proc.returncode != 0 or proc.stderr else 0)


if __name__ == "__main__":
    main()
