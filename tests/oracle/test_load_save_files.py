#!/usr/bin/env python3
"""load, save and do with files and URLs, in a fresh temporary folder: save/header bytes against bytes built
here, KIVBIN files in both forms and the refusals of short or foreign
payloads, PNG and BMP files written by save and read back by Pillow with equal pixels, a GIF read through the
PNG codec by name, a folder listing, script files run by do (header search, nested scripts in two folders
restoring the folder, system/script and source-files, also when the inner one raises; header fields,
currencies, halt, errors naming their file) and URLs served by a loopback http.server: an image by its
content type, a 404 and a script run by do.

Run as: test_load_save_files.py BUILD_DIR
"""
import http.server
import os
import sys
import tempfile
import threading

try:
    from PIL import Image
except ImportError:
    # A Python of its own (pyenv, venv) may lack the distribution's Pillow, which the test command installs.
    if sys.executable != "/usr/bin/python3" and os.path.exists("/usr/bin/python3"):
        os.execv("/usr/bin/python3", ["/usr/bin/python3"] + sys.argv)
    raise

from oracle_support import SHOW, check, failures, report_and_exit, run_script


def run(folder, script, name="main.kiv", status=0):
    return run_script(folder, "Kiv []\n" + SHOW + script, name=name, status=status).splitlines()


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
show [load %h.txt]
show [load %v.txt]
''')
    header = b'Kiv [\n\tTitle: "Hello"\n\tVersion: 1.2.3\n]\n\n'
    check("save/header bytes", read(folder, "h.txt"), header + b"print 1")
    check("save/header/all bytes", read(folder, "a.txt"), header + b"print 1\n")
    data = 'a "é"'.encode()
    check("save/length bytes", read(folder, "l.txt"), b"Kiv [\n\tlength: %d\n]\n\n" % len(data) + data)
    check("save of one value", read(folder, "v.txt"), b"12")
    check("save and load of files", out,
          ["unset", "unset", "unset", "unset", '[Kiv [Title: "Hello" Version: 1.2.3] print 1]', "12"])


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
show [load %s.kivbin]
''')
    check("kivbin files", out[:9], ["unset", '[a 1 "x" [b 2.5]]', "unset", "42", "true", "script invalid-data",
                                    "script invalid-data", "[invalid-data true]", '[a 1 "x" [b 2.5]]'])
    check("kivbin magic", read(folder, "b.kivbin")[:6], b"KIVBIN")
    # The standard form: 32-bit little-endian words, the name "a" padded to 8 bytes.
    check("kivbin standard form", out[9:], ["unset", "[a 1]"])
    records = [5, 0, 2, 0x0200000F, 0, 0, 11, 1]
    words = [1, 4 * len(records), 1, 8, 0]
    want = (b"KIVBIN\x02\x04" + b"".join(w.to_bytes(4, "little") for w in words) + b"a" + bytes(7) +
            b"".join(w.to_bytes(4, "little") for w in records))
    check("kivbin standard form bytes", read(folder, "s.kivbin"), want)


