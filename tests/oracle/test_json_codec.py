#!/usr/bin/env python3
"""load-json and to-json against Python's json module.

Conformance: a table of JSON texts, each accepted (Kiv's value, written back by to-json, equals json.loads of
the text, integers past 32 bits read as floats) or rejected (json.loads rejects it too), except the rows
marked as differences. Rejections name the error the decoder gives, and a few rows check its Line, Index and
Column.

Encoding: random values (fixed seed), two of them megabytes long, decoded by load-json, then written by to-json compact (equals json.dumps
with separators (',', ':') and ensure_ascii=False), /ascii (ensure_ascii=True, hex digits upper case, DEL not
escaped) and
/pretty "  " (indent=2 for float-free values); every output parses with json.loads.

Usage: test_json_codec.py BUILD_DIR   (KIV_JSON_CASES sets the number of random values; default 3000)
"""
import base64
import json
import os
import random
import re
import subprocess
import sys
import tempfile

CASES = int(os.environ.get("KIV_JSON_CASES", "3000"))
SEED = int(os.environ.get("KIV_ORACLE_SEED", "4513"))
REJECT = "reject"

# (JSON text, expectation): a Python value the decoded value must equal, REJECT, or ("differs", what Kiv
# gives) where Kiv and json.loads part on purpose.
CONFORMANCE = [
    # numbers
    ("[1, 2.5, -0, 1e3]", [1, 2.5, 0, 1000.0]),
    ("123456789012", 123456789012.0),
    ("2147483647", 2147483647),
    ("-2147483648", -2147483648),
    ("2147483648", 2147483648.0),
    # a float's formed text drops the sign of zero
    ("-0.0", ("differs", 0.0)),
    ("1E2", 100.0),
    ("1e-2", 0.01),
    ("1.5e+3", 1500.0),
    ("0", 0),
    ("01", REJECT),
    ("+1", REJECT),
    (".5", REJECT),
    ("1.", REJECT),
    ("1e", REJECT),
    ("-", REJECT),
    ("0x10", REJECT),
    ("NaN", ("differs", REJECT)),
    ("Infinity", ("differs", REJECT)),
    ("-Infinity", ("differs", REJECT)),
    # literals and their letter case
    ("[true, false, null]", [True, False, None]),
    ("True", REJECT),
    ("NULL", REJECT),
    ("nul", REJECT),
    ("truex", REJECT),
    # whitespace, CR included
    (" \t\r\n [ 1 ,\r\n 2 ] \r\n", [1, 2]),
    ("\f1", REJECT),
    ("\u00a01", REJECT),
    # structure
    ("[]", []),
    ("{}", {}),
    ("[[[]]]", [[[]]]),
    ('{"a": {"b": [1, {"c": null}]}}', {"a": {"b": [1, {"c": None}]}}),
    ("[1,]", REJECT),
    ('{"a": 1,}', REJECT),
    ("[1 2]", REJECT),
    ("[1", REJECT),
    ('{"a" 1}', REJECT),
    ("{a: 1}", REJECT),
    ("1 2", REJECT),
    ('{"a": 1, "a": 2}', {"a": 2}),
    ("", REJECT),
    ("   ", REJECT),
    # strings
    ('""', ""),
    ('"plain"', "plain"),
    ('"a\tb"', REJECT),
    ('"a\nb"', REJECT),
    ('"a\x01b"', REJECT),
    ('"\x7f"', "\x7f"),
    ('"\\" \\\\ \\/ \\b \\f \\n \\r \\t"', '" \\ / \b \f \n \r \t'),
    ('"\\u00e9\\u00C9"', "\u00e9\u00c9"),
    ('"\\ud83d\\ude00"', "\U0001F600"),
    ('"\\uD83D\\uDE00x"', "\U0001F600x"),
    ('"\\udc00"', "\udc00"),
    ('"\\ud83d"', ("differs", "script/invalid-data")),
    ('"\\ud83dx"', ("differs", "script/invalid-data")),
    ('"\\ud83d\\u0041"', ("differs", "script/invalid-data")),
    ('"\\u12"', REJECT),
    ('"\\u12G4"', REJECT),
    ('"\\x"', REJECT),
    ('"\\', REJECT),
    ('"abc', REJECT),
    ('"\u00e9\u4e2d\U0001F600"', "\u00e9\u4e2d\U0001F600"),
    # names: words or strings, all written back with their spelling
    ('{"a": 1, "b c": 2, "x-1": 3, "1x": 4, "": 5, "a:b": 6}', {"a": 1, "b c": 2, "x-1": 3, "1x": 4, "": 5, "a:b": 6}),
    ('{"-1": 1, "+2": 2, ".5": 3, "\\u0001": 4, "a\\u0001": 5}', {"-1": 1, "+2": 2, ".5": 3, "\u0001": 4, "a\u0001": 5}),
    ('{"a": 1, "A": 2}', {"a": 1, "A": 2}),
]

