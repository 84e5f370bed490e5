#!/usr/bin/env python3
"""clock timed by the real clock: each printed line is a number of three significant digits (more when it
has more digits before its point), a space, "ms" or "μs", a tab and the code molded on one line, cut at 70
characters; the number agrees with the time the run took, and clock answers the code's last value.

Run as: test_clock_line.py BUILD_DIR
"""
import re
import subprocess
import sys
import tempfile

BUILD = sys.argv[1] if len(sys.argv) > 1 else "build"
LONG = "x: [" + " ".join(["word"] * 20) + "] length? x"
SCRIPT = f"""
print clock [wait 0.05 "done"]
print clock/times [1 + 1] 1000
print clock [{LONG}]
"""
LINE = re.compile(r"^(\d+)(?:\.(\d+))? (ms|\u03bcs)\t(.*)$")


def significant(integer, fraction):
    """Three significant characters, or all the integer digits when there are more of them."""
    digits = len(integer) + len(fraction or "")
    return fraction is None and len(integer) >= 3 or fraction is not None and digits <= 3 and len(integer) < 3


def main():
    with tempfile.NamedTemporaryFile("w", suffix=".kiv", delete=False, encoding="utf-8") as f:
        f.write("Kiv [] " + SCRIPT)
        script = f.name
    proc = subprocess.run([f"{BUILD}/kiv", "--cli", script], capture_output=True, timeout=60)
    lines = proc.stdout.decode("utf-8").splitlines()
    wanted = [("[wait 0.05 \"done\"]", "done"), ("[1 + 1]", "2"), (f"[{LONG}]"[:70], "20")]
    problems = [] if proc.returncode == 0 and len(lines) == 6 else [f"status {proc.returncode}: {lines}"]
    for (label, value), (line, result) in zip(wanted, zip(lines[0::2], lines[1::2])):
        m = LINE.match(line)
        if not m or m.group(4) != label or result != value or not significant(m.group(1), m.group(2)):
            problems.append(f"line {line!r}, value {result!r}")
    m = LINE.match(lines[0]) if lines else None
    if m and not (m.group(3) == "ms" and 50 <= float(m.group(0).split()[0]) < 5000):
        problems.append(f"wait 0.05 took {lines[0]!r}")
    for p in problems:
        print(p)
    sys.exit(1 if problems else 0)


if __name__ == "__main__":
    main()
