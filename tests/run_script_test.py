#!/usr/bin/env python3
"""The script runner fails a script whose output, standard error or exit status differs from what it expects;
a runner that passed everything would hide every script's faults."""
import pathlib, subprocess, sys, tempfile

kiv = sys.argv[1]
runner = pathlib.Path(__file__).with_name("run_script.py")

# (what the case shows, script text, files beside it, whether the runner must pass it)
CASES = [
    ("inline output", 'Kiv []\nprint 1 + 2\n;> 3\n\tprint ""\n\t;>\n', {}, True),
    ("wrong inline output", 'Kiv []\nprint 1 + 2\n;> 4\n', {}, False),
    ("missing output line", 'Kiv []\nprint 1\nprint 2\n;> 1\n', {}, False),
    (".out file", 'Kiv []\nprin "a"\n', {".out": "a"}, True),
    ("inline and .out both", 'Kiv []\nprint 1\n;> 1\n', {".out": "1\n"}, False),
    ("standard error expected inline", '; status: 254\nKiv []\nx-undefined\n'
     ";2> *** Script Error: x-undefined has no value\n;2> *** Where: try\n;2> *** Near : x-undefined\n", {}, True),
    ("standard error not expected", '; status: 254\nKiv []\nx-undefined\n', {}, False),
    ("wrong status", '; status: 3\nKiv []\nprint 1\n;> 1\n', {}, False),
    ("status not given", 'Kiv []\nx-undefined\n', {".err": "*** Script Error: x-undefined has no value\n"
     "*** Where: try\n*** Near : x-undefined\n"}, False),
]

failures = 0
with tempfile.TemporaryDirectory() as folder:
    for name, text, files, should_pass in CASES:
        script = pathlib.Path(folder, "case.kiv")
        script.write_text(text, encoding="utf-8")
        for suffix in (".out", ".err"):
            script.with_suffix(suffix).unlink(missing_ok=True)
        for suffix, content in files.items():
            script.with_suffix(suffix).write_text(content, encoding="utf-8")
        proc = subprocess.run([sys.executable, str(runner), kiv, str(script)], capture_output=True, text=True)
        if (proc.returncode == 0) != should_pass:
            failures += 1
            print(f"{name}: the runner {'failed' if should_pass else 'passed'} it\n{proc.stdout}")
sys.exit(1 if failures else 0)
