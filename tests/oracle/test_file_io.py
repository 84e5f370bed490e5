#!/usr/bin/env python3
"""read and write of file! values in a fresh temporary folder, checked against Python's own file reads and
os.listdir: text and binary round trips, /lines over LF, CR LF and empty lines, /part, /seek, /append, a
folder listing with spaces, an accented name and a link to a folder, a FIFO (size 0) read, a table of
failures that must raise the named error and leave the disk as it was, and query, delete and rename with
their none and false answers checked against os.stat and the disk.

Run as: test_file_io.py BUILD_DIR
"""
import os
import resource
import stat
import subprocess
import sys
import tempfile
import datetime
import threading

BUILD = sys.argv[1] if len(sys.argv) > 1 else "build"
KIV = os.path.abspath(os.path.join(BUILD, "kiv"))
failures = []


def run(folder, script, file_limit=None):
    path = os.path.join(folder, "script.kiv")
    with open(path, "w", encoding="utf-8") as f:
        f.write("Kiv [] " + script)
    limit = (lambda: resource.setrlimit(resource.RLIMIT_FSIZE, (file_limit, file_limit))) if file_limit else None
    proc = subprocess.run([KIV, "--cli", path], cwd=folder, capture_output=True, timeout=60, preexec_fn=limit)
    if proc.returncode != 0:
        failures.append(f"script failed ({proc.returncode}): {proc.stderr.decode(errors='replace')}\n{script}")
    os.remove(path)
    return proc.stdout.decode("utf-8").splitlines()


def check(name, got, want):
    if got != want:
        failures.append(f"{name}: got {got!r}, want {want!r}")


def hexed(data):
    return "#{" + data.hex().upper() + "}"


def round_trips(folder):
    text = "héllo\nwörld ☃\n"
    lines = run(folder, f'''write %t.txt {{{text}}}
write/binary %b.bin #{{00FF0D0A80}}
write/append %fresh.txt "ab"
write/append %fresh.txt "cd"
write %s.txt "0123456789"
write/seek %s.txt "XY" 3
write/part %p.txt "ééé" 2
write/lines %l.txt ["x" "" "z"]
print mold to binary! read %t.txt
print mold read/binary %b.bin
''')
    files = {n: open(os.path.join(folder, n), "rb").read() for n in os.listdir(folder)}
    check("text written", files["t.txt"], text.encode())
    check("binary written", files["b.bin"], b"\x00\xff\r\n\x80")
    check("append creates then appends", files["fresh.txt"], b"abcd")
    check("seek keeps the rest", files["s.txt"], b"012XY56789")
    check("part counts characters", files["p.txt"], "éé".encode())
    check("lines end with LF", files["l.txt"], b"x\n\nz\n")
    check("text read back", lines[0], hexed(text.encode()))
    check("binary read back", lines[1], hexed(b"\x00\xff\r\n\x80"))


def line_reads(folder):
    cases = [b"a\nb\n", b"a\r\nb\r\n", b"a\n\n\nb", b"", b"\n", b"last\r"]
    for i, data in enumerate(cases):
        with open(os.path.join(folder, f"in{i}.txt"), "wb") as f:
            f.write(data)
    script = "".join(f"foreach s read/lines %in{i}.txt [print mold to binary! s]\nprint '---\n" for i in range(len(cases)))
    got, block = [], []
    for line in run(folder, script):
        if line == "---":
            got.append(block)
            block = []
        else:
            block.append(line)
    for data, lines in zip(cases, got):
        text = data.decode()
        want = [s[:-1] if s.endswith("\r") and n < len(text.split("\n")) - 1 else s for n, s in enumerate(text.split("\n"))]
        if text.endswith("\n") or text == "":
            want = want[:-1]
        check(f"lines of {data!r}", lines, [hexed(s.encode()) for s in want])


def part_and_seek(folder):
    data = bytes(range(20))  # short: mold wraps long binaries
    with open(os.path.join(folder, "d.bin"), "wb") as f:
        f.write(data)
    cases = [("read/binary/part %d.bin 0", b""), ("read/binary/seek %d.bin 500", b""),
             ("read/binary/seek %d.bin 20", b""), ("read/binary/part %d.bin 7", data[:7]),
             ("read/binary/seek/part %d.bin 15 50", data[15:]), ("read/binary/seek %d.bin 3", data[3:])]
    lines = run(folder, "".join(f"print mold {code}\n" for code, _ in cases))
    for (code, want), got in zip(cases, lines):
        check(code, got, hexed(want))


def listing(folder):
    tree = os.path.join(folder, "tree")
    os.makedirs(os.path.join(tree, "sub folder"))
    os.makedirs(os.path.join(tree, "été"))
    for name in ("b file.txt", "A.txt", "ü"):
        open(os.path.join(tree, name), "w").close()
    os.symlink("sub folder", os.path.join(tree, "link"))
    os.symlink("missing", os.path.join(tree, "dangling"))
    want = sorted(n + "/" if os.path.isdir(os.path.join(tree, n)) else n for n in os.listdir(tree))
    check("listing", run(folder, "foreach n read %tree/ [print n]\n"), want)
    check("empty listing", run(folder, "print length? read %tree/sub%20folder/\n"), ["0"])


