#!/usr/bin/env python3
"""The cache of remote files (path-thru, exists-thru?, read-thru, load-thru, do-thru) against a loopback
http.server this test starts on a free port, whose request log is read; HOME and XDG_CACHE_HOME are temporary
folders, never the user's own:
- path-thru against hashlib.md5 of the URL's formed text, with hostile URLs staying inside the cache root;
- the root chosen from XDG_CACHE_HOME or HOME, made with mode 0700, and roots that others could write refused
  before anything is fetched;
- the first read fetches and writes the cache, a second read comes from the cache with the server stopped,
  /update fetches again, a refused or failed fetch leaves no file;
- load-thru of Kiv text, JSON (by content type and by /as) and PNG (by /as), do-thru of scripts with and
  without a header.

Run as: test_thru_cache.py BUILD_DIR
"""
import hashlib
import http.server
import json
import os
import re
import stat
import struct
import tempfile
import threading
import zlib

from oracle_support import SHOW, check, failures, report_and_exit, run_script


def run(folder, script, env_changes):
    """Runs the script with HOME and XDG_CACHE_HOME as given (None removes one); answers its output lines."""
    return run_script(folder, "Kiv []\n" + SHOW + script, removed=("HOME", "XDG_CACHE_HOME"),
                      env_changes=env_changes).splitlines()


def cache_file(root, url_text):
    digits = hashlib.md5(url_text.encode("utf-8")).hexdigest().upper()
    return os.path.join(root, digits[:2], digits)


def mode(path):
    return stat.S_IMODE(os.stat(path).st_mode)


def png_bytes():
    """A 2x1 RGBA PNG built from its chunks."""
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    rows = b"\x00" + bytes([1, 2, 3, 255, 4, 5, 6, 255])
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 2, 1, 8, 6, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    pages = {}     # path: (status, content type, body, or a function of the request count giving the body)
    log = []       # the paths asked for, in order

    def log_message(self, *args):
        pass

    def do_GET(self):
        self.log.append(self.path)
        status, kind, body = self.pages.get(self.path, (404, "text/plain", b"no such page"))
        if callable(body):
            body = body(self.log.count(self.path))
        self.send_response(status)
        self.send_header("Content-Type", kind)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)


class Server:
    def __init__(self, pages):
        Handler.pages = pages
        Handler.log = []
        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        threading.Thread(target=self.server.serve_forever, daemon=True).start()
        self.base = f"http://127.0.0.1:{self.server.server_address[1]}"

    def asked(self, path):
        return Handler.log.count(path)

    def stop(self):
        self.server.shutdown()
        self.server.server_close()


def hostile_paths(folder):
    """path-thru is the root, two digits and 32 digits of the MD5 of the formed URL, whatever the URL holds."""
    xdg = os.path.join(folder, "xdg")
    root = os.path.join(xdg, "kiv")
    urls = [
        "http://example.com/A", "http://example.com/a", "http://h/../../../etc/passwd", "http://h/%2e%2e/%2e%2e/x",
        "http://h/a%00b", "http://h//a//b//", "file:///etc/passwd", "http://h/%2F..%2F..",
        "ftp://u:p@h:21/~/x?y=../z#..", "http://h/" + "x/" * 2000,
    ]
    made = ["to url! {http://h/a\\..\\..\\b}", "to url! {/../../etc/shadow}", "to url! {..}", "to url! rejoin [{http://h/} #{00} {/..}]"]
    script = "print mold system/options/thru-cache\n"
    for u in urls + made:
        script += f"u: {u}\nprint [enbase/base to binary! form u 16 path-thru u]\n"
    out = run(folder, script, {"XDG_CACHE_HOME": xdg, "HOME": os.path.join(folder, "home")})
    check("thru-cache before the first use", out[:1], ["none"])
    seen = set()
    for u, line in zip(urls + made, out[1:]):
        formed, _, path = line.partition(" ")
        text = bytes.fromhex(formed).decode("utf-8")
        if u not in made and "%" not in u:
            check(f"formed {u}", text, u)
        check(f"path-thru {u!r}", path, cache_file(root, text))
        inside = os.path.realpath(path).startswith(os.path.realpath(root) + os.sep)
        check(f"path-thru {u!r} stays in the root", (inside, re.fullmatch(r"[0-9A-F]{32}", os.path.basename(path))
                                                     is not None), (True, True))
        seen.add(path)
    check("one file per URL, case kept", len(seen), len(urls + made))
    check("paths printed", len(out), 1 + len(urls + made))
    # Nothing but the root's two-digit folders was made, all private.
    made_paths = sorted(os.path.relpath(os.path.join(d, n), xdg) for d, dirs, files in os.walk(xdg)
                        for n in dirs + files)
    check("only folders made", all(re.fullmatch(r"kiv(/[0-9A-F]{2})?", p) for p in made_paths), True)
    check("folder modes", {mode(os.path.join(xdg, p)) for p in made_paths}, {0o700})


