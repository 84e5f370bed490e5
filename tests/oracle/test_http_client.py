#!/usr/bin/env python3
"""read and write of http urls against a loopback server run by this driver (Python's http.server in a
thread, on a free port, proxy variables cleared), which records every request it gets and echoes method,
headers and body back as JSON: the exact headers sent (defaults, or a header block instead), methods,
string and 1 MB binary bodies by SHA-256, a 10 MB chunked answer by SHA-256, /lines, /info with repeated
and loosely written header lines, a 404 with its body, redirect chains and their limits, refused schemes,
header injection refused before anything is sent, the time-out and the body cap (both lowered through the
environment), connection failures with the password kept out of the error, and the write forms' checks.

Run as: test_http_client.py BUILD_DIR
"""
import hashlib
import http.server
import json
import os
import random
import socket
import sys
import tempfile
import threading
import time
import urllib.parse

from oracle_support import check, failures, run_script

requests = []  # (method, path, headers as [name, value] pairs, body) in arrival order

# The machine's certificate and limit settings must not change what the requests do.
SETTINGS = ("SSL_CERT_FILE", "KIV_HTTP_TIMEOUT", "KIV_HTTP_MAX_BODY")


def stream(size):
    return random.Random(size).randbytes(size)


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def answer(self, status, body, headers=(), chunked=False):
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        if chunked:
            self.send_header("Transfer-Encoding", "chunked")
        else:
            self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if self.command == "HEAD":
            return
        if not chunked:
            self.wfile.write(body)
            return
        for at in range(0, len(body), 65536):
            piece = body[at:at + 65536]
            self.wfile.write(b"%X\r\n%s\r\n" % (len(piece), piece))
        self.wfile.write(b"0\r\n\r\n")

    def handle_any(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        url = urllib.parse.urlsplit(self.path)
        query = dict(urllib.parse.parse_qsl(url.query))
        requests.append((self.command, self.path, [list(p) for p in self.headers.items()], body))
        parts = url.path.strip("/").split("/")
        if parts[0] == "echo":
            echo = {"method": self.command, "path": self.path, "headers": [list(p) for p in self.headers.items()],
                    "sha256": hashlib.sha256(body).hexdigest(), "body": body.decode("utf-8", "replace")}
            self.answer(200, json.dumps(echo).encode(), [("Content-Type", "application/json")])
        elif parts[0] == "status":
            self.answer(int(parts[1]), b"status body " + parts[1].encode())
        elif parts[0] == "lines":
            self.answer(200, b"one\r\ntwo\n\nthree\r")
        elif parts[0] == "length":
            self.answer(200, stream(int(query["size"])))
        elif parts[0] == "chunked":
            self.answer(200, stream(int(query["size"])), chunked=True)
        elif parts[0] == "raw":
            # Two Set-Cookie lines, a line with no space after the colon, one ended by a bare LF.
            self.wfile.write(b"HTTP/1.1 201 Created\r\nSet-Cookie: a=1\r\nX-Tight:tight\r\nX-Bare: bare\n"
                             b"set-cookie: b=2\r\nContent-Length: 2\r\n\r\nok")
        elif parts[0] == "r":  # /r/CODE/N redirects N times, then echoes
            code, left = int(parts[1]), int(parts[2])
            target = "/echo" if left <= 1 else f"/r/{code}/{left - 1}"
            self.answer(code, b"", [("Location", target)])
        elif parts[0] == "to":  # a redirect to another scheme
            self.answer(302, b"", [("Location", urllib.parse.unquote(parts[1]))])
        elif parts[0] == "trickle":  # five bytes, half a second apart
            self.send_response(200)
            self.send_header("Content-Length", "5")
            self.end_headers()
            for byte in b"slow!":
                time.sleep(0.5)
                self.wfile.write(bytes([byte]))
                self.wfile.flush()
        elif parts[0] == "slow":
            time.sleep(4)
            self.answer(200, b"late")
        else:
            self.answer(500, b"no such route")

    do_GET = do_HEAD = do_POST = do_PUT = do_DELETE = do_PATCH = do_OPTIONS = handle_any


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        # A client that stops a transfer (the body cap, a time-out) resets its connection: not a fault.
        if not isinstance(sys.exc_info()[1], ConnectionError):
            super().handle_error(request, client_address)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def run(folder, script, env_extra=None, timeout=60):
    return run_script(folder, "Kiv [] " + script, name="script.kiv", removed=SETTINGS, env_changes=env_extra,
                      timeout=timeout)


def echo_of(folder, code):
    text = run(folder, f"print {code}\n")
    try:
        return json.loads(text)
    except ValueError:
        failures.append(f"{code}: no JSON echo: {text!r}")
        return {"method": None, "path": None, "headers": [], "sha256": None, "body": None}


DEFAULTS = [["Content-Type", "application/x-www-form-urlencoded"], ["Accept-Charset", "UTF-8"],
            ["User-Agent", "Mozilla/5.0 (Windows NT 6.1; Win64; x64)"]]


def requests_and_headers(folder, base):
    host = ["Host", base[len("http://"):].rstrip("/")]
    e = f"{base}echo"
    cases = [  # (code, method, headers, body)
        (f"read {e}", "GET", [host] + DEFAULTS, b""),
        (f"write {e} []", "GET", [host] + DEFAULTS, b""),
        (f'write {e} "é"', "POST", [host] + DEFAULTS + [["Content-Length", "2"]], "é".encode()),
        (f'write {e} #{{00FF}}', "POST", [host] + DEFAULTS + [["Content-Length", "2"]], b"\x00\xff"),
        (f'write {e} [post [X-One "1"] "x"]', "POST", [host, ["X-One", "1"], ["Content-Length", "1"]], b"x"),
        (f'write {e} [get ["X-Two" 2 X-Three "é"]]', "GET", [host, ["X-Two", "2"], ["X-Three", "Ã©"]], b""),
        (f'write {e} [put [] "p"]', "PUT", [host, ["Content-Length", "1"]], b"p"),
        (f'write {e} [delete []]', "DELETE", [host], b""),
        (f'write {e} [patch [] #{{41}}]', "PATCH", [host, ["Content-Length", "1"]], b"A"),
        (f'write {e} [options [] [a "b"]]', "OPTIONS", [host, ["Content-Length", "7"]], b'[a "b"]'),
        (f'write {e} [post []]', "POST", [host, ["Content-Length", "0"]], b""),
    ]
    for code, method, headers, body in cases:
        echo = echo_of(folder, code)
        check(code + " method", echo["method"], method)
        check(code + " headers", echo["headers"], headers)
        check(code + " body", echo["sha256"], hashlib.sha256(body).hexdigest())
    # The lexer decodes a url's escapes; they go out escaped again, and so does what needs escaping.
    check("escaped path", echo_of(folder, f"read {e}?q=a%20b%C3%A9")["path"], "/echo?q=a%20b%C3%A9")
    check("escaped path", echo_of(folder, f'read to url! "{e}?q=a b"')["path"], "/echo?q=a%20b")
    before = len(requests)
    check("HEAD answers no body", run(folder, f'print mold write {e} [head []]\n'), '""\n')
    check("HEAD sent", [(m, h) for m, _, h, _ in requests[before:]], [("HEAD", [host])])


def bodies(folder, base):
    big = os.urandom(1 << 20)
    with open(os.path.join(folder, "in.bin"), "wb") as f:
        f.write(big)
    echo = echo_of(folder, f"write {base}echo read/binary %in.bin")
    check("1 MB body", echo["sha256"], hashlib.sha256(big).hexdigest())
    size = 10 << 20
    run(folder, f"write/binary %out.bin read/binary {base}chunked?size={size}\n")
    with open(os.path.join(folder, "out.bin"), "rb") as f:
        check("10 MB chunked", hashlib.sha256(f.read()).hexdigest(), hashlib.sha256(stream(size)).hexdigest())
    check("lines", run(folder, f"print mold read/lines {base}lines\n"), '["one" "two" "" "three^M"]\n')
    check("string keeps CR", run(folder, f"print mold read {base}lines\n"), '{one^M^/two^/^/three^M}\n')
    check("404 body", run(folder, f"print read {base}status/404\n"), "status body 404\n")
    info = run(folder, f"""r: read/info {base}raw
print mold pick r 1
m: pick r 2
print mold m/Set-Cookie
print mold m/X-Tight
print mold m/X-Bare
print mold pick r 3
r: read/info/binary {base}status/404
print mold pick r 1
print mold pick r 3
""")
    check("info", info.splitlines(), ["201", '["a=1" "b=2"]', '"tight"', '"bare"', '"ok"', "404",
                                      "#{73746174757320626F647920343034}"])


def redirects(folder, base):
    for code in (301, 302, 303, 307):
        echo = echo_of(folder, f"read {base}r/{code}/3")
        check(f"{code} chain", (echo["method"], echo["path"]), ("GET", "/echo"))
    # A POST stays a POST with its body through 307 and becomes a GET through 303.
    for code, method, body in ((307, "POST", "kept"), (303, "GET", "")):
        echo = echo_of(folder, f'write {base}r/{code}/1 "kept"')
        check(f"POST through {code}", (echo["method"], echo["body"]), (method, body))
    # Other methods are not followed: the redirect itself is the answer and nothing reaches its target.
    for code in (301, 303, 307):
        before = len(requests)
        out = run(folder, f'r: write/info {base}r/{code}/1 [put [] "kept"]\n'
                          "print pick r 1 print select pick r 2 'Location\n")
        paths = [p for _, p, _, _ in requests[before:]]
        check(f"PUT through {code}", (out, paths), (f"{code}\n/echo\n", [f"/r/{code}/1"]))
    out = run(folder, f"r: read/info {base}r/301/2 print pick r 1\n"
                      "m: pick r 2 print mold reduce [m/Location m/Content-Type]\n")
    check("headers of the last response", out, '200\n[none "application/json"]\n')
    check("10 redirects", echo_of(folder, f"read {base}r/302/10")["path"], "/echo")
    for name, path in (("11 redirects", "r/302/11"), ("to file", "to/file%3A%2F%2F%2Fetc%2Fpasswd"),
                       ("to ftp", "to/ftp%3A%2F%2F127.0.0.1%2Fx")):
        before = len(requests)
        out = run(folder, f"e: try [read {base}{path}] print e/id\n")
        check(name, out, "no-connect\n")
        if name == "11 redirects":
            check("stops after 10", len(requests) - before, 11)


def refused_requests(folder, base):
    e = f"{base}echo"
    cases = [  # the request is refused before anything is sent
        f'write {e} [get ["X-A" "b^/Evil: 1"]]',
        f'write {e} [get ["X-A" "b^MEvil: 1"]]',
        f'write {e} [get ["X-A" "b^@c"]]',
        f'write {e} [get ["X A" "b"]]',
        f'write {e} [get ["X:A" "b"]]',
        f'write {e} [get [X-A]]',
        f'write {e} [get? []]',
        f'write {e} [é []]',
        f'write {e} [1]',
        f'write {e} [get "x"]',
        f'write {e} [post [] 42]',
        f'write {e} 42',
    ]
    before = len(requests)
    out = run(folder, "".join(f"e: try [{c}] print e/id\n" for c in cases))
    check("refused", out.splitlines(), ["invalid-arg"] * len(cases))
    not_done = [f"read/part {e} 1", f"read/seek {e} 1", f"read/as {e} 'utf-8", f'write/seek {e} "x" 1',
                f'write/allow {e} "x" [read]', f"write/as {e} \"x\" 'utf-8"]
    out = run(folder, "".join(f"e: try [{c}] print e/id\n" for c in not_done))
    check("not done", out.splitlines(), ["not-done"] * len(not_done))
    check("nothing reached the server", requests[before:], [])


def failures_and_limits(folder, base):
    closed = free_port()
    long_label = "a" * 64
    for name, url in (("refused", f"http://127.0.0.1:{closed}/"), ("unknown host", f"http://{long_label}.invalid/")):
        out = run(folder, f"e: try [read {url}] print e/id print e/arg2\n").splitlines()
        check(name, out[:1], ["no-connect"])
        if len(out) < 2 or not out[1]:
            failures.append(f"{name}: no reason text: {out!r}")
    out = run(folder, f"""u: to url! "http://user:hunter2@127.0.0.1:{closed}/x"
e: try [read u]
print mold e
""")
    check("password masked", ("hunter2" in out, f"user:***@127.0.0.1:{closed}/x" in out), (False, True))
    start = time.monotonic()
    out = run(folder, f"e: try [read {base}slow] print e/id print e/arg2\n", {"KIV_HTTP_TIMEOUT": "1"})
    check("time-out", (out, time.monotonic() - start < 3.5), ("no-connect\nno byte received or sent for 1 s\n", True))
    # The stall clock restarts with every byte: a body that keeps coming is read whole.
    check("trickle", run(folder, f"print read {base}trickle\n", {"KIV_HTTP_TIMEOUT": "1"}), "slow!\n")
    cap = {"KIV_HTTP_MAX_BODY": "1000"}
    for route, want in (("length?size=1000", "1000\n"), ("length?size=1001", "no-connect\n"),
                        ("chunked?size=1000", "1000\n"), ("chunked?size=5000", "no-connect\n")):
        script = f"e: try [b: read/binary {base}{route}] print either error! = type? e [e/id] [length? b]\n"
        out = run(folder, script, cap)
        check(f"cap {route}", out, want)


def main():
    server = Server(("127.0.0.1", 0), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    base = f"http://127.0.0.1:{server.server_address[1]}/"
    with tempfile.TemporaryDirectory(prefix="kiv-http-") as folder:
        for group in (requests_and_headers, bodies, redirects, refused_requests, failures_and_limits):
            group(folder, base)
    server.shutdown()
    if failures:
        print("\n".join(failures))
        sys.exit(1)
    print("ok")


main()
