#!/usr/bin/env python3
"""Starting Kiv with no arguments: it exits with status 0, writes nothing to standard error, and what it
writes to standard output is UTF-8 with LF line ends and no raw ESC, whether standard output is a pipe or
a terminal."""
import os, pathlib, pty, subprocess, sys, tty

kiv = pathlib.Path(sys.argv[1]) / "kiv"
failures = []


def check(where, status, out, err):
    if status != 0:
        failures.append(f"{where}: exit status {status}, expected 0")
    if err:
        failures.append(f"{where}: standard error not empty: {err!r}")
    try:
        out.decode("utf-8")
    except UnicodeDecodeError as e:
        failures.append(f"{where}: output is not UTF-8 ({e})")
    if b"\r" in out:
        failures.append(f"{where}: output holds a CR: {out!r}")
    if b"\x1b" in out:
        failures.append(f"{where}: output holds an ESC: {out!r}")


def run_on_pipe():
    proc = subprocess.run([str(kiv)], stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
    check("pipe", proc.returncode, proc.stdout, proc.stderr)


def run_on_terminal():
    master, slave = pty.openpty()
    tty.setraw(slave)  # the terminal itself adds no CR
    proc = subprocess.Popen([str(kiv)], stdin=subprocess.DEVNULL, stdout=slave, stderr=subprocess.PIPE)
    os.close(slave)
    out = b""
    while True:
        try:
            chunk = os.read(master, 4096)
        except OSError:  # the terminal is gone once the program has ended
            break
        if not chunk:
            break
        out += chunk
    status = proc.wait(timeout=60)
    err = proc.stderr.read()
    os.close(master)
    check("terminal", status, out, err)


run_on_pipe()
run_on_terminal()
for f in failures:
    print(f)
sys.exit(1 if failures else 0)
