#!/usr/bin/env python3
"""The console fed by a pipe: commands read as plain lines (no prompt or cue written), gathered while a
delimiter is open, evaluated with errors and halts caught, results printed after the result prefix. The
output must equal piped.out; the banner's version is left out of the comparison."""
import pathlib, re, subprocess, sys

HERE = pathlib.Path(__file__).resolve().parent
kiv = sys.argv[1]
proc = subprocess.run([kiv], input=(HERE / "piped.txt").read_bytes(), capture_output=True, timeout=60)
out = re.sub(r"^--== Kiv .* ==-- \n", "--== Kiv VERSION ==-- \n", proc.stdout.decode("utf-8", "replace"))
want = (HERE / "piped.out").read_text(encoding="utf-8")
problems = []
if out != want:
    problems.append(f"--- expected\n{want}\n--- got\n{out}")
if proc.returncode != 0 or proc.stderr:
    problems.append(f"status {proc.returncode}, standard error: {proc.stderr.decode('utf-8', 'replace')}")
for p in problems:
    print(p)
sys.exit(1 if problems else 0)
