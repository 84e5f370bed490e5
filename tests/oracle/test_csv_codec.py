#!/usr/bin/env python3
"""load-csv and to-csv against Python's csv module on random tables (fixed seed) of letters, blanks, commas,
quotes, line feeds and non-ASCII text:
- tables written by csv.writer with LF and with CR LF line ends read back by load-csv equal the tables;
- to-csv output of a table (carriage returns in fields too) read by csv.reader gives the formed fields back
  (an empty line, which csv.reader reads as a row of no fields, being a row of one empty field).
Tables travel to Kiv as JSON lines (load-json) and come back as to-json text.

Usage: test_csv_codec.py BUILD_DIR   (KIV_CSV_CASES sets the number of tables per direction; default 600)
"""
import base64
import csv
import io
import json
import os
import random
import subprocess
import sys
import tempfile

CASES = int(os.environ.get("KIV_CSV_CASES", "600"))
SEED = int(os.environ.get("KIV_ORACLE_SEED", "7741"))
FIELD_CHARS = "abcXYZ  ,,\"\"\n\u00e9\u4e2d\U0001F600"

KIV_READ = r"""Kiv []
foreach line split read %INPUT #"^/" [
    if empty? line [break]
    print to-json load-csv to string! debase next line
]
"""

KIV_WRITE = r"""Kiv []
foreach line split read %INPUT #"^/" [
    if empty? line [break]
    prin to-csv load-json line
    print "----"
]
"""


def run_kiv(build, program, lines):
    with tempfile.TemporaryDirectory(prefix="kiv-csv-") as tmp:
        data = os.path.join(tmp, "input.txt")
        with open(data, "w", encoding="utf-8", newline="\n") as f:
            f.write("".join(line + "\n" for line in lines))
        script = os.path.join(tmp, "run.kiv")
        with open(script, "w", encoding="utf-8") as f:
            f.write(program.replace("%INPUT", "%" + data))
        proc = subprocess.run([os.path.join(build, "kiv"), "--cli", script], capture_output=True, timeout=500)
    if proc.returncode != 0 or proc.stderr:
        sys.exit("kiv failed (%d): %s" % (proc.returncode, proc.stderr.decode("utf-8", "replace")[:2000]))
    return proc.stdout.decode("utf-8")


def random_table(rng, chars):
    width = rng.randint(1, 5)
    rows = []
    for _ in range(rng.randint(1, 6)):
        rows.append(["".join(rng.choice(chars) for _ in range(rng.randint(0, 6))) for _ in range(width)])
    # A lone empty field on the last line would be the same text as no line at all.
    if width == 1 and rows[-1] == [""]:
        rows[-1] = ["x"]
    return rows


def check_reading(build, rng):
    tables, lines = [], []
    for i in range(CASES):
        table = random_table(rng, FIELD_CHARS)
        out = io.StringIO()
        csv.writer(out, lineterminator="\r\n" if i % 2 else "\n").writerows(table)
        tables.append(table)
        lines.append("=" + base64.b64encode(out.getvalue().encode("utf-8")).decode("ascii"))
    results = run_kiv(build, KIV_READ, lines).split("\n")
    failures = []
    for table, line, got in zip(tables, lines, results):
        if json.loads(got) != table:
            text = base64.b64decode(line[1:]).decode("utf-8")
            failures.append("load-csv %r:\n  want %r\n  got  %s" % (text, table, got))
    return failures


def check_writing(build, rng):
    tables = [random_table(rng, FIELD_CHARS + "\r") for _ in range(CASES)]
    blocks = run_kiv(build, KIV_WRITE, [json.dumps(t) for t in tables]).split("----\n")
    failures = []
    for table, text in zip(tables, blocks):
        # An empty line is a row of one empty field to load-csv and a row of none to csv.reader.
        got = [row or [""] for row in csv.reader(io.StringIO(text, newline=""))]
        if got != table:
            failures.append("to-csv %r:\n  wrote %r\n  csv.reader reads %r" % (table, text, got))
    if len(blocks) != len(tables) + 1:
        failures.append("kiv wrote %d tables, want %d" % (len(blocks) - 1, len(tables)))
    return failures


def main():
    rng = random.Random(SEED)
    failures = check_reading(sys.argv[1], rng) + check_writing(sys.argv[1], rng)
    for f in failures[:30]:
        print(f)
    if failures:
        sys.exit("%d failures" % len(failures))
    print("ok")


if __name__ == "__main__":
    main()
