#!/usr/bin/env python3
"""The file path functions against Python, in a fresh temporary folder.

Random paths (fixed seed): clean-path of files against posixpath.normpath (a trailing slash kept), of URLs
against urllib.parse.urljoin's removal of dot segments; split-path and normalize-dir against os.path.
Then the folder words on the disk: make-dir (with /deep, and its undoing when a level cannot be made),
change-dir and what-dir, and flip-exe-flag on a PE file built here with struct and on files that are not one.

Run as: test_file_paths.py BUILD_DIR
"""
import os
import posixpath
import random
import struct
import subprocess
import sys
import tempfile
import urllib.parse

BUILD = sys.argv[1] if len(sys.argv) > 1 else "build"
KIV = os.path.abspath(os.path.join(BUILD, "kiv"))
SEED = int(os.environ.get("KIV_ORACLE_SEED", "4013"))
failures = []


def run(folder, script):
    path = os.path.join(folder, ".script.kiv")
    with open(path, "w", encoding="utf-8") as f:
        f.write("Kiv [] " + script)
    proc = subprocess.run([KIV, "--cli", path], cwd=folder, capture_output=True, timeout=120)
    os.remove(path)
    if proc.returncode != 0 or proc.stderr:
        failures.append(f"script failed ({proc.returncode}): {proc.stderr.decode(errors='replace')}")
    return proc.stdout.decode("utf-8").splitlines()


def check(name, got, want):
    if got != want:
        failures.append(f"{name}: got {got!r}, want {want!r}")


def kiv_file(text):
    return '%""' if text == "" else "%" + text


def random_path(rng, names=("a", "bc", "x.y", ".", "..", "", "...")):
    segments = [rng.choice(names) for _ in range(rng.randint(0, 6))]
    text = "/".join(segments)
    if rng.random() < 0.4:
        text = "/" * rng.randint(1, 3) + text
    if rng.random() < 0.3:
        text += "/"
    return text


def expected_clean_file(path, cwd):
    absolute = path if path.startswith("/") else cwd + "/" + path
    cleaned = posixpath.normpath(absolute)
    if cleaned.startswith("//"):  # POSIX leaves two leading slashes to the system; Linux reads them as one
        cleaned = "/" + cleaned.lstrip("/")
    if absolute.endswith("/") and cleaned != "/":
        cleaned += "/"
    return cleaned


def pops_the_root(path):
    """urljoin lets a surplus ".." take the root's empty segment, so a later empty segment becomes the root
    again; RFC 3986 (section 5.2.4) and browsers keep "//" there. The tables cover that case."""
    resolved, popped = [], False
    for segment in path.split("/"):
        if segment == ".." and resolved == [""]:
            popped = True
        if popped and segment == "":
            return True
        if segment == "..":
            resolved = resolved[:-1]
        elif segment != ".":
            resolved.append(segment)
    return False


def clean_path_cases(folder, rng):
    cwd = os.path.realpath(folder)
    files = [random_path(rng) for _ in range(1500)]
    got = run(folder, "".join(f"print clean-path {kiv_file(p)}\n" for p in files))
    check("clean-path of files answers", len(got), len(files))
    for path, line in zip(files, got):
        check(f"clean-path {kiv_file(path)}", line, expected_clean_file(path, cwd))

    urls = []
    while len(urls) < 1500:
        path = "/" + random_path(rng).lstrip("/")
        if rng.random() < 0.2:
            path += "?q=" + random_path(rng)
        if not pops_the_root(path.split("?")[0]):
            urls.append("http://h" + path)
    got = run(folder, "".join(f"print clean-path {u}\n" for u in urls))
    check("clean-path of URLs answers", len(got), len(urls))
    for url, line in zip(urls, got):
        check(f"clean-path {url}", line, urllib.parse.urljoin("http://h/", url[len("http://h"):]))