def fifo_read(folder):
    path = os.path.join(folder, "pipe")
    os.mkfifo(path)
    data = b"x" * 200000

    def feed():
        with open(path, "wb") as f:
            f.write(data)

    writer = threading.Thread(target=feed)
    writer.start()
    check("fifo read", run(folder, "print length? read/binary %pipe\n"), [str(len(data))])
    writer.join()


def failures_table(folder):
    os.symlink("loop", os.path.join(folder, "loop"))
    os.symlink("nowhere", os.path.join(folder, "dangling"))
    os.makedirs(os.path.join(folder, "dir"))
    with open(os.path.join(folder, "plain"), "w") as f:
        f.write("kept")
    cases = [("read %missing", "cannot-open"), ("read %dir", "cannot-open"), ("read %plain/x", "cannot-open"),
             ("read %loop", "cannot-open"), ("read %dangling", "cannot-open"), ("read %nothere/", "cannot-open"),
             ("write %plain/x 1", "no-create"), ("write %nothere/x 1", "no-create"), ("write %dir/ 1", "no-create"),
             ("write %/dev/full 1", "no-create"), ("read/seek %plain -1", "invalid-refine-arg")]
    before = sorted(os.listdir(folder))
    lines = run(folder, "".join(f"e: try [{code}] print e/id\n" for code, _ in cases))
    for (code, want), got in zip(cases, lines):
        check(code, got, want)
    check("disk unchanged", sorted(os.listdir(folder)), before)
    check("file unchanged", open(os.path.join(folder, "plain")).read(), "kept")
    reason = run(folder, "e: try [read %missing] print e/arg2\n")
    check("reason text", reason, [os.strerror(2)])


def replacing_write(folder):
    target = os.path.join(folder, "mode.sh")
    with open(target, "w") as f:
        f.write("old")
    os.chmod(target, 0o751)
    os.symlink("mode.sh", os.path.join(folder, "via"))
    os.symlink("via", os.path.join(folder, "via2"))
    run(folder, 'write %mode.sh "new"\nwrite %via2 "newer"\nwrite %/dev/null "gone"\n')
    check("mode kept", stat.S_IMODE(os.stat(target).st_mode), 0o751)
    check("links kept", [os.path.islink(os.path.join(folder, n)) for n in ("via", "via2")], [True, True])
    check("written through the link", open(target).read(), "newer")
    check("device kept", stat.S_ISCHR(os.stat("/dev/null").st_mode), True)
    check("over ulimit -f", run(folder, 'e: try [write %mode.sh "12345678"] print e/id\n', file_limit=4), ["no-create"])
    check("old content kept", open(target).read(), "newer")
    check("no temporary left", sorted(os.listdir(folder)), ["mode.sh", "via", "via2"])


def molded_utc(ns):
    ms = ns // 1000000 % 1000
    d = datetime.datetime(1970, 1, 1) + datetime.timedelta(seconds=ns // 1000000000)
    text = f"{d.day}-{d:%b}-{d.year}/{d.hour}:{d.minute:02}:{d.second:02}"
    return text + ("." + f"{ms:03}".rstrip("0") if ms else "")


def query_dates(folder):
    times = [0, -86401500000000, 1700000000250000000, 951782400999000000]
    for i, ns in enumerate(times):
        open(os.path.join(folder, f"q{i}"), "w").close()
        os.utime(os.path.join(folder, f"q{i}"), ns=(ns, ns))
    os.mkdir(os.path.join(folder, "sub"))
    os.symlink("q2", os.path.join(folder, "link"))
    names = [f"%q{i}" for i in range(len(times))] + ["%sub/", "%sub", "%link", "%q0/", "%missing", "%missing/"]
    got = run(folder, "foreach f [" + " ".join(names) + "] [print mold query f]\n")
    sub_ns = os.stat(os.path.join(folder, "sub")).st_mtime_ns
    want = [molded_utc(ns) for ns in times] + [molded_utc(sub_ns)] * 2 + [molded_utc(times[2])] + ["none"] * 3
    check("query dates", got, want)


def delete_and_rename(folder):
    for name in ("f", "keep", "other"):
        with open(os.path.join(folder, name), "w") as f:
            f.write(name)
    os.makedirs(os.path.join(folder, "full", "inner"))
    os.mkdir(os.path.join(folder, "empty"))
    os.symlink("full", os.path.join(folder, "to-full"))
    cases = [  # Kiv expression, answer
        ("delete %f", "true"), ("delete %f", "false"), ("delete %empty/", "true"), ("delete %full", "false"),
        ("delete %keep/", "false"), ("delete %to-full", "true"), ("rename %keep %moved", "true"),
        ("rename %moved %other", "false"), ("rename %missing %x", "false"), ("rename %moved %no/such", "false"),
    ]
    got = run(folder, "".join(f"print {expr}\n" for expr, _ in cases))
    check("delete and rename answers", got, [answer for _, answer in cases])
    check("what is left", sorted(os.listdir(folder)), ["full", "moved", "other"])
    check("the folder is whole", os.listdir(os.path.join(folder, "full")), ["inner"])
    check("no replace on rename", [open(os.path.join(folder, n)).read() for n in ("moved", "other")], ["keep", "other"])


for case in (round_trips, line_reads, part_and_seek, listing, fifo_read, failures_table, replacing_write, query_dates,
             delete_and_rename):
    with tempfile.TemporaryDirectory() as folder:
        case(folder)

for failure in failures:
    print(failure)
sys.exit(1 if failures else 0)
