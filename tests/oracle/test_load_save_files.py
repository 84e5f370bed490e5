#!/usr/bin/env python3
"""load and save with files, in a fresh temporary folder: save/header bytes against bytes built here, KIVBIN
files and the refusals of short or foreign payloads, PNG and BMP files written by save and read back by
Pillow with equal pixels, a GIF read through the PNG codec by name, and a folder listing.

Run as: test_load_save_files.py BUILD_DIR
"""
import os
import subprocess
import sys
import tempfile

try:
    from PIL import Image
except ImportError:
    # A Python of its own (pyenv, venv) may lack the distribution's Pillow, which the test command installs.
    if sys.executable != "/usr/bin/python3" and os.path.exists("/usr/bin/python3"):
        os.execv("/usr/bin/python3", ["/usr/bin/python3"] + sys.argv)
    raise

BUILD = sys.argv[1] if len(sys.argv) > 1 else "build"
KIV = os.path.abspath(os.path.join(BUILD, "kiv"))
failures = []


# Prints an error as its category and id, anything else molded flat.
SHOW = '''show: func [code] [
	set/any 'r try code
	print case [
		unset? :r ["unset"]
		error? :r [form reduce [r/type r/id]]
		true [mold/flat :r]
	]
]
'''


def run(folder, script, name="main.kiv", status=0):
    path = os.path.join(folder, name)
    with open(path, "w", encoding="utf-8") as f:
        f.write("Kiv []\n" + SHOW + script)
    proc = subprocess.run([KIV, "--cli", path], cwd=folder, capture_output=True, timeout=60)
    if proc.returncode != status:
        failures.append(f"script ended with {proc.returncode}: {proc.stderr.decode(errors='replace')}\n{script}")
    return proc.stdout.decode("utf-8", "replace").splitlines()


def check(name, got, want):
    if got != want:
        failures.append(f"{name}:\n  got  {got!r}\n  want {want!r}")


def write(folder, name, data):
    path = os.path.join(folder, name)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data.encode() if isinstance(data, str) else data)
    return path


def read(folder, name):
    with open(os.path.join(folder, name), "rb") as f:
        return f.read()


def saved_bytes(folder):
    out = run(folder, '''show [save/header %h.txt [print 1] [Title: "Hello" Version: 1.2.3]]
show [save/header/all %a.txt [print 1] [Title: "Hello" Version: 1.2.3]]
show [save/length %l.txt [a "é"]]
show [save %v.txt 12]
''')
    header = b'Kiv [\n\tTitle: "Hello"\n\tVersion: 1.2.3\n]\n\n'
    check("save/header bytes", read(folder, "h.txt"), header + b"print 1")
    check("save/header/all bytes", read(folder, "a.txt"), header + b"print 1\n")
    data = 'a "é"'.encode()
    check("save/length bytes", read(folder, "l.txt"), b"Kiv [\n\tlength: %d\n]\n\n" % len(data) + data)
    check("save of one value", read(folder, "v.txt"), b"12")
    check("save and load of files", out,
          ["unset", "unset", "unset", "unset"])


def kivbin_files(folder):
    write(folder, "ten.kivbin", b"KIVBIN\x02\x01\x00\x00")
    write(folder, "short.kivbin", "some text")
    write(folder, "long.kivbin", "a text that is longer than ten bytes")
    out = run(folder, '''show [save %b.kivbin [a 1 "x" [b 2.5]]]
show [load %b.kivbin]
show [save %one.kivbin 42]
show [load %one.kivbin]
show [equal? read/binary %one.kivbin save/as none 42 'kivbin]
show [load %ten.kivbin]
show [load %short.kivbin]
show [r: try [load %long.kivbin] reduce [r/id r/arg1 = read/binary %long.kivbin]]
show [load/as %b.kivbin 'kivbin]
show [system/codecs/kivbin/compact?: false save %s.kivbin [a 1]]
''')
    check("kivbin files", out[:9], ["unset", '[a 1 "x" [b 2.5]]', "unset", "42", "true", "script invalid-data",
                                    "script invalid-data", "[invalid-data true]", '[a 1 "x" [b 2.5]]'])
    check("kivbin magic", read(folder, "b.kivbin")[:6], b"KIVBIN")
    # The standard form has no encoder yet: it is refused, and nothing is written.
    check("kivbin standard form", out[9:], ["internal not-done"])
    check("kivbin standard form writes nothing", os.path.exists(os.path.join(folder, "s.kivbin")), False)


def image_files(folder):
    pixels = [(255, 0, 0, 255), (0, 255, 0, 128), (0, 0, 255, 0), (10, 20, 30, 255), (200, 100, 50, 255),
              (1, 2, 3, 4)]
    # image! pixels are r.g.b.t with the transparency t = 255 - alpha.
    tuples = " ".join(f"{r}.{g}.{b}.{255 - a}" for r, g, b, a in pixels)
    Image.new("RGBA", (2, 1), (9, 8, 7, 255)).save(os.path.join(folder, "g.gif"))
    out = run(folder, f'''img: make image! 3x2
repeat i 6 [poke img i pick [{tuples}] i]
show [save %p.png img]
show [save %b.bmp img]
show [save %p.jpg 1]
show [equal? load %p.png img]
show [equal? load/as %p.png none img]
show [equal? load/as %b.bmp 'png img]
show [load/as %g.gif 'png]
show [save %z.png make image! 0x3]
show [exists? %z.png]
''')
    check("image files", out, ["unset", "unset", "script expect-arg", "true", "true", "true",
                               "make image! [2x1 #{090807090807}]", "access bad-media", "false"])
    for name in ("p.png", "b.bmp"):
        with Image.open(os.path.join(folder, name)) as im:
            check(f"{name} read by Pillow", (im.size, list(im.convert("RGBA").getdata())), ((3, 2), pixels))


def folder_listing(folder):
    write(folder, "list/a.txt", "a")
    write(folder, "list/b/c.txt", "c")
    check("folder listing", run(folder, "show [load %list/]\n"), ["[%a.txt %b/]"])


def main():
    for case in (saved_bytes, kivbin_files, image_files, folder_listing):
        with tempfile.TemporaryDirectory() as folder:
            case(folder)
    for f in failures:
        print(f)
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
