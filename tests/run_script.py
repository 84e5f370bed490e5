#!/usr/bin/env python3
"""Runs one Kiv script test and compares what it writes with what the script expects.

Expected output is written in the script itself, as comment lines beside the code that prints it:

    print 1 + 2
    ;> 3
    print "a^/"
    ;> a
    ;>

A line whose first non-blank characters are `;>` expects one line of standard output: the text after `;> `
(one space dropped), or an empty line for a bare `;>`. Lines starting with `;2>` expect standard error the
same way. The expected lines are joined in the order they appear, each ending with a newline.

A .out file beside the script gives the expected standard output instead (for long outputs, or output that
does not end with a newline), and a .err file the expected standard error; a script may not give the same
stream both ways. Standard error is always checked: with neither `;2>` lines nor a .err file it must be empty.

The expected exit status is 0 unless the first line of the script says otherwise: `; status: N`."""
import pathlib, re, subprocess, sys

INLINE = re.compile(r"^[ \t]*;(2?)>(?: (.*)|)$")


def expectations(script):
    """The expected standard output and standard error of a script, and the problems in how it gives them."""
    text = script.read_text(encoding="utf-8")
    inline = {"": [], "2": []}
    for line in text.splitlines():
        m = INLINE.match(line)
        if m:
            inline[m.group(1)].append((m.group(2) or "") + "\n")
    expected, problems = [], []
    for stream, suffix in (("", ".out"), ("2", ".err")):
        file = script.with_suffix(suffix)
        if file.exists():
            if inline[stream]:
                problems.append(f"{script.name} gives its expected {suffix} both inline and in {file.name}")
            expected.append(file.read_text(encoding="utf-8"))
        else:
            expected.append("".join(inline[stream]))
    m = re.match(r";\s*status:\s*(-?\d+)", text)
    status = int(m.group(1)) % 256 if m else 0
    return expected[0], expected[1], status, problems


def main():
    kiv, script = sys.argv[1], pathlib.Path(sys.argv[2])
    want_out, want_err, want_status, problems = expectations(script)
    proc = subprocess.run([kiv, "--cli", str(script)], stdin=subprocess.DEVNULL, capture_output=True, timeout=280)
    out = proc.stdout.decode("utf-8", "replace")
    err = proc.stderr.decode("utf-8", "replace")
    for problem in problems:
        sys.stdout.write(problem + "\n")
    ok = not problems and out == want_out and err == want_err and proc.returncode == want_status
    if not ok:
        sys.stdout.write(f"--- expected (status {want_status})\n{want_out}\n--- got (status {proc.returncode})\n{out}\n")
        sys.stdout.write(f"--- expected on standard error\n{want_err}\n--- got on standard error\n{err}\n")
    sys.exit(0 if ok else 1)


if __name__ == "__main__":
    main()
