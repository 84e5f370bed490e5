#!/usr/bin/env python3
"""Compares Kiv's string find, upper-casing, trim and UTF-8/UTF-16 loading and encoding with Python's str on
random text of mixed widths (one-, two- and four-byte layouts of the same text).
Usage: test_string.py BUILD_DIR"""

import os
import random
import re
import subprocess
import sys

# Letters whose upper-case form is one code point that the case tables give as the first code point of the
# full mapping (so Python's c.upper()[0] is the oracle), and characters without case.
LETTERS = ([chr(c) for c in range(ord("a"), ord("z") + 1)] + [chr(c) for c in range(ord("A"), ord("Z") + 1)]
           + [chr(c) for c in range(0xC0, 0x100) if c not in (0xD7, 0xF7)] + ["\u00b5"]
           + [chr(c) for c in range(0x391, 0x3AA) if c != 0x3A2] + [chr(c) for c in range(0x3B1, 0x3CA)]
           + [chr(c) for c in range(0x400, 0x460)] + [chr(c) for c in range(0x10400, 0x10450)])
NO_CASE = list("0123456789-_.,;:!?{}[]()\"'^/\\") + ["\u20ac", "\u2192", "\u4e2d", "\u6587", "\U0001F600", "\u2603"]
WHITE = ([chr(c) for c in range(1, 33)] + ["\x85", "\xa0", "\u1680", "\u180e"]
         + [chr(c) for c in range(0x2000, 0x200B)] + ["\u2028", "\u2029", "\u202f", "\u205f", "\u3000"])
LINE_SPACE = " \t\x85\xa0\u1680\u180e" + "".join(chr(c) for c in range(0x2000, 0x200B)) + "\u2028\u2029\u202f\u205f\u3000"
WHITE_SET = "".join(WHITE)


def fold(text):
    return "".join(c.upper()[0] for c in text)


def narrowest_unit(text):
    top = max((ord(c) for c in text), default=0)
    return 1 if top < 0x100 else 2 if top < 0x10000 else 4


def field(text, rng=None):
    """The driver's form of a text, sometimes forced into a wider unit."""
    body = ",".join(f"{ord(c):x}" for c in text) or "-"
    if rng is not None:
        unit = narrowest_unit(text)
        wider = [u for u in (2, 4) if u > unit]
        if wider and rng.random() < 0.4:
            body += f"@{rng.choice(wider)}"
    return body


def unfield(body):
    return "" if body == "-" else "".join(chr(int(x, 16)) for x in body.split(","))


def random_text(rng, alphabet, low, high):
    return "".join(rng.choice(alphabet) for _ in range(rng.randint(low, high)))


# ---- find ---------------------------------------------------------------------------------------------------

def expected_find(text, head, pattern, flags, skip, part):
    total = len(text)
    reverse = "r" in flags
    if total == 0 or (head >= total and not reverse):
        return None
    head = min(head, total)
    n = None
    if part:
        if part <= 0:
            return None
        n = min(part, head if reverse else total - head)
    if not pattern:
        return None
    t, p = (text, pattern) if "c" in flags else (fold(text), fold(pattern))
    m, tail, match = len(p), "t" in flags, "m" in flags
    if reverse:
        if match or head == 0:
            return None
        low = head - n if n is not None else 0
        at = t[low:head].rfind(p)
        return None if at < 0 else low + at + (m if tail else 0)
    end = head + n if n is not None else total
    if "l" in flags:
        if match:
            ok = end - m >= head and t[head:end].endswith(p)
            return (end if tail else end - m) if ok else None
        at = t[head:end].rfind(p)
        return None if at < 0 else head + at + (m if tail else 0)
    step = skip or 1
    for start in range(head, end, step):
        if t.startswith(p, start, end):
            return min(start + (m if tail else 0), total)
        if match:
            break
    return None


def find_cases(rng, count):
    alphabet = LETTERS + NO_CASE + [" "]
    for _ in range(count):
        text = random_text(rng, rng.sample(alphabet, 6), 0, 30)
        head = rng.randint(0, len(text) + 1)
        if text and rng.random() < 0.8:
            a = rng.randrange(len(text))
            pattern = text[a:a + rng.randint(1, 4)]
            pattern = "".join(c.swapcase() if len(c.swapcase()) == 1 and rng.random() < 0.5 else c for c in pattern)
            head = rng.randint(0, a)  # mostly before the place the pattern came from
        else:
            pattern = random_text(rng, alphabet, 0, 3)
        flags = "".join(f for f in "clrtm" if rng.random() < 0.25)
        if "r" in flags:
            flags = flags.replace("l", "")
            head = rng.randint(0, len(text) + 1)
        skip = rng.choice([0, 0, 0, 2, 3]) if not ("r" in flags or "l" in flags) else 0
        part = rng.choice([0, 0, 0, 1, 2, 5, -1])
        yield (f"find {flags or '-'} {head} {skip} {part} {field(text, rng)} {field(pattern, rng)}",
               expected_find(text, head, pattern, flags, skip, part))