# Error messages of rejected texts: (text, Line, Index, Column, Near).
POSITIONS = [
    ("", 1, 1, 0, "<end of input>"),
    ("\n", 2, 2, 0, "<end of input>"),
    ("[1,\n 2,]", 2, 7, 2, '",]"'),
    ('{"a": tru}', 1, 6, 5, '" tru}"'),
]


def kiv_value(text, kiv_result):
    """A Python value from the to-json text Kiv printed."""
    return json.loads(kiv_result)


def widened(v):
    """json.loads' value with integers that do not fit in 32 bits as floats."""
    if isinstance(v, bool) or v is None:
        return v
    if isinstance(v, int):
        return v if -2**31 <= v < 2**31 else float(v)
    if isinstance(v, list):
        return [widened(x) for x in v]
    if isinstance(v, dict):
        return {k: widened(x) for k, x in v.items()}
    return v


def same(a, b):
    """Equality that tells 1 from 1.0, -0.0 from 0.0 and true from 1."""
    if type(a) != type(b):
        return False
    if isinstance(a, float):
        return a == b and str(a) == str(b)
    if isinstance(a, list):
        return len(a) == len(b) and all(same(x, y) for x, y in zip(a, b))
    if isinstance(a, dict):
        return list(a) == list(b) and all(same(a[k], b[k]) for k in a)
    return a == b


def python_reading(text):
    try:
        return widened(json.loads(text))
    except ValueError:
        return REJECT


KIV_DECODE = r"""
foreach line split read %INPUT #"^/" [
    if empty? line [break]
    r: try [load-json to string! debase next line]
    print either error? r [
        either r/type = 'user [rejoin ["ERR " r/arg1]] [rejoin ["ERR " r/type "/" r/id]]
    ] [to-json/ascii :r]
]
"""

KIV_ENCODE = r"""
foreach line split read %INPUT #"^/" [
    if empty? line [break]
    v: load-json line
    print to-json v
    print to-json/ascii v
    print to-json/pretty v "  "
    print "----"
]
"""


def run_kiv(build, program, lines):
    with tempfile.TemporaryDirectory(prefix="kiv-json-") as tmp:
        data = os.path.join(tmp, "input.txt")
        with open(data, "w", encoding="utf-8", newline="\n") as f:
            f.write("".join(line + "\n" for line in lines))
        script = os.path.join(tmp, "run.kiv")
        with open(script, "w", encoding="utf-8") as f:
            f.write("Kiv []\n" + program.replace("%INPUT", "%" + data))
        proc = subprocess.run([os.path.join(build, "kiv"), "--cli", script], capture_output=True, timeout=500)
    out = proc.stdout.decode("utf-8")
    if proc.returncode != 0 or proc.stderr:
        sys.exit("kiv failed (%d): %s" % (proc.returncode, proc.stderr.decode("utf-8", "replace")[:2000]))
    return out


def check_conformance(build):
    texts = [t for t, _ in CONFORMANCE] + [t for t, *_ in POSITIONS]
    lines = ["=" + base64.b64encode(t.encode("utf-8", "surrogatepass")).decode("ascii") for t in texts]
    results = run_kiv(build, KIV_DECODE, lines).split("\n")
    failures = []
    for (text, want), got in zip(CONFORMANCE, results):
        python = python_reading(text)
        differs = isinstance(want, tuple)
        kiv_want = want[1] if differs else want
        if not differs and not (python == REJECT) == (kiv_want == REJECT):
            failures.append("table row %r disagrees with json.loads (%r)" % (text, python))
        if not differs and kiv_want != REJECT and not same(python, kiv_want):
            failures.append("table row %r: json.loads gives %r" % (text, python))
        if kiv_want == REJECT:
            if not got.startswith("ERR Invalid JSON string."):
                failures.append("%r: want rejection, got %s" % (text, got))
        elif isinstance(kiv_want, str) and kiv_want.startswith("script/"):
            if got != "ERR " + kiv_want:
                failures.append("%r: want %s, got %s" % (text, kiv_want, got))
        elif got.startswith("ERR") or not same(json.loads(got), kiv_want):
            failures.append("%r: want %r, got %s" % (text, kiv_want, got))
    for (text, line, index, column, near), got in zip(POSITIONS, results[len(CONFORMANCE):]):
        want = "ERR Invalid JSON string. Line: %d Index: %d Column: %d Near: %s" % (line, index, column, near)
        if got != want:
            failures.append("%r: want %s, got %s" % (text, want, got))
    return failures