def expected_split(path):
    """[folder target] as split-path gives them, from os.path.split of the path without its trailing slashes."""
    if (path and path.strip("/") == "") or path in (".", "./", "..", "../"):
        return [path if path.endswith("/") else path + "/", None]
    stripped = path.rstrip("/")
    head, tail = os.path.split(stripped)
    target = tail + path[len(stripped):]
    folder = path[: len(path) - len(target)]
    if folder.rstrip("/") != head.rstrip("/"):
        return ["os.path.split gives the folder " + head, target]
    folder = folder or "./"
    if target in (".", ".."):
        target += "/"
    return [folder, target]


def split_and_normalize_cases(folder, rng):
    cwd = os.path.realpath(folder)
    paths = [random_path(rng) for _ in range(1500)]
    script = "".join(f"print mold split-path {kiv_file(p)}\n" for p in paths)
    got = run(folder, script)
    check("split-path answers", len(got), len(paths))
    for path, line in zip(paths, got):
        folder_part, target = expected_split(path)
        want = f"[{kiv_file(folder_part)} {'none' if target is None else kiv_file(target)}]"
        check(f"split-path {kiv_file(path)}", line, want)

    # normalize-dir cleans a relative path under the active folder and takes an absolute one as it is.
    paths = [random_path(rng) for _ in range(1000)]
    got = run(folder, "".join(f"print normalize-dir {kiv_file(p)}\n" for p in paths))
    check("normalize-dir answers", len(got), len(paths))
    for path, line in zip(paths, got):
        if path.startswith("/"):
            want = path if path.endswith("/") else path + "/"
        else:
            want = posixpath.normpath(posixpath.join(cwd, path)).rstrip("/") + "/"
        check(f"normalize-dir {kiv_file(path)}", line, want)


SHOW = 'show: func [code /local r] [r: try code either error? r [print [r/type r/id mold r/arg1]] [print mold r]]\n'


def folder_cases(folder):
    cwd = os.path.realpath(folder)
    os.mkdir(os.path.join(folder, "keep"))
    with open(os.path.join(folder, "f"), "w") as f:
        f.write("x")
    got = run(folder, SHOW + r'''
show [make-dir/deep %x/y/z]
show [make-dir %x/y/z/]
show [make-dir %""]
show [make-dir %one]
show [make-dir %missing/two/]
show [make-dir %f/]
show [make-dir/deep %a/b/c/../../../f/]
show [exists? %a/]
show [make-dir/deep %keep/n/m/../../../f/]
show [exists? %keep/n/]
show [exists? %keep/]
show [make-dir/deep %/]
''')
    check("make-dir", got, [
        "%x/y/z/",
        "%x/y/z/",
        '%""',
        "%one/",
        "access no-create %missing/two/",
        "access no-create %f/",
        "access cannot-open %a/b/c/../../../f/",
        "false",
        "access cannot-open %keep/n/m/../../../f/",
        "false",
        "true",
        "%/",
    ])
    for name in ("x", "x/y", "x/y/z", "one"):
        check(f"{name} is a folder", os.path.isdir(os.path.join(folder, name)), True)
    check("the undone levels are gone", sorted(os.listdir(folder)), ["f", "keep", "one", "x"])
    check("keep is empty again", os.listdir(os.path.join(folder, "keep")), [])

    os.makedirs(os.path.join(folder, "c", "a", "b"))
    got = run(folder, SHOW + r'''
show [what-dir]
show [change-dir %c/a/b]
show [what-dir]
show [clean-path %../x]
show [get-current-dir]
show [change-dir %nowhere]
show [what-dir]
show [change-dir %../../../f]
show [change-dir 'keep]
show [change-dir %..]
show [what-dir]
show [system/options/path]
system/options/path: %../
show [get-current-dir]
show [what-dir]
show [clean-path %../x/./y/..]
''')
    check("change-dir and what-dir", got, [
        f"%{cwd}/",
        f"%{cwd}/c/a/b/",
        f"%{cwd}/c/a/b/",
        f"%{cwd}/c/a/x",
        f'"{cwd}/c/a/b/"',
        f"access cannot-open %{cwd}/c/a/b/nowhere/",
        f"%{cwd}/c/a/b/",
        f"access cannot-open %{cwd}/f/",
        f"access cannot-open %{cwd}/c/a/b/keep/",
        f"%{cwd}/c/a/",
        f"%{cwd}/c/a/",
        f"%{cwd}/c/a/",
        f'"{cwd}/c/"',
        "%../",
        "%../../x",
    ])


