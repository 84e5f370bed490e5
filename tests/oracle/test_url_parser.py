#!/usr/bin/env python3
"""decode-url against Python's urllib.parse, and encode-url's round trip (fixed seed):
- the examples of RFC 3986 (sections 1.1.2 and 3) and generated URLs with percent escapes in every part:
  urlsplit, then unquote of each part, the user-info, host and port split from the netloc, and the path split
  into folder and target as split-path splits a file;
- decode-url of encode-url of decode-url keeps the scheme, host, port and path; a character that would end
  its part (":" "/" "?" "#" "@" in the host, "?" "#" in the path) comes back as its "%XX" text, never as a
  boundary.

Usage: test_url_parser.py BUILD_DIR   (KIV_URL_CASES sets the number of generated URLs; default 3000)
"""
import os
import random
import subprocess
import sys
import tempfile
from urllib.parse import unquote, urlsplit

CASES = int(os.environ.get("KIV_URL_CASES", "3000"))
SEED = int(os.environ.get("KIV_ORACLE_SEED", "3916"))

UNRESERVED = "abcxyzABCXYZ0189-._~"
SUB_DELIMS = "!$&'()*+,;="
HOST_ENDS = ":/?#@"
PATH_ENDS = "?#"

RFC_EXAMPLES = [
    "ftp://ftp.is.co.za/rfc/rfc1808.txt",
    "http://www.ietf.org/rfc/rfc2396.txt",
    "ldap://[2001:db8::7]/c=GB?objectClass?one",
    "mailto:John.Doe@example.com",
    "news:comp.infosystems.www.servers.unix",
    "tel:+1-816-555-1212",
    "telnet://192.0.2.16:80/",
    "urn:oasis:names:specification:docbook:dtd:xml:4.1.2",
    "foo://example.com:8042/over/there?name=ferret#nose",
    "urn:example:animal:ferret:nose",
    "http://user:pass@example.com:8080/a/b/c.html?q=1&r=2#frag",
]


def escape(rng, ch):
    return "%" + format(ord(ch), "02X" if rng.random() < 0.5 else "02x")


def piece(rng, alphabet, low, high, escapable):
    out = []
    for _ in range(rng.randint(low, high)):
        if escapable and rng.random() < 0.2:
            out.append(escape(rng, rng.choice(escapable)))
        else:
            out.append(rng.choice(alphabet))
    return "".join(out)


def generated(rng):
    """A URL of the generic syntax with every part optional and percent escapes in each."""
    scheme = rng.choice("abcz") + piece(rng, "abz09+-.", 0, 5, "")
    # No "[" or "]": an escaped bracket at the start of a host makes an IP literal, a case of its own.
    any_ascii = "".join(chr(c) for c in range(32, 127) if chr(c) not in "[]")
    text = scheme + ":"
    if rng.random() < 0.8:
        text += "//"
        if rng.random() < 0.4:
            text += piece(rng, UNRESERVED + SUB_DELIMS + ":", 0, 8, any_ascii) + "@"
        text += piece(rng, UNRESERVED + SUB_DELIMS, 0, 10, any_ascii)
        if rng.random() < 0.4:
            text += ":" + str(rng.randint(0, 99999))
        segments = rng.randint(0, 4)
    else:
        segments = rng.randint(1, 4)
    # Segments begin with a letter, so no "." or ".." segment and no empty one reach split-path.
    no_slash = any_ascii.replace("/", "")
    parts = [rng.choice("abcXYZ") + piece(rng, UNRESERVED + SUB_DELIMS + ":@", 0, 6, no_slash) for _ in range(segments)]
    if segments:
        rooted = text.endswith("//") or "//" in text or rng.random() < 0.5
        path = "/".join(parts)
        if rooted:
            path = "/" + path
        if rng.random() < 0.3:
            path += "/"
        text += path
    if rng.random() < 0.4:
        text += "?" + piece(rng, UNRESERVED + SUB_DELIMS + ":@/?", 0, 10, any_ascii)
    if rng.random() < 0.3:
        text += "#" + piece(rng, UNRESERVED + SUB_DELIMS + ":@/?", 0, 10, any_ascii)
    return text


def split_path(path):
    """The folder and target split-path gives for a file of this text (no empty or dot segments)."""
    if path == "/":
        return "/", None
    body, slash = (path[:-1], "/") if path.endswith("/") else (path, "")
    cut = body.rfind("/")
    folder = body[: cut + 1] if cut >= 0 else "./"
    return folder, body[cut + 1 :] + slash


