#!/usr/bin/env python3
"""Runs one Kiv script test: the script's output must equal the text of the .out file beside it.

A script may give its expected exit status in a first-line comment: `; status: N`; when a .err file lies
beside it, standard error must equal its text too."""
import pathlib, re, subprocess, sys

kiv, script = sys.argv[1], pathlib.Path(sys.argv[2])
expected = script.with_suffix(".out").read_text(encoding="utf-8")
first = script.read_text(encoding="utf-8").splitlines()[:1]
m = re.match(r";\s*status:\s*(-?\d+)", first[0]) if first else None
want_status = int(m.group(1)) % 256 if m else 0
proc = subprocess.run([kiv, "--cli", str(script)], stdin=subprocess.DEVNULL, capture_output=True, timeout=280)
out = proc.stdout.decode("utf-8", "replace")
err = proc.stderr.decode("utf-8", "replace")
err_file = script.with_suffix(".err")
ok = out == expected and proc.returncode == want_status
if err_file.exists() and err != err_file.read_text(encoding="utf-8"):
    ok = False
    sys.stdout.write("--- expected on standard error\n" + err_file.read_text(encoding="utf-8") + "\n")
if not ok:
    sys.stdout.write(f"--- expected (status {want_status})\n{expected}\n--- got (status {proc.returncode})\n{out}\n")
    sys.stdout.write("--- stderr\n" + proc.stderr.decode("utf-8", "replace"))
sys.exit(0 if ok else 1)
