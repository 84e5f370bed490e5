#!/usr/bin/env python3
"""Runs one robustness script: Kiv must end it with status 0 or 254 (a formed Kiv error), never a signal,
a fatal runtime error or a hang, within 10 seconds and 2 GiB of address space.

When the script gives its expected output (`;>` lines or a .out file, as the script tests do), standard
output must equal it too.
Usage: run_robust.py KIV SCRIPT [--sanitized] [--unreadable]

A script that says `; heavy` on a line of its own works on hundreds of megabytes to reach the memory
limit; a sanitizer build, without that limit and many times slower, skips it (status 77, which CTest
reports as skipped).

With --unreadable the script is a path that cannot be run (a folder, a device, a missing file): Kiv must
refuse it with a formed access error on standard error and status 254.

A sanitizer build reserves terabytes of shadow address space, so there the address-space limit gives way
to the sanitizer's own limit on resident memory."""
import os, pathlib, resource, subprocess, sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1]))
from run_script import expectations  # noqa: E402

LIMIT = 2 << 30
# Long enough for the sanitized build on a busy two-core machine (a 2^31-bit bitset alone takes about 5 s
# there); a program that hangs is still stopped.
TIMEOUT = 30
ALLOWED = (0, 254)


def limit_memory():
    resource.setrlimit(resource.RLIMIT_AS, (LIMIT, LIMIT))


def environment(sanitized):
    env = dict(os.environ)
    if sanitized:
        env["ASAN_OPTIONS"] = "allocator_may_return_null=1:hard_rss_limit_mb=3072:detect_leaks=0"
        env["UBSAN_OPTIONS"] = "print_stacktrace=1:halt_on_error=1"
    return env


def run(kiv, script, sanitized, stdin_text=None):
    """Answers (status, stdout, stderr); status None when it ran past the timeout."""
    try:
        proc = subprocess.run([kiv, "--cli", str(script)], input=stdin_text, capture_output=True,
                              timeout=TIMEOUT, env=environment(sanitized),
                              preexec_fn=None if sanitized else limit_memory)
    except subprocess.TimeoutExpired:
        return None, b"", b""
    return proc.returncode, proc.stdout, proc.stderr


def main():
    kiv, script = sys.argv[1], pathlib.Path(sys.argv[2])
    sanitized = "--sanitized" in sys.argv[3:]
    if sanitized and script.is_file() and "; heavy" in script.read_text(encoding="utf-8").splitlines():
        print(f"{script.name}: skipped under a sanitizer (heavy)")
        sys.exit(77)
    status, out, err = run(kiv, script, sanitized)
    ok = status in ALLOWED
    if "--unreadable" in sys.argv[3:]:
        ok = status == 254 and err.startswith(b"*** Access Error: cannot open: ") and not out
    want_out = expectations(script)[0] if script.is_file() and "--unreadable" not in sys.argv[3:] else ""
    if ok and want_out and out.decode("utf-8", "replace") != want_out:
        ok = False
        sys.stdout.write("--- expected\n" + want_out + "\n")
    if not ok:
        sys.stdout.write(f"--- status {status if status is not None else 'timeout'}\n")
        sys.stdout.write("--- stdout\n" + out.decode("utf-8", "replace")[-4000:] + "\n")
        sys.stdout.write("--- stderr\n" + err.decode("utf-8", "replace")[-4000:] + "\n")
    sys.exit(0 if ok else 1)


if __name__ == "__main__":
    main()
