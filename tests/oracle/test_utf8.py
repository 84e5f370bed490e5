#!/usr/bin/env python3
"""Kiv's UTF-8 and UTF-16LE conversions against Python's codecs.

Decoding: every scalar value, random texts (with byte order marks, CR/LF handling, cut-off ends) and
every invalid form the decoder must refuse, compared with Python's strict decoder (position of the
error, code points before it). Forms that Kiv accepts on purpose while Python refuses them (overlong
forms, surrogates outside DC00-DCFF) are checked against their arithmetic value and Python's
"surrogatepass" decoding. The table decoder is compared sequence by sequence with Python's view of
where each sequence, valid or not, ends. Encoding: random code points in 1, 2 and 4-byte units
against Python's encoders, with and without line-break conversion, and cut to a byte limit.

Usage: test_utf8.py BUILD_DIR
"""
import codecs
import os
import random
import subprocess
import sys

rng = random.Random(20240611)
failures = []


def check(what, got, want):
    if got != want:
        failures.append(f"{what}\n    got:  {got[:300]}\n    want: {want[:300]}")


def run_driver(build_dir, requests):
    exe = os.path.join(build_dir, "tests", "kiv_utf8")
    if not os.path.exists(exe):
        exe = os.path.join(build_dir, "kiv_utf8")
    out = subprocess.run([exe], input="\n".join(requests) + "\n", capture_output=True, text=True,
                         check=True).stdout.split("\n")
    return out[:len(requests)]


def cps_hex(cps):
    return ",".join(f"{c:x}" for c in cps)


def unit_of(cps, start=1):
    top = max(cps, default=0)
    return max(start, 1 if top <= 0xFF else 2 if top <= 0xFFFF else 4)


def random_text(max_len=40):
    pools = [(0x20, 0x7E), (0x80, 0xFF), (0x100, 0x7FF), (0x800, 0xD7FF), (0xE000, 0xFFFF),
             (0x10000, 0x10FFFF)]
    chars = []
    for _ in range(rng.randrange(max_len + 1)):
        r = rng.random()
        if r < 0.08:
            chars.append(rng.choice("\r\n"))
        elif r < 0.1:
            chars.append(chr(rng.choice([0xFEFF, 0xFFFE, 0xFFFF, 0xFFFD, 0x10FFFF, 0])))
        else:
            lo, hi = rng.choice(pools[:rng.randrange(1, len(pools) + 1)])
            chars.append(chr(rng.randint(lo, hi)))
    return "".join(chars)


def line_breaks(text):
    return text.replace("\r\n", "\n").replace("\r", "\n")


# ---- decoding ----

class Expect:
    def __init__(self, status, unit, n, cps, shown=None):
        self.line = f"{status} {unit} {n} {cps_hex(cps)}" + (f" {shown.hex()}" if shown else "")


def expect_valid(data, flag):
    text = data.decode("utf-8-sig", "surrogatepass")
    if flag:
        text = line_breaks(text)
    cps = [ord(c) for c in text]
    return Expect("done", unit_of(cps), 0, cps)


def expect_python(data, flag):
    """Expected answer where Python's strict decoder and Kiv agree on every byte."""
    skip = 3 if data.startswith(codecs.BOM_UTF8) else 0
    body = data[skip:]
    try:
        text = body.decode("utf-8")
    except UnicodeDecodeError as e:
        before = body[:e.start].decode("utf-8")
        cps = [ord(c) for c in (line_breaks(before) if flag else before)]
        start = skip + e.start
        if e.reason == "unexpected end of data":
            return Expect("incomplete", unit_of(cps), len(data) - start, cps)
        return Expect("invalid", unit_of(cps), start, cps, data[start:start + 4])
    cps = [ord(c) for c in (line_breaks(text) if flag else text)]
    return Expect("done", unit_of(cps), 0, cps)


