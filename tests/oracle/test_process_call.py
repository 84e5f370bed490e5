#!/usr/bin/env python3
"""call against independent oracles, in a fresh temporary folder: command strings split exactly as Python's
shlex.split splits them (a python3 child prints its argv as JSON) and refused where shlex refuses them; no
shell unless asked; redirection files appended to, created with the umask, and an unopenable one (a
missing folder, a folder, a FIFO without a reader) refused before anything starts; file! commands with spaces; 100 MB through input, output and error at once (SHA-256
checked, under a time-out); no descriptor of Kiv reaches the child; the child's signal mask and ignored
signals are those Kiv was started with; the child's folder and environment are Kiv's; unwaited children leave
no zombie; undecodable output decodes as Python's errors="replace" does.

Run as: test_process_call.py BUILD_DIR
"""
import hashlib
import json
import os
import shlex
import stat
import subprocess
import sys
import tempfile

BUILD = sys.argv[1] if len(sys.argv) > 1 else "build"
KIV = os.path.abspath(os.path.join(BUILD, "kiv"))
failures = []


def kiv_string(text):
    """A Kiv string literal holding exactly `text`."""
    out = []
    for ch in text:
        if ch in '"^' or ord(ch) < 32 or ord(ch) == 127:
            out.append(f"^({ord(ch):02X})")
        else:
            out.append(ch)
    return '"' + "".join(out) + '"'


def run(folder, script, timeout=60, **options):
    path = os.path.join(folder, "script.kiv")
    with open(path, "w", encoding="utf-8") as f:
        f.write("Kiv [] " + script)
    try:
        proc = subprocess.run([KIV, "--cli", path], cwd=folder, capture_output=True, timeout=timeout, **options)
    except subprocess.TimeoutExpired:
        failures.append(f"script timed out after {timeout} s:\n{script[:500]}")
        return []
    finally:
        os.remove(path)
    if proc.returncode != 0:
        failures.append(f"script failed ({proc.returncode}): {proc.stderr.decode(errors='replace')}\n{script[:500]}")
    return proc.stdout.decode("utf-8", "replace").splitlines()


def check(name, got, want):
    if got != want:
        failures.append(f"{name}: got {got!r}, want {want!r}")


def argv_splitting(folder):
    with open(os.path.join(folder, "argv.py"), "w") as f:
        f.write("import json, sys\nprint(json.dumps(sys.argv[1:]))\n")
    cases = [
        "a b  c", "'a b' c", '"a b" c', r"a\ b", r'"a\"b"', r'"a\\b"', r'"a\nb"', r"'a\b'", r"a\nb",
        'a"b c"d', "''", 'a "" b', '"" ""', "\t a \n b \r", "é ☃ x", r"\$HOME", "$HOME *.txt ~",
        "a|b >c <d &e; f", "x#y #z", "a\\\\", "'\"'", "\"'\"", r'"\$"', "'a'\"b\"c", "\\'x", "\\\"x",
    ]
    script = "".join(
        f'out: copy "" call/output {kiv_string("python3 argv.py " + case)} out prin out\n' for case in cases)
    got = run(folder, script)
    for i, case in enumerate(cases):
        line = got[i] if i < len(got) else None
        check(f"argv of {case!r}", json.loads(line) if line else None, shlex.split(case))

    refused = ["'open", '"open', "trailing\\", '"esc\\', "a 'b' \"c"]
    for case in refused:
        try:
            shlex.split(case)
            failures.append(f"the oracle accepts {case!r}")
        except ValueError:
            pass
    refused.append("nul\0here")
    script = "".join(
        f'r: try [call/output {kiv_string("python3 argv.py " + case)} ""] print [r/type r/id]\n' for case in refused)
    check("refused command lines", run(folder, script), ["script invalid-arg"] * len(refused))

    got = run(folder, 'out: copy "" print call/output "echo hi; touch pwned" out prin out\n')
    check("no shell between words", got, ["0", "hi; touch pwned"])
    check("no file made by a shell", os.path.exists(os.path.join(folder, "pwned")), False)