def pe_image(subsystem, stub=b"This PE program cannot be run in DOS mode.\r\n$"):
    """A 64-bit PE image: DOS header with its stub (holding the letters PE, to trap a search for them), the
    signature at 80h, the file header and an optional header whose Subsystem word is `subsystem`."""
    dos = bytearray(0x80)
    dos[0:2] = b"MZ"
    dos[0x40 : 0x40 + len(stub)] = stub
    struct.pack_into("<I", dos, 0x3C, 0x80)
    file_header = struct.pack("<HHIIIHH", 0x8664, 0, 0, 0, 0, 240, 0x22)
    optional = bytearray(240)
    struct.pack_into("<H", optional, 0, 0x20B)
    struct.pack_into("<H", optional, 68, subsystem)
    return bytes(dos) + b"PE\0\0" + file_header + bytes(optional) + b"\0" * 64


def flip_cases(folder):
    gui = pe_image(2)
    os.mkdir(os.path.join(folder, "bin"))
    files = {"gui.exe": gui, "bin/kiv.exe": pe_image(3), "text.txt": b"a PE in plain text, long enough " * 8,
             "native.exe": pe_image(1), "short.exe": gui[:0x80 + 80], "bad-offset.exe": gui[:0x3C] + b"\xff" * 4 + gui[0x40:]}
    for name, data in files.items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)
    os.chmod(os.path.join(folder, "gui.exe"), 0o751)
    got = run(folder, SHOW + r'''
flip-exe-flag %gui.exe
print pick read/binary %gui.exe 221
flip-exe-flag %bin/
print pick read/binary %bin/kiv.exe 221
flip-exe-flag %bin/kiv.exe
show [flip-exe-flag %text.txt]
show [flip-exe-flag %native.exe]
show [flip-exe-flag %short.exe]
show [flip-exe-flag %bad-offset.exe]
show [flip-exe-flag %missing.exe]
''')
    check("flip-exe-flag", got, [
        "3",
        "2",
        "script invalid-data %text.txt",
        "script invalid-data %native.exe",
        "script invalid-data %short.exe",
        "script invalid-data %bad-offset.exe",
        "access cannot-open %missing.exe",
    ])
    with open(os.path.join(folder, "gui.exe"), "rb") as f:
        once = f.read()
    flipped = bytearray(gui)
    flipped[0x80 + 4 + 20 + 68] = 3
    check("one flip changes the Subsystem byte alone", once, bytes(flipped))
    check("the flipped file keeps its mode", os.stat(os.path.join(folder, "gui.exe")).st_mode & 0o777, 0o751)
    run(folder, "flip-exe-flag %gui.exe\n")
    for name, data in files.items():
        with open(os.path.join(folder, name), "rb") as f:
            check(f"{name} after flips and refusals", f.read() == data, True)
    check("no temporary file is left", sorted(os.listdir(folder)), sorted(["bin", *[n for n in files if "/" not in n]]))


def main():
    rng = random.Random(SEED)
    with tempfile.TemporaryDirectory(prefix="kiv-paths-") as folder:
        clean_path_cases(folder, rng)
        split_and_normalize_cases(folder, rng)
    for cases in (folder_cases, flip_cases):
        with tempfile.TemporaryDirectory(prefix="kiv-paths-") as folder:
            cases(folder)
    for failure in failures[:40]:
        print(failure)
    if failures:
        print(f"{len(failures)} failures (seed {SEED})")
        sys.exit(1)


main()