def chosen_roots(folder):
    """XDG_CACHE_HOME when absolute, else HOME's .cache; each folder made is private."""
    home = os.path.join(folder, "home")
    os.mkdir(home)
    xdg = os.path.join(folder, "x", "y")
    cases = [
        ("absolute XDG_CACHE_HOME", {"XDG_CACHE_HOME": xdg, "HOME": home}, xdg + "/kiv/", [xdg + "/kiv"]),
        ("XDG_CACHE_HOME with a trailing slash", {"XDG_CACHE_HOME": xdg + "//", "HOME": home}, xdg + "/kiv/", []),
        ("relative XDG_CACHE_HOME", {"XDG_CACHE_HOME": "rel/cache", "HOME": home}, home + "/.cache/kiv/",
         [home + "/.cache", home + "/.cache/kiv"]),
        ("empty XDG_CACHE_HOME", {"XDG_CACHE_HOME": "", "HOME": home}, home + "/.cache/kiv/", []),
        ("no XDG_CACHE_HOME", {"XDG_CACHE_HOME": None, "HOME": home}, home + "/.cache/kiv/", []),
    ]
    for name, env, root, fresh in cases:
        out = run(folder, "path-thru http://h/x\nprint system/options/thru-cache\n", env)
        check(name, out, [root])
        check(f"{name}: modes", [mode(p) for p in fresh], [0o700] * len(fresh))
    check("nothing under the current folder", os.path.exists(os.path.join(folder, "rel")), False)


def refused_roots(folder):
    """A root or sub-folder that someone else owns or can write is refused before anything is fetched."""
    server = Server({"/page": (200, "text/plain", b"page")})
    url = server.base + "/page"
    digits = hashlib.md5(url.encode()).hexdigest().upper()

    def private_root(root):
        os.makedirs(root, mode=0o700)
        os.chmod(root, 0o700)

    def with_mode(m):
        def make(root):
            private_root(root)
            os.chmod(root, m)
        return make

    def foreign(root):
        # Another user's folder: made and given away when running as root, else one root owns already.
        if os.geteuid() == 0:
            private_root(root)
            os.chown(root, 65534, 65534)
        else:
            os.symlink("/", root)

    def planted_link(root):
        # A link to a private folder of ours, planted by someone else.
        private_root(root + "-target")
        os.symlink(root + "-target", root)
        if os.geteuid() == 0:
            os.lchown(root, 65534, 65534)
        else:
            os.unlink(root)
            os.symlink("/", root)

    def plain_file(root):
        with open(root, "w") as f:
            f.write("x")

    def open_sub_folder(root):
        private_root(root)
        os.makedirs(os.path.join(root, digits[:2]))
        os.chmod(os.path.join(root, digits[:2]), 0o777)

    cases = [
        ("root of mode 0777", with_mode(0o777), "access not-private"),
        ("group-writable root", with_mode(0o770), "access not-private"),
        ("root writable by others", with_mode(0o702), "access not-private"),
        ("root owned by another user", foreign, "access not-private"),
        ("root a link planted by another user", planted_link, "access not-private"),
        ("root a file", plain_file, "access not-private"),
        ("sub-folder of mode 0777", open_sub_folder, "access not-private"),
        ("root of mode 0755 kept", with_mode(0o755), '"page"'),
    ]
    try:
        for name, make, want in cases:
            xdg = os.path.join(folder, name.replace(" ", "-"))
            os.mkdir(xdg)
            make(os.path.join(xdg, "kiv"))
            before = server.asked("/page")
            out = run(folder, f"show [read-thru {url}]\nshow [exists-thru? {url}]\n", {"XDG_CACHE_HOME": xdg})
            fetched = server.asked("/page") - before
            ok = want.startswith('"')
            check(name, (out, fetched), ([want, "true" if ok else want], 1 if ok else 0))
        # A root set by hand is checked too; a root that cannot be made is the error of making it.
        shared = os.path.join(folder, "shared")
        os.mkdir(shared)
        os.chmod(shared, 0o777)
        blocker = os.path.join(folder, "a-file")
        with open(blocker, "w") as f:
            f.write("x")
        out = run(folder, f"system/options/thru-cache: %{shared}/\nshow [path-thru http://h/x]\n",
                  {"XDG_CACHE_HOME": os.path.join(folder, "unused")})
        check("root set by hand", out, ["access not-private"])
        out = run(folder, "show [path-thru http://h/x]\n", {"XDG_CACHE_HOME": blocker})
        check("root under a file", out, ["access no-create"])
    finally:
        server.stop()