def redirection_files(folder):
    log = os.path.join(folder, "log.txt")
    with open(log, "wb") as f:
        f.write(b"before\n")
    with open(os.path.join(folder, "in.txt"), "wb") as f:
        f.write(b"from a file\n")
    script = """print call/output "printf one" %log.txt
print call/error/output "sh -c 'printf two >&2'" %log.txt %log.txt
print call/input/output "cat" %in.txt %copied.txt
print call/input/output "cat" %missing.txt %never.txt
r: try [call/output "touch started" %no/such/folder/out.txt] print [r/type r/id]
r: try [call/error "touch started" %./] print [r/type r/id]
r: try [call/output "touch started" %fifo] print [r/type r/id]
print call/input "touch started" %./
"""
    os.mkfifo(os.path.join(folder, "fifo"))  # no reader: opening it for output must fail, not hang
    old = os.umask(0o027)
    try:
        got = run(folder, script)
    finally:
        os.umask(old)
    check("file redirections", got, ["0", "0", "0", "-1", "access cannot-open", "access cannot-open", "access cannot-open", "-1"])
    check("output and error appended", open(log, "rb").read(), b"before\nonetwo")
    check("input file fed", open(os.path.join(folder, "copied.txt"), "rb").read(), b"from a file\n")
    check("created with 0666 & ~umask", stat.S_IMODE(os.stat(os.path.join(folder, "copied.txt")).st_mode), 0o640)
    check("no output file without a start", os.path.exists(os.path.join(folder, "never.txt")), False)
    check("nothing started when an output file cannot open", os.path.exists(os.path.join(folder, "started")), False)


def file_commands(folder):
    program = os.path.join(folder, "my prog.sh")
    with open(program, "w") as f:
        f.write("#!/bin/sh\nprintf '%s|' \"$0\" \"$@\"\nexit 5\n")
    os.chmod(program, 0o755)
    script = f"""out: copy "" print call/output %"my prog.sh" out print out
out: copy "" print call/output to file! {kiv_string(program)} out print out
out: copy "" print call/shell/output %"my prog.sh" out print out
print call/wait %"no such prog"
"""
    check("file! commands", run(folder, script),
          ["5", "my prog.sh|", "5", program + "|", "5", "./my prog.sh|", "-1"])


def big_exchange(folder):
    size = 100 * 1024 * 1024
    data = os.urandom(size)
    with open(os.path.join(folder, "big.bin"), "wb") as f:
        f.write(data)
    with open(os.path.join(folder, "tee.py"), "w") as f:
        f.write("import sys\n"
                "while True:\n"
                "    chunk = sys.stdin.buffer.read1(65536)\n"
                "    if not chunk: break\n"
                "    sys.stdout.buffer.write(chunk); sys.stdout.buffer.flush()\n"
                "    sys.stderr.buffer.write(chunk); sys.stderr.buffer.flush()\n")
    script = """data: read/binary %big.bin
out: copy #{} err: copy #{}
print call/input/output/error "python3 tee.py" data out err
write %out.bin out
write %err.bin err
"""
    check("100 MB exchange status", run(folder, script, timeout=240), ["0"])
    want = hashlib.sha256(data).hexdigest()
    for name in ("out.bin", "err.bin"):
        path = os.path.join(folder, name)
        got = hashlib.sha256(open(path, "rb").read()).hexdigest() if os.path.exists(path) else None
        check(f"SHA-256 of {name}", got, want)
    # A child that stops reading early ends the feeding quietly.
    got = run(folder, 'out: copy #{} print call/input/output "head -c 10" read/binary %big.bin out print length? out\n')
    check("early close of input", got, ["0", "10"])
    for name in ("big.bin", "out.bin", "err.bin"):
        if os.path.exists(os.path.join(folder, name)):
            os.remove(os.path.join(folder, name))


def without_libc_signals(status):
    # Signals 32 and 33 belong to the C library, which sets their handlers itself (a handled signal is reset by
    # exec), so whether they show as ignored depends on what the library did in Kiv, not on what call does.
    if status is None:
        return None
    libc = (1 << 31) | (1 << 32)
    return {line.split(":")[0]: int(line.split()[1], 16) & ~libc for line in status.splitlines()}


