#!/usr/bin/env python3
"""The settings start-up makes from the process: the per-user folder and the command line.

- system/options/cache for a table of environments: XDG_CONFIG_HOME absolute gives $XDG_CONFIG_HOME/kiv/;
  relative, empty or unset falls back to $HOME/.config/kiv/; HOME unset or relative takes the home folder of
  the password database (Python's pwd module). The answer is never a folder under /tmp unless the home itself
  lies there.
- system/options/boot is argv[0] and system/options/args the script's own arguments, each exactly as the
  process received it: blanks, double quotes and empty arguments come through unchanged.

Run as: test_start_up_settings.py BUILD_DIR
"""
import os
import pwd
import subprocess
import sys
import tempfile

BUILD = sys.argv[1] if len(sys.argv) > 1 else "build"
KIV = os.path.abspath(f"{BUILD}/kiv")
failures = []

SCRIPT = "Kiv []\nprint mold system/options/cache\nprint mold system/options/boot\nforeach a system/options/args [print mold a]\n"


def run(env, args=()):
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "s.kiv")
        with open(path, "w", encoding="utf-8") as f:
            f.write(SCRIPT)
        r = subprocess.run([KIV, path, *args], capture_output=True, env=env, timeout=60)
    if r.returncode != 0 or r.stderr:
        failures.append(f"status {r.returncode}: {r.stderr.decode(errors='replace')}")
    return r.stdout.decode("utf-8", "replace").split("\n")


def kiv_text(text):
    """The molded form of a string or file text of plain printable ASCII without braces or carets."""
    return '{' + text + '}' if '"' in text else '"' + text + '"'


database_home = pwd.getpwuid(os.getuid()).pw_dir.rstrip("/") or ""
base = {k: v for k, v in os.environ.items() if k not in ("HOME", "XDG_CONFIG_HOME")}
with tempfile.TemporaryDirectory() as home:
    cases = [
        ("XDG absolute", {"XDG_CONFIG_HOME": "/srv/conf", "HOME": home}, "/srv/conf/kiv/"),
        ("XDG absolute with slash", {"XDG_CONFIG_HOME": "/srv/conf/", "HOME": home}, "/srv/conf/kiv/"),
        ("XDG relative", {"XDG_CONFIG_HOME": "conf", "HOME": home}, home + "/.config/kiv/"),
        ("XDG empty", {"XDG_CONFIG_HOME": "", "HOME": home}, home + "/.config/kiv/"),
        ("XDG unset", {"HOME": home}, home + "/.config/kiv/"),
        ("HOME with slash", {"HOME": home + "/"}, home + "/.config/kiv/"),
        ("HOME root", {"HOME": "/"}, "/.config/kiv/"),
        ("HOME unset", {}, database_home + "/.config/kiv/"),
        ("HOME relative", {"HOME": "relative/home"}, database_home + "/.config/kiv/"),
    ]
    for name, extra, wanted in cases:
        lines = run({**base, **extra})
        got = lines[0]
        if got != "%" + wanted:
            failures.append(f"{name}: cache {got!r}, expected %{wanted}")
        if got.startswith("%/tmp/") and not wanted.startswith("/tmp/"):
            failures.append(f"{name}: cache under /tmp: {got}")

arguments = ["a b", '"q"', "", "  two  blanks ", "tab\there", "--catch"]
lines = run(dict(os.environ), arguments)
if lines[1] != kiv_text(KIV):
    failures.append(f"boot {lines[1]!r}, expected {KIV!r}")
got = lines[2:-1]
wanted = [kiv_text(a.replace("\t", "^-")) for a in arguments]
if got != wanted:
    failures.append(f"args {got!r}, expected {wanted!r}")

for failure in failures:
    print(failure)
print(f"{len(failures)} failures")
sys.exit(1 if failures else 0)