# ---- upper-casing, trim ---------------------------------------------------------------------------------------

def upper_cases(rng, count):
    for _ in range(count):
        text = random_text(rng, LETTERS + NO_CASE, 0, 20)
        body = field(text, rng)
        unit = int(body.split("@")[1]) if "@" in body else narrowest_unit(text)
        want = fold(text)
        yield f"upper {body}", f"{field(want)} unit {max(unit, narrowest_unit(want))}"


def trim_ends(text, head, tail):
    start, end = 0, len(text)
    if not (tail and not head):
        while start < end and text[start] in WHITE_SET:
            start += 1
    dropped_lf = False
    if not (head and not tail):
        while end > start and text[end - 1] in WHITE_SET:
            dropped_lf |= text[end - 1] == "\n"
            end -= 1
    middle = text[start:end]
    if head or tail:
        return middle
    lines = middle.split("\n")
    lines = [line.rstrip(LINE_SPACE) if i < len(lines) - 1 else line for i, line in enumerate(lines)]
    lines = [line.lstrip(LINE_SPACE) if i > 0 else line for i, line in enumerate(lines)]
    return "\n".join(lines) + ("\n" if dropped_lf else "")


def expected_trim(kind, text, removal):
    if kind == "all":
        return text.translate({9: None, 10: None, 13: None, 32: None})
    if kind == "with":
        return "".join(c for c in text if c not in removal)
    if kind == "lines":
        return " ".join(w for w in re.split("[" + re.escape(WHITE_SET) + "]+", text) if w)
    return trim_ends(text, kind in ("head", "both"), kind in ("tail", "both"))


def trim_cases(rng, count):
    alphabet = list("abcXYZ\x00\u00e9\u0100\U0001F600") + WHITE + ["\n"] * 8 + [" "] * 10 + ["\t"] * 4
    for _ in range(count):
        text = random_text(rng, alphabet, 0, 25)
        kind = rng.choice(["plain", "head", "tail", "lines", "all", "with"])
        removal = random_text(rng, list("abc \n\u00e9\U0001F600"), 0, 6) if kind == "with" else ""
        command = f"trim {kind} {field(text, rng)}" + (f" {field(removal, rng)}" if kind == "with" else "")
        yield command, field(expected_trim(kind, text, removal))


# ---- UTF-8 and UTF-16 -----------------------------------------------------------------------------------------

def utf_cases(rng, count):
    alphabet = LETTERS + NO_CASE + ["\n", "\x00", "\x7f", "\x80", "\ufffe", "\uffff", "\U0010ffff", "\ud7ff"]
    for _ in range(count):
        text = random_text(rng, alphabet, 0, 20)
        data = text.encode("utf-8")
        yield "utf8 " + (",".join(f"{b:x}" for b in data) or "-"), f"{field(text)} unit {narrowest_unit(text)}"
        wide = text.encode("utf-16-le")
        units = [int.from_bytes(wide[i:i + 2], "little") for i in range(0, len(wide), 2)]
        yield "utf16 " + (",".join(f"{u:x}" for u in units) or "-"), f"{field(text)} unit {narrowest_unit(text)}"
        yield f"encode {field(text, rng)}", data.hex() or "-"
    # Random bytes: whatever Python decodes strictly Kiv decodes the same; the rest must answer an error or
    # a text, never crash.
    for _ in range(count):
        data = bytes(rng.choice([rng.randrange(256), rng.randrange(0x80, 0xC0), 0xE2, 0xF0, 0x41]) for _ in range(rng.randint(1, 12)))
        try:
            text = data.decode("utf-8")
            want = f"{field(text)} unit {narrowest_unit(text)}"
        except UnicodeDecodeError:
            want = None
        yield "utf8 " + ",".join(f"{b:x}" for b in data), want


def main():
    driver = os.path.join(sys.argv[1], "tests", "kiv_string")
    rng = random.Random(20240612)
    cases = []
    cases += [(c, "none" if w is None else str(w)) for c, w in find_cases(rng, 3000)]
    cases += list(upper_cases(rng, 500))
    cases += list(trim_cases(rng, 2000))
    cases += list(utf_cases(rng, 500))
    script = "".join(c + "\n" for c, _ in cases)
    result = subprocess.run([driver], input=script.encode(), capture_output=True, timeout=120)
    if result.returncode != 0:
        print(f"driver failed with status {result.returncode}: {result.stderr.decode(errors='replace')}")
        return 1
    answers = result.stdout.decode().splitlines()
    if len(answers) != len(cases):
        print(f"driver answered {len(answers)} of {len(cases)} commands")
        return 1
    errors = []
    for (command, want), got in zip(cases, answers):
        if command.startswith("utf8 ") and want is None:
            if got != "error" and " unit " not in got:
                errors.append(f"{command}: got '{got}'")
            continue
        if got != want:
            errors.append(f"{command}: got '{got}', want '{want}'")
    for e in errors[:30]:
        print(e)
    if errors:
        print(f"{len(errors)} of {len(cases)} cases failed")
        return 1
    print(f"{len(cases)} cases passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