def child_state(folder):
    # A descriptor Kiv inherits without close-on-exec must not reach the child.
    extra = os.open(os.path.join(folder, "held.txt"), os.O_CREAT | os.O_WRONLY, 0o600)
    high = 57
    os.dup2(extra, high, inheritable=True)
    os.close(extra)
    script = """out: copy "" call/input/output "ls /proc/self/fd" "ignored" out write %s0.txt out
out: copy "" call/output "grep -E ^^Sig(Blk|Ign): /proc/self/status" out write %s1.txt out
out: copy "" err: copy "" call/output/error "sh -c 'yes | head -n 1'" out err write %s2.txt err
out: copy "" call/output "sh -c ^\"pwd; printf %s \\^\"$KIV_CALL_PROBE\\^\"^\"" out write %s3.txt out
"""
    env = dict(os.environ, KIV_CALL_PROBE="probe value")
    run(folder, script, pass_fds=(high,), env=env)
    os.close(high)
    got = []
    for i in range(4):
        path = os.path.join(folder, f"s{i}.txt")
        got.append(open(path, encoding="utf-8").read() if os.path.exists(path) else None)
    fds = sorted(int(x) for x in got[0].split()) if got[0] else None
    check("only the standard descriptors (and ls's own) reach the child", fds, [0, 1, 2, 3])
    direct = subprocess.run(["grep", "-E", "^Sig(Blk|Ign):", "/proc/self/status"], capture_output=True, env=env,
                            text=True).stdout
    check("signal mask and ignored signals as Kiv was started with", without_libc_signals(got[1]),
          without_libc_signals(direct))
    ignored = [int(line.split()[1], 16) for line in (got[1] or "").splitlines() if line.startswith("SigIgn")]
    check("SIGPIPE and SIGXFSZ not ignored in the child", [i & ((1 << 12) | (1 << 24)) for i in ignored], [0])
    check("a broken pipe ends yes quietly, without a message", got[2], "")
    check("folder and environment", got[3], os.path.realpath(folder) + "\nprobe value")


def unwaited_children(folder):
    # Polled for up to ten seconds rather than a fixed pause: on a loaded machine the children may end late.
    script = """pids: copy []
loop 20 [append pids call "true"]
long: call "sleep 0.5"
print none = query to file! append copy "/proc/" form long
gone?: func [pid] [none? query to file! append copy "/proc/" form pid]
left: func [/local n] [n: 0 foreach pid append copy pids long [unless gone? pid [n: n + 1]] n]
rounds: 0
until [call/wait "sleep 0.1" rounds: rounds + 1 any [rounds = 100 zero? left]]
print ["left behind:" left]
"""
    check("unwaited children reaped as they end", run(folder, script), ["false", "left behind: 0"])


def undecodable_output(folder):
    samples = [b"a\xffb", b"\xe2\x82", b"\xe2\x82A", b"\xf0\x9f\x98", b"\xed\xa0\x80", b"\xc0\xaf", b"\xf4\x90\x80\x80",
               b"ok \xe2\x82\xac", b"\xef\xbb\xbfbom", b"\xf0\x9f\x98\x80!", b"\x80\x80"]
    for i, sample in enumerate(samples):
        with open(os.path.join(folder, f"s{i}.bin"), "wb") as f:
            f.write(sample)
    script = "".join(f'out: copy "" call/output "cat s{i}.bin" out print mold to binary! out\n'
                     for i in range(len(samples)))
    got = run(folder, script)
    want = ["#{" + s.decode("utf-8", "replace").encode("utf-8").hex().upper() + "}" for s in samples]
    check("captured text decoded with replacement", got, want)


def main():
    with tempfile.TemporaryDirectory() as folder:
        for test in (argv_splitting, redirection_files, file_commands, child_state, unwaited_children,
                     undecodable_output, big_exchange):
            test(folder)
    for failure in failures:
        print(failure)
    sys.exit(1 if failures else 0)


main()
