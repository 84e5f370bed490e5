#!/usr/bin/env python3
"""The console's prompt serves the X display while it waits: text that Kiv copied is pasted by xclip while
the prompt waits for a line, and Kiv reads what xclip copied.

Usage: test_x11_console.py KIV   (run under tools/with-xvfb)
"""
import os
import pty
import select
import signal
import subprocess
import sys
import time

failures = []


class Console:
    """Kiv's console on a pseudo-terminal of its own."""

    def __init__(self, kiv):
        master, slave = pty.openpty()
        env = dict(os.environ, TERM="xterm")
        self.process = subprocess.Popen([kiv], stdin=slave, stdout=slave, stderr=slave, env=env, start_new_session=True)
        os.close(slave)
        self.master = master
        self.seen = b""

    def wait_for(self, text, timeout=10):
        """Reads the terminal until `text` shows after what was read before; answers whether it did."""
        deadline = time.monotonic() + timeout
        while text not in self.seen:
            left = deadline - time.monotonic()
            if left <= 0:
                return False
            ready, _, _ = select.select([self.master], [], [], left)
            if ready:
                try:
                    chunk = os.read(self.master, 65536)
                except OSError:
                    return False
                if not chunk:
                    return False
                self.seen += chunk
        self.seen = self.seen[self.seen.index(text) + len(text):]
        return True

    def type_line(self, line):
        os.write(self.master, line.encode() + b"\r")

    def close(self):
        if self.process.poll() is None:
            os.killpg(self.process.pid, signal.SIGKILL)
        self.process.wait()
        os.close(self.master)


def check(name, got, expected):
    if got != expected:
        failures.append(f"{name}: expected {expected!r}, got {got!r}")


def xclip_out(target="UTF8_STRING"):
    try:
        return subprocess.run(["xclip", "-selection", "clipboard", "-t", target, "-o"], capture_output=True,
                              timeout=5).stdout
    except subprocess.TimeoutExpired:
        return b"<no answer within 5 s>"


def main():
    console = Console(sys.argv[1])
    try:
        if not console.wait_for(b">>"):
            failures.append(f"no prompt; the terminal shows {console.seen!r}")
            return
        cases = [
            ("plain", "copied at the prompt"),
            ("non-ASCII", "é€😀"),
            ("line feeds", "one\ntwo\n"),
        ]
        for name, text in cases:
            kiv_text = text.replace("^", "^^").replace("\n", "^/").replace('"', '^"')
            console.type_line(f'write-clipboard "{kiv_text}"')
            if not console.wait_for(b"== true") or not console.wait_for(b">>"):
                failures.append(f"{name}: write-clipboard did not answer; the terminal shows {console.seen!r}")
                continue
            # Kiv waits at the prompt now; the paste is answered from there.
            check(f"{name}: xclip pastes", xclip_out(), text.encode())
        check("TARGETS", xclip_out("TARGETS").split(b"\n")[:2], [b"TARGETS", b"TIMESTAMP"])
        # What another program copied is read back at the prompt.
        subprocess.run(["xclip", "-selection", "clipboard", "-i"], input="from xclip".encode(), check=True, timeout=10,
                       stdout=subprocess.DEVNULL)
        # xclip's background copy takes the clipboard a moment after the first returns.
        for _ in range(500):
            if xclip_out() == b"from xclip":
                break
            time.sleep(0.01)
        console.type_line("print read-clipboard")
        if not console.wait_for(b"from xclip"):
            failures.append(f"read-clipboard at the prompt: the terminal shows {console.seen!r}")
    finally:
        console.close()


if __name__ == "__main__":
    main()
    for f in failures:
        print(f)
    sys.exit(1 if failures else 0)
