#!/usr/bin/env python3
"""read of https urls against a loopback TLS server run by this driver with a self-signed certificate for
localhost that openssl makes in a fresh folder: refused by default, read once SSL_CERT_FILE names the
certificate, and refused again when the host name does not match it (127.0.0.1 is not in the certificate).

Run as: test_http_tls.py BUILD_DIR
"""
import http.server
import os
import ssl
import subprocess
import sys
import tempfile
import threading

BUILD = sys.argv[1] if len(sys.argv) > 1 else "build"
KIV = os.path.abspath(os.path.join(BUILD, "kiv"))
PROXY_VARIABLES = ("http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "all_proxy",
                   "no_proxy", "NO_PROXY", "SSL_CERT_FILE", "SSL_CERT_DIR")
failures = []


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        body = b"secret garden"
        self.send_response(200)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)


def make_certificate(folder):
    cert, key = os.path.join(folder, "cert.pem"), os.path.join(folder, "key.pem")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj", "/CN=localhost",
                    "-addext", "subjectAltName=DNS:localhost", "-keyout", key, "-out", cert],
                   check=True, capture_output=True)
    return cert, key


def read_url(folder, url, cert_file=None):
    path = os.path.join(folder, "script.kiv")
    with open(path, "w") as f:
        f.write(f"Kiv [] e: try [r: read {url}] print either error! = type? e [e/id] [r]\n")
    env = {k: v for k, v in os.environ.items() if k not in PROXY_VARIABLES}
    if cert_file:
        env["SSL_CERT_FILE"] = cert_file
    proc = subprocess.run([KIV, "--cli", path], capture_output=True, timeout=60, env=env)
    return proc.stdout.decode("utf-8", "replace")


def main():
    with tempfile.TemporaryDirectory(prefix="kiv-https-") as folder:
        cert, key = make_certificate(folder)
        server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        server.daemon_threads = True
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cert, key)
        server.socket = context.wrap_socket(server.socket, server_side=True)
        threading.Thread(target=server.serve_forever, daemon=True).start()
        port = server.server_address[1]
        cases = [  # (name, url, certificate file, output)
            ("untrusted by default", f"https://localhost:{port}/", None, "no-connect\n"),
            ("trusted through SSL_CERT_FILE", f"https://localhost:{port}/", cert, "secret garden\n"),
            ("host name checked", f"https://127.0.0.1:{port}/", cert, "no-connect\n"),
        ]
        for name, url, cert_file, want in cases:
            got = read_url(folder, url, cert_file)
            if got != want:
                failures.append(f"{name}: got {got!r}, want {want!r}")
        server.shutdown()
    if failures:
        print("\n".join(failures))
        sys.exit(1)
    print("ok")


main()