ALPHABET = ("abcxyzABC 019-_:/\\\"'\t\n\r\b\f\x00\x01\x1f\x7f" "\u00e9\u00a0\u4e2d\uffff\U0001F600\U00010000")


def random_text(rng, high=8):
    return "".join(rng.choice(ALPHABET) for _ in range(rng.randint(0, high)))


def random_value(rng, depth, floats):
    kind = rng.randrange(8 if depth < 3 else 5)
    if kind == 0:
        return rng.choice([None, True, False])
    if kind == 1:
        return rng.randint(-2**31, 2**31 - 1) if rng.random() < 0.5 else rng.randint(-99, 99)
    if kind == 2 and floats:
        return round(rng.uniform(-1000, 1000), rng.randint(1, 4))
    if kind in (2, 3, 4):
        return random_text(rng)
    if kind in (5, 6):
        return [random_value(rng, depth + 1, floats) for _ in range(rng.randint(0, 4))]
    # Names differ in more than letter case: a map's word keys ignore it.
    names = {random_text(rng, 5).lower() for _ in range(rng.randint(0, 4))}
    return {k: random_value(rng, depth + 1, floats) for k in names}


def upper_hex(text):
    return re.sub(r"\\u([0-9a-f]{4})", lambda m: "\\u" + m.group(1).upper(), text)


def large_values(rng):
    """Values whose texts run to megabytes: one ASCII until its last two items, one wide throughout."""
    ascii_then_wide = [random_text(rng).encode("ascii", "ignore").decode() for _ in range(300000)]
    ascii_then_wide += ["\u4e2d", "\U0001F600"]
    wide = [random_value(rng, 1, False) for _ in range(120000)]
    return [ascii_then_wide, wide]


def check_encoding(build):
    rng = random.Random(SEED)
    floats = [i % 2 == 0 for i in range(CASES)]
    values = [random_value(rng, 0, f) for f in floats]
    large = large_values(rng)
    values += large
    floats += [False] * len(large)
    lines = [json.dumps(v) for v in values]
    blocks = run_kiv(build, KIV_ENCODE, lines).split("----\n")
    failures = []
    for i, (v, block) in enumerate(zip(values, blocks)):
        compact, ascii_, pretty = block[:-1].split("\n", 2) if block.count("\n") >= 3 else (block, "", "")
        want_compact = upper_hex(json.dumps(v, separators=(",", ":"), ensure_ascii=False))
        # /ascii writes DEL as it is: it is ASCII.
        want_ascii = upper_hex(json.dumps(v, separators=(",", ":"), ensure_ascii=True)).replace("\\u007F", "\x7f")
        if compact != want_compact:
            failures.append("compact %r:\n  kiv    %s\n  python %s" % (v, compact, want_compact))
        if ascii_ != want_ascii:
            failures.append("/ascii %r:\n  kiv    %s\n  python %s" % (v, ascii_, want_ascii))
        if not floats[i]:
            want_pretty = upper_hex(json.dumps(v, indent=2, ensure_ascii=False))
            if pretty != want_pretty:
                failures.append("/pretty %r:\n  kiv    %s\n  python %s" % (v, pretty, want_pretty))
        for out in (compact, ascii_, pretty):
            try:
                if json.loads(out) != v:
                    failures.append("output of %r reads back as another value: %s" % (v, out))
            except ValueError:
                failures.append("output of %r is not JSON: %s" % (v, out))
    if len(blocks) != len(values) + 1:
        failures.append("kiv wrote %d values, want %d" % (len(blocks) - 1, len(values)))
    return failures


def main():
    failures = check_conformance(sys.argv[1]) + check_encoding(sys.argv[1])
    for f in failures[:40]:
        print(f)
    if failures:
        sys.exit("%d failures" % len(failures))
    print("ok")


if __name__ == "__main__":
    main()