def reads(folder):
    """read-thru: one fetch, then the cache; /update fetches again; failures cache nothing."""
    xdg = os.path.join(folder, "xdg")
    root = os.path.join(xdg, "kiv")
    every = bytes(range(256))
    server = Server({
        "/counter": (200, "text/plain", lambda n: f"v{n} é".encode()),
        "/bytes": (200, "application/octet-stream", every),
        "/gone": (404, "text/plain", b"not here"),
        "/broken": (500, "text/plain", b"oops"),
    })
    base = server.base
    env = {"XDG_CACHE_HOME": xdg}
    try:
        out = run(folder, f"""show [exists-thru? {base}/counter]
show [read-thru {base}/counter]
show [read-thru {base}/counter]
show [exists-thru? {base}/counter]
show [read-thru/update {base}/counter]
show [read-thru {base}/counter]
show [equal? read-thru/binary {base}/bytes read/binary path-thru {base}/bytes]
show [read-thru/binary {base}/bytes]
show [read-thru {base}/gone]
show [read-thru/binary {base}/broken]
show [exists-thru? {base}/gone]
show [exists-thru? %{folder}/main.kiv]
show [exists-thru? %{folder}/none-such]
""", env)
        check("reads", out, ["false", '"v1 é"', '"v1 é"', "true", '"v2 é"', '"v2 é"', "true",
                             "#{" + every.hex().upper() + "}", "access cannot-open", "access cannot-open",
                             "false", "true", "false"])
        check("requests", [server.asked(p) for p in ("/counter", "/bytes", "/gone", "/broken")], [2, 1, 1, 1])
        with open(cache_file(root, base + "/counter"), "rb") as f:
            check("cache rewritten by /update", f.read(), "v2 é".encode())
        with open(cache_file(root, base + "/bytes"), "rb") as f:
            check("binary cache", f.read(), every)
    finally:
        server.stop()
    # The server is gone: the cache answers, and a failed /update keeps the file whole.
    out = run(folder, f"""show [read-thru {base}/counter]
show [read-thru/binary {base}/counter]
show [read-thru/update {base}/counter]
show [read-thru {base}/gone]
""", env)
    check("reads from the cache", out, ['"v2 é"', "#{" + "v2 é".encode().hex().upper() + "}", "access no-connect",
                                        "access no-connect"])
    with open(cache_file(root, base + "/counter"), "rb") as f:
        check("cache kept after a failed update", f.read(), "v2 é".encode())
    leftovers = [n for d, _, files in os.walk(root) for n in files if not re.fullmatch(r"[0-9A-F]{32}", n)]
    check("no temporary files left", leftovers, [])
    check("nothing cached for failures", [os.path.exists(cache_file(root, base + p)) for p in ("/gone", "/broken")],
          [False, False])


