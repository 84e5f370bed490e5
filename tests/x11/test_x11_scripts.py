#!/usr/bin/env python3
"""read-clipboard against xclip on the X display in DISPLAY, and the fallback when no display answers.

Usage: test_x11_scripts.py KIV   (run under tools/with-xvfb)
"""
import io
import os
import subprocess
import sys
import tempfile
import time

try:
    from PIL import Image
except ImportError:  # the system's Python has PIL (tools/setup.sh) when the one on PATH has not
    if sys.executable != "/usr/bin/python3":
        os.execv("/usr/bin/python3", ["/usr/bin/python3"] + sys.argv)
    raise

failures = []


def check(name, got, expected):
    if got != expected:
        failures.append(f"{name}: expected {expected[:200]!r}, got {got[:200]!r}")


def run_kiv(kiv, body, env=None):
    with tempfile.NamedTemporaryFile("w", suffix=".kiv", delete=False, encoding="utf-8") as f:
        f.write("Kiv []\n" + body + "\n")
    try:
        return subprocess.run([kiv, f.name], capture_output=True, timeout=60, env=env)
    finally:
        os.unlink(f.name)


def xclip_offers(data, target):
    # xclip keeps serving in the background until another program takes the clipboard; its background copy
    # takes the clipboard a moment after the first returns, so wait until it answers with this data.
    subprocess.run(["xclip", "-selection", "clipboard", "-t", target, "-i"], input=data, check=True, timeout=30,
                   stdout=subprocess.DEVNULL)
    for _ in range(500):
        got = subprocess.run(["xclip", "-selection", "clipboard", "-t", target, "-o"], capture_output=True, timeout=30)
        if got.stdout == data:
            return
        time.sleep(0.01)
    failures.append(f"xclip did not take the clipboard with {target}")


def main():
    kiv = sys.argv[1]
    big = b"".join(b"line %d \xc3\xa9\r\n" % i for i in range(400000))[: 5 * 1024 * 1024]
    for name, data in [("lf", b"a\nb\n"), ("crlf", b"a\r\nb"), ("non-ascii", "é€😀".encode()), ("5 MB", big)]:
        xclip_offers(data, "UTF8_STRING")
        result = run_kiv(kiv, "write-stdout read-clipboard")
        check(f"text {name}", result.stdout, data)

    xclip_offers(b"# files\r\nfile:///tmp/a\r\nfile:///tmp/b%20c\r\nhttp://elsewhere/x\r\n", "text/uri-list")
    check("uri-list", run_kiv(kiv, "print mold read-clipboard").stdout, b'[%/tmp/a %"/tmp/b c"]\n')

    image = Image.new("RGBA", (3, 2))
    image.putdata([(255, 0, 0, 255), (0, 255, 0, 128), (0, 0, 255, 0), (1, 2, 3, 4), (250, 251, 252, 253), (9, 9, 9, 255)])
    png = io.BytesIO()
    image.save(png, "PNG")
    xclip_offers(png.getvalue(), "image/png")
    result = run_kiv(kiv, "img: read-clipboard print [type? img img/size] foreach p img [print p]")
    expected = "image 3x2\n" + "".join(f"{r}.{g}.{b}.{255 - a}\n" for r, g, b, a in image.getdata())
    check("png", result.stdout.decode(), expected)

    env = dict(os.environ, DISPLAY=":99")
    result = run_kiv(kiv, "print write-clipboard {x}  print read-clipboard", env)
    check("unreachable display: output", result.stdout, b"true\nx\n")
    check("unreachable display: one line", result.stderr, b"kiv: cannot open the X display :99; running without a display\n")
    env = dict(os.environ, KIV_HEADLESS="1")
    check("forced headless", run_kiv(kiv, "print mold read-clipboard", env).stdout, b"none\n")

    for f in failures:
        print(f)
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