def decoding_cases():
    cases = []  # (description, request, expected line)

    def add(what, data, flag, expect):
        cases.append((what, f"load {int(flag)} {data.hex()}", expect.line))

    # Every scalar value in one text.
    every = "".join(chr(c) for c in range(0x110000) if not 0xD800 <= c <= 0xDFFF)
    add("every scalar value", every.encode(), False, expect_valid(every.encode(), False))

    for i in range(600):
        text = random_text()
        data = text.encode("utf-8")
        if i % 5 == 0:
            data = codecs.BOM_UTF8 + data
        flag = i % 2 == 0
        add(f"random text {i}", data, flag, expect_valid(data, flag))
        # Cut inside a final multi-byte sequence: the bytes of the cut sequence remain.
        tail = chr(rng.choice([0xE9, 0x20AC, 0x1F600, 0x10FFFF])).encode()
        cut = data + tail[:rng.randrange(1, len(tail))]
        state = codecs.getincrementaldecoder("utf-8")()
        state.decode(cut, final=False)
        remainder = len(state.getstate()[0])
        body = cut[:len(cut) - remainder]
        want = expect_valid(body, flag)
        cps = want.line.split(" ")[3]
        cps_list = [int(x, 16) for x in cps.split(",")] if cps else []
        add(f"cut text {i}", cut, flag, Expect("incomplete", unit_of(cps_list), remainder, cps_list))

    add("BOM alone", codecs.BOM_UTF8, False, Expect("done", 1, 0, []))
    add("lone CR at end", b"a\r", True, Expect("done", 1, 0, [0x61, 0x0A]))

    invalid_forms = {
        "stray continuation 80": b"\x80",
        "stray continuation BF": b"\xbf",
        "two stray continuations": b"\x80\x80",
        "lead F8": b"\xf8\x88\x80\x80\x80",
        "lead FC": b"\xfc\x84\x80\x80\x80\x80",
        "lead FE": b"\xfe",
        "lead FF": b"\xff",
        "2-byte without continuation": b"\xc3\x41",
        "3-byte without second continuation": b"\xe2\x82\x41",
        "3-byte without first continuation": b"\xe2\x41\x41",
        "4-byte without third continuation": b"\xf0\x9f\x98\x41",
        "4-byte without first continuation": b"\xf0\x41\x41\x41",
        "surrogate DC00": b"\xed\xb0\x80",
        "surrogate DC80": b"\xed\xb2\x80",
        "surrogate DCFF": b"\xed\xb3\xbf",
        "above 10FFFF": b"\xf4\x90\x80\x80",
        "lead F5": b"\xf5\x80\x80\x80",
        "lead F7": b"\xf7\xbf\xbf\xbf",
        "cut sequence before ASCII": b"\xe2\x82 ok",
    }
    for name, form in invalid_forms.items():
        for position in range(4):
            prefix = random_text(8).encode() if position else b""
            data = prefix + form + b"tail text"
            for flag in (False, True):
                want = expect_python(data, flag)
                add(f"invalid: {name} at {position}", data, flag, want)
                check(f"Python refuses {name}", want.line.split(" ")[0], "invalid")

    # Forms that Kiv accepts although strict UTF-8 refuses them.
    accepted = {
        b"\xc0\x80": 0, b"\xc1\xbf": 0x7F, b"\xe0\x80\x80": 0, b"\xe0\x9f\xbf": 0x7FF,
        b"\xf0\x80\x80\x80": 0, b"\xf0\x8f\xbf\xbf": 0xFFFF,
    }
    for cp in list(range(0xD800, 0xDC00, 7)) + list(range(0xDD00, 0xE000, 7)) + [0xDBFF, 0xDD00]:
        form = chr(cp).encode("utf-8", "surrogatepass")
        accepted[form] = ord(form.decode("utf-8", "surrogatepass"))
    for form, cp in accepted.items():
        data = b"x" + form + b"y"
        add(f"accepted {form.hex()}", data, False, Expect("done", unit_of([cp]), 0, [0x78, cp, 0x79]))
    # Every value of DC00-DCFF is refused.
    for cp in range(0xDC00, 0xDD00):
        form = chr(cp).encode("utf-8", "surrogatepass")
        add(f"refused {form.hex()}", b"ab" + form, False, Expect("invalid", 1, 2, [0x61, 0x62], form))
    # An invalid sequence that the end cuts off only looks incomplete: the caller gets a remainder.
    for form in (b"\xe2\x41", b"\xf0\x9f\x41", b"\xf5\x80"):
        add(f"short at end {form.hex()}", b"a" + form, False, Expect("incomplete", 1, len(form), [0x61]))
    return cases


# ---- table decoder ----

def dfa_expect(data):
    """Where the table decoder ends each sequence: after a valid one, after the byte that breaks an
    invalid one (the lead itself for a byte that never starts a sequence), at the end of input for a
    cut one."""
    out, pos = [], 0
    while pos < len(data):
        chunk = data[pos:pos + 4]
        try:
            first = chunk.decode("utf-8")[0]
            error = None
        except UnicodeDecodeError as e:
            error = e
            if e.start > 0:
                first = chunk[:e.start].decode("utf-8")[0]
        if error is None or error.start > 0:
            pos += len(first.encode())
            out.append(f"{ord(first):x}.{pos}")
        elif error.reason == "unexpected end of data":
            pos = len(data)
            out.append(f"-.{pos}")
        else:
            pos += 1 if error.reason == "invalid start byte" else error.end + 1
            out.append(f"-.{pos}")
    return " ".join(out + [f"count={len(out)}"])


