#!/usr/bin/env python3
"""Compares Kiv's enbase, debase, enhex and dehex with Python's base64 module, integer arithmetic (base 58) and
urllib.parse.quote / unquote, on random data.
Usage: test_codecs.py BUILD_DIR"""

import base64
import os
import random
import subprocess
import sys
import urllib.parse

B58 = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz"
URL_SAFE = "!#$&'()*+,/:=?@"  # beside the letters, digits and -._~ that quote always keeps


def base58(data):
    zeros = len(data) - len(data.lstrip(b"\0"))
    n = int.from_bytes(data, "big")
    digits = ""
    while n:
        n, r = divmod(n, 58)
        digits = B58[r] + digits
    return "1" * zeros + digits


def reference(base, data):
    if base == 64:
        return base64.b64encode(data).decode()
    if base == 16:
        return base64.b16encode(data).decode()
    if base == 2:
        return "".join(f"{b:08b}" for b in data)
    return base58(data)


def hexed(data):
    return data.hex() or "-"


def text_field(text):
    return hexed(text.encode("utf-8"))


def random_bytes(rng):
    n = rng.choice([0, 1, 2, 3, 4, 5, rng.randint(0, 40), rng.randint(0, 300)])
    data = bytes(rng.randrange(256) for _ in range(n))
    if rng.random() < 0.3:
        data = b"\0" * rng.randint(1, 4) + data
    return data


def random_text(rng):
    alphabet = ([chr(c) for c in range(32, 127)] + ["\u00e9", "\u00fc", "\u20ac", "\u4e2d", "\U0001F600", "\n", "\t"])
    return "".join(rng.choice(alphabet) for _ in range(rng.randint(0, 30)))


def with_noise(rng, text):
    """The text with white space and comments between its characters, as the decoders allow."""
    out = []
    for c in text:
        if rng.random() < 0.1:
            out.append(rng.choice([" ", "\n", "\t", "\r\n", " ; comment\n"]))
        out.append(c)
    return "".join(out)


def main():
    build = sys.argv[1]
    driver = os.path.join(build, "tests", "kiv_codec")
    rng = random.Random(20240607)
    commands, expected = [], []

    def check(command, want):
        commands.append(command)
        expected.append(want)

    for _ in range(400):
        data = random_bytes(rng)
        for base in (64, 16, 2, 58):
            text = reference(base, data)
            check(f"enbase {base} {hexed(data)}", text or "-")
            check(f"debase {base} {text_field(with_noise(rng, text))}", hexed(data))
        if base64.b64encode(data).endswith(b"="):  # unpadded text decodes the same
            check(f"debase 64 {text_field(base64.b64encode(data).decode().rstrip('='))}", hexed(data))
        check(f"debase 16 {text_field(base64.b16encode(data).decode().lower())}", hexed(data))
    big = bytes(rng.randrange(256) for _ in range(3000))
    check(f"enbase 58 {hexed(big)}", base58(big))
    check(f"debase 58 {text_field(base58(big))}", hexed(big))

    for _ in range(300):
        text = random_text(rng)
        check(f"enbase-text 64 {text_field(text)}", base64.b64encode(text.encode()).decode() or "-")
        check(f"enhex string {text_field(text)}", urllib.parse.quote(text, safe="") or "-")
        check(f"enhex url {text_field(text)}", urllib.parse.quote(text, safe=URL_SAFE) or "-")
        check(f"enhex file {text_field(text)}", urllib.parse.quote(text, safe=URL_SAFE) or "-")
        # Valid escapes and text without escapes decode as unquote decodes them.
        parts = [rng.choice([urllib.parse.quote(random_text(rng), safe=""), random_text(rng).replace("%", "")])
                 for _ in range(rng.randint(0, 4))]
        mixed = "".join(parts)
        check(f"dehex {text_field(mixed)}", text_field(urllib.parse.unquote(mixed)))

    run = subprocess.run([driver], input="\n".join(commands) + "\n", capture_output=True, text=True, timeout=300)
    if run.returncode != 0:
        print(f"driver failed ({run.returncode}): {run.stderr}")
        return 1
    answers = run.stdout.split("\n")
    failures = 0
    for command, want, got in zip(commands, expected, answers):
        if got != want:
            failures += 1
            if failures <= 20:
                print(f"{command[:200]}\n  expected {want[:200]}\n  got      {got[:200]}")
    if len(answers) - 1 != len(commands):
        print(f"{len(commands)} commands, {len(answers) - 1} answers")
        return 1
    print(f"{len(commands)} cases, {failures} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
