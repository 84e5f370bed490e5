#!/usr/bin/env python3
"""The checked-in key tables are what tools/gen_key_tables.py makes of its data now, and the data is sound: no
evdev keycode twice, no scan code and extended flag on two keycodes, every printable ASCII character typed by
some position, and each position's characters those of Python's own reading of the US layout's rows.

Run as: test_key_tables.py BUILD_DIR
"""
import os
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
US_ROWS = [("`1234567890-=", "~!@#$%^&*()_+"), ("qwertyuiop[]\\", "QWERTYUIOP{}|"), ("asdfghjkl;'", 'ASDFGHJKL:"'),
           ("zxcvbnm,./", "ZXCVBNM<>?")]


def main():
    failures = []
    with tempfile.TemporaryDirectory() as tmp:
        out = os.path.join(tmp, "key_tables.inc")
        subprocess.run([sys.executable, os.path.join(ROOT, "tools", "gen_key_tables.py"), out], check=True)
        with open(out, encoding="utf-8") as f, open(os.path.join(ROOT, "platform", "win", "key_tables.inc"),
                                                    encoding="utf-8") as g:
            if f.read() != g.read():
                failures.append("platform/win/key_tables.inc is not what tools/gen_key_tables.py makes")
    keycodes, places, typed = set(), set(), {}
    with open(os.path.join(ROOT, "tools", "key_positions.txt"), encoding="utf-8") as f:
        for line in f:
            if not line.strip() or line.startswith("#"):
                continue
            keycode, scan, ext, vk, plain, shifted = line.split()[:6]
            if keycode != "-":
                if keycode in keycodes:
                    failures.append(f"keycode {keycode} twice")
                if (scan, ext) in places:
                    failures.append(f"scan code {scan} extended {ext} on two keycodes")
                keycodes.add(keycode)
                places.add((scan, ext))
            for text in (plain, shifted):
                if text != "-":
                    typed.setdefault(chr(int(text, 16)), vk)
    for plain_row, shifted_row in US_ROWS:
        for plain, shifted in zip(plain_row, shifted_row):
            if typed.get(plain) != typed.get(shifted) or plain not in typed:
                failures.append(f"{plain!r} and {shifted!r} are not one key")
    missing = [chr(c) for c in range(0x20, 0x7F) if chr(c) not in typed]
    if missing:
        failures.append(f"no key types {''.join(missing)!r}")
    for failure in failures:
        print(failure)
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