def image_files(folder):
    pixels = [(255, 0, 0, 255), (0, 255, 0, 128), (0, 0, 255, 0), (10, 20, 30, 255), (200, 100, 50, 255),
              (1, 2, 3, 4)]
    # image! pixels are r.g.b.t with the transparency t = 255 - alpha.
    tuples = " ".join(f"{r}.{g}.{b}.{255 - a}" for r, g, b, a in pixels)
    Image.new("RGBA", (2, 1), (9, 8, 7, 255)).save(os.path.join(folder, "g.gif"))
    os.makedirs(os.path.join(folder, "sub"))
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
show [load %sub/]
show [exists? %z.png]
''')
    check("image files", out, ["unset", "unset", "script expect-arg", "true", "true", "true",
                               "make image! [2x1 #{090807090807}]", "access bad-media", "[]", "false"])
    for name in ("p.png", "b.bmp"):
        with Image.open(os.path.join(folder, name)) as im:
            check(f"{name} read by Pillow", (im.size, list(im.convert("RGBA").getdata())), ((3, 2), pixels))


def folder_listing(folder):
    write(folder, "list/a.txt", "a")
    write(folder, "list/b/c.txt", "c")
    check("folder listing", run(folder, "show [load %list/]\n"), ["[%a.txt %b/]"])


def header_search(folder):
    """What may stand before the header and between Kiv and its bracket."""
    scripts = {
        "before.kiv": '; a comment line\nsome words "Kiv" and [1 2]\nKiv [Title: "after text"] print system/script/header/Title',
        "lower.kiv": 'kiv [] print "ran"',
        "tab.kiv": 'Kiv\t[] print "tab"',
        "lf.kiv": 'Kiv\n\n[] print "lf"',
        "crlf.kiv": 'Kiv\r\n[] print "crlf"',
        "cr.kiv": 'Kiv\r[] print "cr"',
        "system.kiv": 'Kiv/System [] print "ran"',
        "nothing.kiv": '1 2 3',
        "lexer.kiv": 'Kiv [] print "ran" ]',
    }
    for name, text in scripts.items():
        write(folder, name, text)
    out = run(folder, "".join(f"show [do %{n}]\n" for n in scripts) + "show [system/state/source-files]\n")
    check("header search", out, ["after text", "unset", "syntax no-header", "tab", "unset", "lf", "unset", "crlf",
                                 "unset", "cr", "unset", "internal kiv-system", "syntax no-header",
                                 "syntax missing", "[]"])


def nested_scripts(folder):
    """Two scripts in two folders, the inner one raising or halting; everything comes back as it was."""
    write(folder, "a/outer.kiv", """Kiv [Title: "outer"]
state: func [] [
	print [second split-path what-dir mold system/state/source-files system/script/header/Title]
]
state
print [mold system/script/args system/script/parent/header/Title]
print mold do/args %../b/inner.kiv 'inner-args
state
e: try [do %../b/bad.kiv]
print e/id
state
print mold type? do %../b/halt.kiv
state
e: do %../b/returned.kiv
print [type? e e/id]
state
'outer-result
""")
    write(folder, "b/inner.kiv", """Kiv [Title: "inner" Version: 1.2.3 Extra: 5]
print [second split-path what-dir mold system/state/source-files system/script/header/Title]
print [mold system/script/args system/script/parent/header/Title system/script/header/Version
	system/script/header/Extra system/script/header/Author]
read %here.txt
""")
    write(folder, "b/here.txt", "inner text")
    write(folder, "b/bad.kiv", 'Kiv [Title: "bad"] 1 / 0')
    write(folder, "b/halt.kiv", "Kiv [] halt print \"not reached\"")
    write(folder, "b/returned.kiv", "Kiv [] make error! [type: 'user id: 'message arg1: \"returned\"]")
    out = run(folder, """system/script/header: make system/standard/header [Title: "main"]
before: system/script
print mold do/args %a/outer.kiv [1 2]
print [same? before system/script system/options/path = what-dir mold system/state/source-files]
e: try [do %b/bad.kiv]
print [e/id mold e/files]
print [same? before system/script mold system/state/source-files]
""")
    check("nested scripts", out, [
        "a/ [%a/outer.kiv] outer",
        "[1 2] main",
        "b/ [%a/outer.kiv %../b/inner.kiv] inner",
        "inner-args outer 1.2.3 5 none",
        '"inner text"',
        "a/ [%a/outer.kiv] outer",
        "zero-divide",
        "a/ [%a/outer.kiv] outer",
        "(halted)",
        "unset!",
        "a/ [%a/outer.kiv] outer",
        "error message",
        "a/ [%a/outer.kiv] outer",
        "outer-result",
        "true true []",
        "zero-divide [%b/bad.kiv]",
        "true []",
    ])


def currencies(folder):
    """A header's currencies become loadable; a refused one leaves the folder and source-files as they were."""
    write(folder, "c/xbt.kiv", "Kiv [currencies: [XBT]] print \"xbt\"")
    write(folder, "c/usd.kiv", "Kiv [currencies: [USD]] print \"not reached\"")
    out = run(folder, """show [load "XBT$1"]
show [do %c/xbt.kiv]
show [load "XBT$1"]
show [do %c/usd.kiv]
print [system/options/path = what-dir mold system/state/source-files]
""")
    check("currencies", out, ["syntax invalid", "xbt", "unset", "XBT$1.00", "script protected", "true []"])


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    pages = {}

    def log_message(self, *args):
        pass

    def do_GET(self):
        page = self.pages.get(self.path)
        status, kind, body = page if page else (404, "text/plain", b"no such page")
        self.send_response(status)
        self.send_header("Content-Type", kind)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)


def urls(folder):
    """An image found by its content type, a 404 and scripts run from a served text."""
    with tempfile.TemporaryDirectory() as images:
        Image.new("RGBA", (2, 1), (1, 2, 3, 255)).save(os.path.join(images, "p.png"))
        png = read(images, "p.png")
    Handler.pages = {
        "/picture": (200, "image/png", png),
        "/values": (200, "text/plain; charset=utf-8", b"1 2 [3]"),
        "/script.kiv": (200, "text/plain", b'; served\r\nKiv\r\n[Title: "served"]\r\nprint [system/script/header/Title'
                        b' mold system/state/source-files system/options/path = what-dir]\r\n"done"'),
    }
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    base = f"http://127.0.0.1:{server.server_address[1]}"
    try:
        out = run(folder, f"""show [load {base}/picture]
show [load {base}/values]
show [load {base}/missing]
show [load/as {base}/values 'kivbin]
show [do {base}/script.kiv]
show [do {base}/missing.kiv]
""")
    finally:
        server.shutdown()
    check("urls", out, ["make image! [2x1 #{010203010203}]", "[1 2 [3]]",
                        "none", "script invalid-data", "served [] true", '"done"',
                        # The server's 404 page is text without a header.
                        "syntax no-header"])


def text_codecs(folder):
    """JSON and CSV through the registry: by file suffix (files Python's json and csv read back), by name, and by
    a served Content-Type."""
    out = run(folder, """save %t.json #[a: 1 b: [2.5 "x"]]
save %t.csv [["a" "b,c"] ["1" {q"q}]]
show [load %t.json]
show [load %t.csv]
show [load/as {{"k": [1, null]}} 'json]
show [save/as none [1 "a"] 'csv]
""")
    import csv
    import json
    check("text codecs: json file", json.loads(read(folder, "t.json")), {"a": 1, "b": [2.5, "x"]})
    with open(os.path.join(folder, "t.csv"), newline="", encoding="utf-8") as f:
        check("text codecs: csv file", list(csv.reader(f)), [["a", "b,c"], ["1", 'q"q']])
    check("text codecs", out, ['#[a: 1 b: [2.5 "x"]]', '[["a" "b,c"] ["1" {q"q}]]', "#[k: [1 none]]",
                               '"1,a^/"'])
    Handler.pages = {
        "/data": (200, "application/json", b'{"n": [true, "s"]}'),
        "/table": (200, "text/csv; charset=utf-8", b"x,y\r\n1,2\r\n"),
    }
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    base = f"http://127.0.0.1:{server.server_address[1]}"
    try:
        out = run(folder, f"show [load {base}/data]\nshow [load {base}/table]\n")
    finally:
        server.shutdown()
    check("text codecs: urls", out, ['#[n: [true "s"]]', '[["x" "y"] ["1" "2"]]'])


def main():
    for case in (saved_bytes, kivbin_files, image_files, folder_listing, header_search, nested_scripts, currencies,
                 urls, text_codecs):
        with tempfile.TemporaryDirectory() as folder:
            case(folder)
    report_and_exit()


if __name__ == "__main__":
    main()