def loads(folder):
    """load-thru: Kiv text, JSON by content type and by /as, PNG by /as; the cache answers once the server is
    gone."""
    xdg = os.path.join(folder, "xdg")
    root = os.path.join(xdg, "kiv")
    png = png_bytes()
    document = {"n": [True, "s"], "k": 1.5}
    server = Server({
        "/values": (200, "text/plain; charset=utf-8", b"1 2 [3] \"x\""),
        "/one": (200, "text/plain", lambda n: str(n).encode()),
        "/data": (200, "application/json", json.dumps(document).encode()),
        "/raw-json": (200, "text/plain", json.dumps(document).encode()),
        "/picture": (200, "image/png", png),
        "/picture-by-type": (200, "image/png", png),
        "/gone": (404, "text/plain", b"missing"),
        "/gone-json": (404, "application/json", b'{"error": "missing"}'),
    })
    base = server.base
    env = {"XDG_CACHE_HOME": xdg}
    script = f"""show [load-thru {base}/values]
show [load-thru {base}/one]
show [load-thru {base}/one]
show [load-thru/update {base}/one]
show [load-thru {base}/data]
show [load-thru/as {base}/raw-json 'json]
show [i: load-thru/as {base}/picture 'png reduce [i/size i/rgb]]
show [load-thru/as {base}/values none]
show [i: load-thru {base}/picture-by-type reduce [type? :i length? i]]
show [load-thru {base}/gone]
show [load-thru/as {base}/gone-json 'json]
"""
    try:
        first = run(folder, script, env)
        check("requests", [server.asked(p) for p in ("/values", "/one", "/data", "/raw-json", "/picture")],
              [1, 2, 1, 1, 1])
    finally:
        server.stop()
    want = ['[1 2 [3] "x"]', "1", "1", "2", '#[n: [true "s"] k: 1.5]', '#[n: [true "s"] k: 1.5]',
            "[2x1 #{010203040506}]", '[1 2 [3] "x"]', "[image! 2]", "none", "none"]
    check("loads", first, want)
    # From the cache alone, which /update rewrote; the refused URLs were not cached, so they now fail to connect.
    # An image loaded by its content type was cached molded, which loads back as the block of that text.
    second = run(folder, script.replace("/update", ""), env)
    check("loads from the cache", second, want[:1] + ["2"] * 3 + want[4:8] + ["[block! 3]"] +
          ["access no-connect"] * 2)

    def cached(path):
        with open(cache_file(root, base + path), "rb") as f:
            return f.read()
    check("molded text cached", cached("/values"), b'1 2 [3] "x"')
    check("molded map cached", cached("/data").decode().startswith("#["), True)
    check("JSON cached by /as", json.loads(cached("/raw-json")), document)
    check("PNG cached by /as", cached("/picture")[:8], png[:8])
    check("image cached molded", cached("/picture-by-type").decode().startswith("make image! [2x1 #{"), True)
    check("refused URLs not cached", [os.path.exists(cache_file(root, base + p)) for p in ("/gone", "/gone-json")],
          [False, False])


def scripts(folder):
    """do-thru drops a script's header before running it; system-dialect code is refused."""
    xdg = os.path.join(folder, "xdg")
    server = Server({
        "/script.kiv": (200, "text/plain", b'; fetched\r\nKiv [Title: "t"]\r\nprint "ran"\r\n6 * 7'),
        "/plain.kiv": (200, "text/plain", b'print "plain" 1 + 1'),
        "/header-only.kiv": (200, "text/plain", b"Kiv [Title: \"h\"]"),
        "/system.kiv": (200, "text/plain", b"Kiv/System [] 1"),
        "/lower.kiv": (200, "text/plain", b"kiv [] 1"),
        "/count.kiv": (200, "text/plain", lambda n: f"Kiv [] {n}".encode()),
    })
    base = server.base
    script = f"""show [unset? get/any 'Kiv]
show [do-thru {base}/script.kiv]
show [do-thru {base}/plain.kiv]
show [do-thru {base}/header-only.kiv]
show [do-thru {base}/system.kiv]
show [do-thru {base}/lower.kiv]
show [do-thru {base}/count.kiv]
show [do-thru/update {base}/count.kiv]
show [do-thru {base}/count.kiv]
"""
    try:
        out = run(folder, script, {"XDG_CACHE_HOME": xdg})
        check("script requests", [server.asked("/script.kiv"), server.asked("/count.kiv")], [1, 2])
    finally:
        server.stop()
    want = ["true", "ran", "42", "plain", "2", "unset", "internal kiv-system", "script no-value", "1", "2", "2"]
    check("do-thru", out, want)
    out = run(folder, script.replace("do-thru/update", "do-thru"), {"XDG_CACHE_HOME": xdg})
    check("do-thru from the cache", out, want[:8] + ["2"] * 3)


def main():
    for case in (hostile_paths, chosen_roots, refused_roots, reads, loads, scripts):
        with tempfile.TemporaryDirectory() as folder:
            case(folder)
    report_and_exit()


if __name__ == "__main__":
    main()
