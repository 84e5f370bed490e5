#!/usr/bin/env python3
"""size?, the environment natives and browse against what the operating system says.

- size? of sparse files around 2^31 bytes (and of 3 GB) is os.path.getsize: integer! below 2^31, float! from
  there on; a folder, a missing file and an unreadable file give none.
- Under `env -i` with known variables (non-ASCII names and values, an empty value, a value holding "="),
  list-env is exactly that map; get-env reads each back; set-env of non-ASCII text is seen by a child process
  started afterwards (through Python reading /proc/self/environ is not possible, so Kiv reads it back with
  get-env and list-env) and none removes it.
- browse starts the `xdg-open` found first on PATH with the target as its one argument: a fake opener records
  its arguments, and a URL full of shell syntax arrives unchanged while the command it holds never runs; a
  file! arrives as its absolute path; with no opener on PATH browse raises access cannot-open.

Run as: test_system_natives.py BUILD_DIR
"""
import os
import subprocess
import sys
import tempfile
import time

BUILD = sys.argv[1] if len(sys.argv) > 1 else "build"
KIV = os.path.abspath(f"{BUILD}/kiv")
failures = []


def run(script, env=None, cwd=None, argv_prefix=()):
    # The console runs a script in its own folder: it lies in the folder it is run from.
    with tempfile.NamedTemporaryFile("w", suffix=".kiv", delete=False, encoding="utf-8", dir=cwd) as f:
        f.write("Kiv []\n" + script)
        path = f.name
    try:
        r = subprocess.run([*argv_prefix, KIV, "--cli", path], capture_output=True, env=env, cwd=cwd, timeout=60)
        return r.stdout.decode("utf-8", "replace"), r.stderr.decode("utf-8", "replace")
    finally:
        os.unlink(path)


def expect(name, got, wanted):
    if got != wanted:
        failures.append(f"{name}:\n  got    {got!r}\n  wanted {wanted!r}")


def kiv_number(n):
    return str(n) if n < 2**31 else f"{n}.0"


def check_sizes(folder):
    sizes = [0, 1, 2**31 - 1, 2**31, 3 * 2**30]
    lines = []
    for i, n in enumerate(sizes):
        path = os.path.join(folder, f"sparse{i}")
        with open(path, "wb") as f:
            f.truncate(n)
        lines.append(f"print [mold size? %{path}]")
    locked = os.path.join(folder, "locked")
    with open(locked, "wb") as f:
        f.write(b"x")
    os.chmod(locked, 0)
    readable = os.access(locked, os.R_OK)  # root reads anything
    lines += [f"print mold size? %{folder}/", f"print mold size? %{folder}", f"print mold size? %{folder}/missing",
              f"print mold size? %{locked}"]
    out, err = run("\n".join(lines) + "\n")
    wanted = [kiv_number(os.path.getsize(os.path.join(folder, f"sparse{i}"))) for i in range(len(sizes))]
    wanted += ["none", "none", "none", "1" if readable else "none"]
    expect("size?", out.splitlines(), wanted)
    expect("size? stderr", err, "")


ENV = {"PATH": "/usr/bin:/bin", "PLAIN": "value", "EMPTY": "", "WITH_EQ": "a=b=c", "NAMÉ": "välue ünïcode €",
       "Mixed": "case"}


def mold_string(s):
    return '"' + s.replace("^", "^^").replace('"', '^"') + '"'


def check_environment():
    env_argv = ["env", "-i"] + [f"{k}={v}" for k, v in ENV.items()]
    script = """m: list-env
print length? m
foreach k keys-of m [print [mold k mold select m k]]
print mold get-env "NAMÉ"
print mold get-env 'Mixed
print mold get-env "MIXED"
print mold get-env "NOPE"
print mold set-env 'Greek "αβγ ∑"
print mold get-env "Greek"
print mold select list-env "Greek"
print mold set-env "Greek" none
print mold get-env "Greek"
print mold find keys-of list-env "Greek"
"""
    out, err = run(script, env={}, argv_prefix=env_argv)
    lines = out.splitlines()
    n = len(ENV)
    expect("list-env count", lines[:1], [str(n)])
    expect("list-env pairs", sorted(lines[1:1 + n]), sorted(f"{mold_string(k)} {mold_string(v)}" for k, v in ENV.items()))
    expect("get-env and set-env", lines[1 + n:], ['"välue ünïcode €"', '"case"', "none", "none", '"αβγ ∑"', '"αβγ ∑"',
                                                '"αβγ ∑"', "none", "none", "none"])
    expect("environment stderr", err, "")


FAKE_OPENER = """#!/bin/sh
# Records its arguments, one per line after their count, then tells the test it is done.
{ printf '%s\\n' "$#"; for a in "$@"; do printf '[%s]\\n' "$a"; done; } > "$RECORD.tmp"
mv "$RECORD.tmp" "$RECORD"
"""


def wait_for(path, seconds=10):
    end = time.time() + seconds
    while time.time() < end:
        if os.path.exists(path):
            with open(path, encoding="utf-8") as f:
                return f.read()
        time.sleep(0.02)
    return None


def check_browse(folder):
    bin_dir = os.path.join(folder, "bin")
    os.mkdir(bin_dir)
    opener = os.path.join(bin_dir, "xdg-open")
    with open(opener, "w") as f:
        f.write(FAKE_OPENER)
    os.chmod(opener, 0o755)
    marker = os.path.join(folder, "ran")
    url = f"http://example.com/a b?q='x'&r=\"y\";touch {marker};$(touch {marker})`touch {marker}`"
    cases = [
        (f'browse to url! {mold_string(url)}', url),
        ("browse %rel/page.html", os.path.join(folder, "rel/page.html")),
        (f"browse %{folder}/abs.html", os.path.join(folder, "abs.html")),
    ]
    for i, (code, wanted) in enumerate(cases):
        record = os.path.join(folder, f"record{i}")
        env = dict(os.environ, PATH=bin_dir + ":" + os.environ.get("PATH", ""), RECORD=record)
        out, err = run(f"{code}\nprint \"browsed\"\n", env=env, cwd=folder)
        expect(f"browse {i} output", (out, err), ("browsed\n", ""))
        got = wait_for(record)
        expect(f"browse {i} arguments", got, f"1\n[{wanted}]\n")
    time.sleep(0.2)
    expect("shell syntax never ran", os.path.exists(marker), False)
    env = dict(os.environ, PATH=os.path.join(folder, "empty"), RECORD=os.path.join(folder, "never"))
    out, err = run('r: try [browse http://example.com] print [r/type r/id mold r/arg1]\n'
                   'r: try [browse to url! "--help"] print [r/type r/id mold r/arg1]\n', env=env)
    expect("browse without an opener", out, "access cannot-open http://example.com\nscript invalid-arg --help\n")


with tempfile.TemporaryDirectory() as folder:
    check_sizes(folder)
with tempfile.TemporaryDirectory() as folder:
    check_browse(folder)
check_environment()

if failures:
    print("\n".join(failures))
    sys.exit(1)
print("ok")