def dfa_cases():
    cases = []
    every = "".join(chr(c) for c in range(0x110000) if not 0xD800 <= c <= 0xDFFF).encode()
    want = " ".join(f"{c:x}" for c in range(0x110000) if not 0xD800 <= c <= 0xDFFF)
    cases.append(("dfa: every scalar value", f"dfa {every.hex()}", want))
    # Every two-byte combination, and each lead byte with every second byte then continuations.
    pairs = []
    for b0 in range(0x80, 0x100):
        for b1 in range(0x100):
            pairs.append(bytes([b0, b1]) + b"\x80\x80\x41")
    for i in range(0, len(pairs), 64):
        data = b"".join(pairs[i:i + 64])
        cases.append((f"dfa: pairs {i}", f"dfa {data.hex()}", dfa_expect(data)))
    for i in range(300):
        data = bytes(rng.randrange(256) for _ in range(rng.randrange(1, 24)))
        cases.append((f"dfa: random bytes {data.hex()}", f"dfa {data.hex()}", dfa_expect(data)))
    return cases


def strip_positions(line):
    """For the all-values case, only the code points matter."""
    return " ".join(item.split(".")[0] for item in line.split(" ") if not item.startswith("count="))


# ---- encoding ----

def encoding_cases():
    cases = []
    for i in range(500):
        unit = (1, 2, 4)[i % 3]
        top = {1: 0xFF, 2: 0xFFFF, 4: 0x10FFFF}[unit]
        cps = [rng.choice([rng.randint(0, top), 10, 13, 0x7F, 0x80, min(top, 0x7FF), min(top, 0x800),
                           min(top, 0xD800), min(top, 0xDFFF), top])
               for _ in range(rng.randrange(30))]
        text = "".join(map(chr, cps))
        flag = i % 2
        source = text.replace("\n", "\r\n") if flag else text
        want = source.encode("utf-8", "surrogatepass").hex()
        cases.append((f"enc {cps}", f"enc {unit} {flag} {cps_hex(cps)}", want))
        room = rng.randrange(-2, len(want) // 2 + 3)
        cut = text.encode("utf-8", "surrogatepass")[:max(room, 0)].hex()
        cases.append((f"lim {room} {cps}", f"lim {unit} {room} {cps_hex(cps)}", cut))
        # UTF-16: Python's encoder, LF preceded by CR with the flag.
        want16 = source.encode("utf-16-le", "surrogatepass").hex()
        cases.append((f"e16 {cps}", f"e16 {unit} {flag} {cps_hex(cps)}", want16))
    for cp in (0x110000, 0x7FFFFFFF, 0xFFFFFFFF):
        cases.append((f"enc {cp:x}", f"enc 4 0 41,{cp:x}", f"invalid-char Invalid char! value: {cp}"))
    return cases


def utf16_cases():
    cases = []
    for i in range(500):
        units = []
        for _ in range(rng.randrange(30)):
            r = rng.random()
            if r < 0.1:
                units.append(13 if rng.random() < 0.5 else 10)
            elif r < 0.15:
                units.append(rng.randint(0xD800, 0xDBFF))  # lone high (or the start of a pair)
            elif r < 0.2:
                units.append(rng.randint(0xDC00, 0xDFFF))  # lone low (or the end of a pair)
            elif r < 0.35:
                cp = rng.randint(0x10000, 0x10FFFF) - 0x10000
                units.extend([0xD800 + (cp >> 10), 0xDC00 + (cp & 0x3FF)])
            else:
                units.append(rng.choice([rng.randint(0, 0xFF), rng.randint(0, 0xD7FF),
                                         rng.randint(0xE000, 0xFFFF)]) if i % 3 else rng.randint(0, 0xFF))
        data = b"".join(u.to_bytes(2, "little") for u in units)
        flag = i % 2
        text = data.decode("utf-16-le", "surrogatepass")
        replaced = sum(1 for c in text if 0xD800 <= ord(c) <= 0xDBFF)
        cps = [0xFFFD if 0xD800 <= ord(c) <= 0xDBFF else ord(c) for c in text if not (flag and c == "\r")]
        highs = [u >> 8 for u in units]
        unit = 4 if any(0xD8 <= h <= 0xDF for h in highs) else 2 if any(highs) else 1
        cases.append((f"u16 {units}", f"u16 {flag} {data.hex()}", f"{unit} {replaced} {cps_hex(cps)}"))
    return cases


def main():
    build_dir = sys.argv[1]
    groups = [decoding_cases(), dfa_cases(), encoding_cases(), utf16_cases()]
    cases = [c for group in groups for c in group]
    answers = run_driver(build_dir, [request for _, request, _ in cases])
    for (what, request, want), got in zip(cases, answers):
        if what == "dfa: every scalar value":
            got = strip_positions(got)
        check(what, got, want)
    print(f"{len(cases)} requests, {len(failures)} mismatches")
    for f in failures[:40]:
        print(f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
