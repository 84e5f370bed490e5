#!/usr/bin/env python3
"""Scripts named on the command line: what the console prints, on which stream, and the exit status.

A script that runs to its end leaves status 0 (or what quit/return gives); one that ends in an error prints it
on standard error with status 254; one refused before it runs (no header, Kiv/System code, a load error)
prints why on standard error with status 1. With --catch the console goes on reading commands after it."""
import os, pathlib, subprocess, sys, tempfile

kiv = os.path.abspath(sys.argv[1])

FILES = {
    "print.kiv": 'Kiv [title: "prints"]\nprint "hello"\n',
    "quit.kiv": "Kiv []\nprint 1\nquit/return 3\nprint 2\n",
    "fails.kiv": "Kiv []\nprint 1\nno-such-word\nprint 2\n",
    "no-header.kiv": 'print "headless"\n',
    "lower.kiv": 'kiv []\nprint "lower"\n',
    "system.kiv": "Kiv/System []\nprint 1\n",
    "bad-load.kiv": "Kiv []\nprint [1\n",
    "after-text.kiv": 'some words first\nKiv [] print "found"\n',
    "--odd.kiv": 'Kiv []\nprint "odd name"\n',
    "sub/args.kiv": "Kiv []\nprint mold last split-path what-dir\n"
                    "print mold system/options/args\nprint mold system/script/args\nprint mold system/options/script\n",
    "halts.kiv": 'Kiv []\nprin "a"\nhalt\nprint "b"\n',
}

# (name, arguments, standard input, standard output, standard error, status)
CASES = [
    ("a printing script", ["print.kiv"], "", "hello\n", "", 0),
    ("quit/return 3", ["quit.kiv"], "", "1\n", "", 3),
    ("an error", ["fails.kiv"], "", "1\n",
     "*** Script Error: no-such-word has no value\n*** Where: try\n*** Near : no-such-word print 2\n", 254),
    ("no header", ["no-header.kiv"], "", "", "*** Error: Kiv header not found!\n", 1),
    ("a lower-case header", ["lower.kiv"], "", "", "*** Error: Kiv header not found!\n", 1),
    ("Kiv/System", ["system.kiv"], "", "", "*** Error: contains Kiv/System code which requires compilation!\n", 1),
    ("a load error", ["bad-load.kiv"], "", "", "*** Syntax Error: (line 3) missing ] at [1\n*** Where: transcode\n*** Near : transcode pos\n", 1),
    ("text before the header", ["after-text.kiv"], "", "found\n", "", 0),
    ("halt", ["halts.kiv"], "", "a(halted)\n", "", 0),
    ("--catch with piped commands", ["--catch", "print.kiv"], "6 * 7\nprint system/console/catch?\n",
     "hello\n== 42\ntrue\n", "", 0),
    ("--catch after an error", ["--catch", "fails.kiv"], "1 + 1\n",
     "1\n*** Script Error: no-such-word has no value\n*** Where: try\n*** Near : no-such-word print 2\n== 2\n", "", 0),
    ("-- before a --name script", ["--", "--odd.kiv"], "", "odd name\n", "", 0),
    ("a script in a subfolder with its own args", ["--cli", "sub/args.kiv", "a", "b c"], "",
     '%sub/\n["a" "b c"]\n{a "b c"}\n%sub/args.kiv\n', "", 0),
    ("an unreadable file", ["missing.kiv"], "", "", None, 254),
]

failures = []
with tempfile.TemporaryDirectory() as folder:
    for name, text in FILES.items():
        path = pathlib.Path(folder) / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(text, encoding="utf-8")
    for name, args, stdin, want_out, want_err, want_status in CASES:
        proc = subprocess.run([kiv, *args], input=stdin.encode(), capture_output=True, cwd=folder, timeout=60)
        out = proc.stdout.decode("utf-8", "replace")
        err = proc.stderr.decode("utf-8", "replace")
        err_ok = err.startswith("*** Access Error: cannot open: %missing.kiv") if want_err is None else err == want_err
        if out != want_out or not err_ok or proc.returncode != want_status:
            failures.append(f"{name}: status {proc.returncode} (want {want_status})\n--- out\n{out}--- want\n{want_out}"
                            f"--- err\n{err}--- want\n{want_err}")
for f in failures:
    print(f)
sys.exit(1 if failures else 0)
