#!/usr/bin/env python3
"""The system routines against Python: count-chars against Python's UTF-8 decoding on random text and
positions; exists?, create-dir and set-current-dir with their errors in a fresh temporary folder, permission
refusals included (as nobody when run as root); os-info against os.uname.

Run as: test_system_routines.py BUILD_DIR
"""
import os
import random
import shutil
import subprocess
import sys
import tempfile

BUILD = sys.argv[1] if len(sys.argv) > 1 else "build"
KIV = os.path.abspath(os.path.join(BUILD, "kiv"))
failures = []


def run(folder, script, prefix=()):
    path = os.path.join(folder, "script.kiv")
    with open(path, "w", encoding="utf-8") as f:
        f.write("Kiv [] " + script)
    os.chmod(path, 0o644)
    proc = subprocess.run([*prefix, KIV, "--cli", path], cwd=folder, capture_output=True, timeout=120)
    os.remove(path)
    if proc.returncode != 0:
        failures.append(f"script failed ({proc.returncode}): {proc.stderr.decode(errors='replace')}")
    return proc.stdout.decode("utf-8").splitlines()


def check(name, got, want):
    if got != want:
        failures.append(f"{name}: got {got!r}, want {want!r}")


def counted_chars(data, start, pos):
    """Characters whose first byte lies in [start, pos), decoding data[start:] as Python does: each byte
    that cannot begin or continue a sequence is one character of its own."""
    pos = min(pos, len(data))
    count, at = 0, start
    for ch in data[start:].decode("utf-8", errors="replace"):
        if at >= pos:
            break
        count += 1
        at += 1 if ch == "\ufffd" else len(ch.encode("utf-8"))
    return count


def count_chars_cases(folder):
    rng = random.Random(1234)
    alphabet = "aZ9 é߷€你😀\U0010FFFF\u0080"
    cases, lines = [], []
    for _ in range(300):
        data = "".join(rng.choice(alphabet) for _ in range(rng.randint(0, 12))).encode("utf-8")
        start = rng.randint(0, len(data))
        pos = rng.randint(0, len(data) + 4)
        cases.append((data, start, pos))
        # pos's index may lie past start's tail: it comes from a longer series
        lines.append(f"print count-chars skip #{{{data.hex()}}} {start} skip #{{{'00' * (len(data) + 4)}}} {pos}")
    got = run(folder, "\n".join(lines) + "\n")
    for (data, start, pos), line in zip(cases, got):
        check(f"count-chars of {data.hex()} from {start} to {pos}", int(line), counted_chars(data, start, pos))
    check("count-chars answers", len(got), len(cases))


def folder_cases(folder):
    os.mkdir(os.path.join(folder, "kept"))
    with open(os.path.join(folder, "file"), "w") as f:
        f.write("x")
    os.symlink("nowhere", os.path.join(folder, "dangling"))
    got = run(folder, r'''
show: func [code] [r: try code either error! = type? r [print [r/type r/id mold r/arg1]] [print mold r]]
show [exists? %kept]
show [exists? %kept/]
show [exists? %file]
show [exists? %file/]
show [exists? %missing]
show [exists? %dangling]
show [exists? %"a^@b"]
show [create-dir %new]
show [exists? %new/]
show [create-dir %new]
show [create-dir %missing/child]
show [create-dir %file/child]
show [create-dir %"é ü"]
show [set-current-dir %missing]
show [set-current-dir %file]
r: try [set-current-dir %"a^@b"] print [r/type r/id]
here: get-current-dir
show [set-current-dir %kept]
print get-current-dir = append copy here "kept/"
show [create-dir %inner]
show [set-current-dir %..]
print get-current-dir = here
''')
    check("folder routines", got, [
        "true", "true", "true", "false", "false", "true", "false",
        "%new", "true",
        "access no-create %new", "access no-create %missing/child", "access no-create %file/child", '%"é ü"',
        "access cannot-open %missing", "access cannot-open %file", 'access cannot-open',
        "%kept", "true", "%inner", "%..", "true",
    ])
    check("folders made", sorted(os.listdir(folder)), sorted(["kept", "file", "dangling", "new", "é ü"]))
    check("folder made inside the new current folder", os.listdir(os.path.join(folder, "kept")), ["inner"])
    got = run(folder, "print get-current-dir\n")
    check("get-current-dir ends with a slash", got, [os.path.realpath(folder) + "/"])
    got = run(folder, '''create-dir %gone set-current-dir %gone delete %../gone/
r: try [get-current-dir] print [r/type r/id mold r/arg1]
''')
    check("get-current-dir of a removed folder", got, ["access cannot-open %./"])


def permission_cases(folder):
    """Folders the user may not write or enter; as nobody when the tests run as root."""
    prefix = ()
    if os.getuid() == 0:
        if not shutil.which("setpriv"):
            return
        prefix = ("setpriv", "--reuid=65534", "--regid=65534", "--clear-groups")
    os.chmod(folder, 0o755)
    os.mkdir(os.path.join(folder, "locked"), 0o555)
    os.mkdir(os.path.join(folder, "closed"), 0o700)
    os.mkdir(os.path.join(folder, "closed", "inner"))
    if os.getuid() == 0:
        os.chown(os.path.join(folder, "locked"), 0, 0)
    os.chmod(os.path.join(folder, "locked"), 0o555)
    os.chmod(os.path.join(folder, "closed"), 0o700 if os.getuid() == 0 else 0o000)
    got = run(folder, r'''
show: func [code] [r: try code either error! = type? r [print [r/type r/id mold r/arg1]] [print mold r]]
show [create-dir %locked/new]
show [set-current-dir %closed]
show [exists? %closed/inner]
show [exists? %locked]
''', prefix)
    os.chmod(os.path.join(folder, "closed"), 0o700)
    check("permission refusals", got, [
        "access no-create %locked/new", "access cannot-open %closed", "false", "true"])
    check("nothing made in the locked folder", os.listdir(os.path.join(folder, "locked")), [])


def os_info_case(folder):
    u = os.uname()
    got = run(folder, "i: os-info\nprint [i/name]\nprint [i/arch]\nprint [i/version]\nprint [i/build]\n")
    arch = {"x86_64": "x86-64", "aarch64": "ARM64", "i686": "x86-32"}.get(u.machine, got[1] if len(got) > 1 else "")
    numbers, digits = [], ""
    for c in u.release + " ":
        if c.isdigit():
            digits += c
        elif digits:
            numbers.append(int(digits))
            digits = ""
    version = ".".join(str(min(n, 255)) for n in (numbers + [0, 0, 0])[:3])
    build = str(numbers[3]) if len(numbers) > 3 else "0"
    check("os-info", got, ["Linux " + u.release, arch, version, build])


def main():
    for case in (count_chars_cases, folder_cases, permission_cases, os_info_case):
        with tempfile.TemporaryDirectory(prefix="kiv-routines-") as folder:
            case(folder)
    for failure in failures:
        print(failure)
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