def expected(url):
    """[scheme user-info host port path target query fragment] as Python sees them; None for absent."""
    parts = urlsplit(url)
    rest = url[len(parts.scheme) + 1 :]
    before_fragment = rest.split("#", 1)[0]
    user = host = port = None
    if rest.startswith("//"):
        netloc = parts.netloc
        if "@" in netloc:
            user, netloc = netloc.rsplit("@", 1)
        if netloc.startswith("[") and "]" in netloc:
            close = netloc.index("]") + 1
            host, tail = netloc[:close], netloc[close:]
            if tail.startswith(":"):
                port = tail[1:]
        elif ":" in netloc:
            host, port = netloc.split(":", 1)
        else:
            host = netloc
    folder = target = None
    if parts.path:
        folder, target = split_path(unquote(parts.path))
    query = unquote(parts.query) if "?" in before_fragment else None
    fragment = unquote(parts.fragment) if "#" in rest else None
    return [
        parts.scheme,
        None if user is None else unquote(user),
        None if host is None else unquote(host),
        None if port is None else int(port),
        folder,
        target,
        query,
        fragment,
    ]


def kiv_string(text):
    return "{" + text + "}" if "{" not in text and "}" not in text and "^" not in text else None


PRINT_PARTS = r"""
show: func [d /local parts] [
	if none? d [print "NONE" exit]
	foreach field [scheme user-info host port path target] [
		prin either none? v: d/:field ["- "] [rejoin ["x" enbase/base to binary! form v 16 " "]]
	]
	foreach field [query fragment] [
		prin either none? v: d/:field ["- "] [rejoin ["x" enbase/base to binary! v 16 " "]]
	]
	print ""
]
"""


def decoded(line):
    if line == "NONE":
        return None
    fields = line.split()
    values = [None if f == "-" else bytes.fromhex(f[1:]).decode("utf-8") for f in fields]
    if values[3] is not None:
        values[3] = int(values[3])
    return values


def host_escaped(host):
    if host is None or (host.startswith("[") and host.endswith("]")):
        return host
    return "".join("%" + format(ord(c), "02X") if c in HOST_ENDS else c for c in host)


def path_escaped(text):
    if text is None:
        return None
    return "".join("%" + format(ord(c), "02X") if c in PATH_ENDS else c for c in text)


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build"
    kiv = os.path.join(build, "kiv")
    rng = random.Random(SEED)
    urls = list(RFC_EXAMPLES)
    while len(urls) < len(RFC_EXAMPLES) + CASES:
        url = generated(rng)
        if kiv_string(url):
            urls.append(url)
    lines = ["Kiv []", PRINT_PARTS]
    for url in urls:
        lines.append(f"d: decode-url {kiv_string(url)} show d show if d [decode-url encode-url d]")
    with tempfile.TemporaryDirectory(prefix="kiv-url-") as folder:
        script = os.path.join(folder, "urls.kiv")
        with open(script, "w", encoding="utf-8") as f:
            f.write("\n".join(lines) + "\n")
        run = subprocess.run([kiv, script], capture_output=True, timeout=300)
    out = run.stdout.decode("utf-8").splitlines()
    failures = []
    if run.returncode != 0 or run.stderr:
        failures.append(f"kiv failed: {run.stderr.decode(errors='replace')[:2000]}")
    elif len(out) != 2 * len(urls):
        failures.append(f"expected {2 * len(urls)} lines, got {len(out)}")
    else:
        for i, url in enumerate(urls):
            got, again = decoded(out[2 * i]), decoded(out[2 * i + 1])
            want = expected(url)
            if got != want:
                failures.append(f"{url}: decode-url gives {got}, urllib {want}")
                continue
            scheme, _, host, port, folder, target = want[:6]
            wanted = [scheme, host_escaped(host), port, path_escaped(folder), path_escaped(target)]
            if again is None or [again[0], again[2], again[3], again[4], again[5]] != wanted:
                failures.append(f"{url}: round trip gives {again}, wanted {wanted}")
    for line in failures[:20]:
        print(line)
    if failures:
        print(f"{len(failures)} of {len(urls)} URLs differ")
        return 1
    print(f"{len(urls)} URLs agree")
    return 0


if __name__ == "__main__":
    sys.exit(main())
