#!/usr/bin/env python3
"""The series helpers against Python on random ASCII input (fixed seed):
- replace and replace/all of text, with and without /case, against str.replace and re.sub (re.escape, re.I);
- replace with a bitset pattern against re.sub with a character class, and the rules [some set] and
  [any set] against re.sub with [class]+ and [class]*; after an empty match replace moves on by one
  character, as re.sub does, but it inserts nothing at the very end, where re.sub always adds one more;
- split at a string, a character or a bitset against re.split (a string or character delimiter is found
  without regard to letter case, as parse finds it);
- pad, pad/left and pad/with against str.ljust and str.rjust;
- extract and extract/index of blocks and strings against slicing.

Usage: test_series_helpers.py BUILD_DIR   (KIV_SERIES_CASES sets the number of cases per group; default 800)
"""
import os
import random
import re
import subprocess
import sys
import tempfile

CASES = int(os.environ.get("KIV_SERIES_CASES", "800"))
SEED = int(os.environ.get("KIV_ORACLE_SEED", "3903"))
# No character that a Kiv string literal or this test's "|" framing would treat specially.
ALPHABET = "abcABC xyzXYZ.,-*+01"


def text(rng, low=0, high=14, alphabet=ALPHABET):
    return "".join(rng.choice(alphabet) for _ in range(rng.randint(low, high)))


def lit(s):
    return '"' + s + '"'


def framed(code):
    """Kiv code printing a string result between bars, so spaces at either end count."""
    return f'prin "|" prin {code} print "|"'


def char_class(chars):
    return "[" + "".join(re.escape(c) for c in sorted(set(chars))) + "]"


def replace_cases(rng):
    """replace with a text pattern: /case is str.replace, without it re.sub with re.I."""
    cases = []
    for _ in range(CASES):
        pattern = text(rng, 1, 3, "aAbB x")
        subject = text(rng, 0, 16, "aAbB xy.")
        value = text(rng, 0, 3, "aAbB-")
        all_, case = rng.random() < 0.7, rng.random() < 0.5
        count = 0 if all_ else 1
        if case:
            want = subject.replace(pattern, value, -1 if all_ else 1)
        else:
            want = re.sub(re.escape(pattern), lambda m: value, subject, count=count, flags=re.I)
        refinements = ("/all" if all_ else "") + ("/case" if case else "")
        code = f"replace{refinements} copy {lit(subject)} {lit(pattern)} {lit(value)}"
        cases.append((code, want))
    return cases


def bitset_cases(rng):
    """A bitset matches one character of its set (letter case counts, with /case or not); [some set] and
    [any set] are the class repeated."""
    cases = []
    for _ in range(CASES):
        members = text(rng, 1, 4, "abAB x.")
        subject = text(rng, 0, 16, "abAB xy.")
        value = text(rng, 0, 2, "-=")
        rule = rng.choice(["set", "some", "any"])
        all_ = rule == "any" or rng.random() < 0.7
        case = rng.random() < 0.5
        regex = char_class(members) + {"set": "", "some": "+", "any": "*"}[rule]
        want = re.sub(regex, lambda m: value, subject, count=0 if all_ else 1)
        if rule == "any":
            # re.sub matches the empty stretch at the end once more; replace does not insert there.
            assert want.endswith(value)
            want = want[: len(want) - len(value)]
        pattern = f"charset {lit(members)}"
        if rule != "set":
            pattern = f"reduce ['{rule} {pattern}]"
        refinements = ("/all" if all_ else "") + ("/case" if case else "")
        cases.append((f"replace{refinements} copy {lit(subject)} {pattern} {lit(value)}", want))
    return cases


def split_cases(rng):
    cases = []
    for _ in range(CASES):
        subject = text(rng, 0, 16, "abAB ,;x")
        kind = rng.choice(["string", "char", "bitset"])
        if kind == "string":
            dlm = text(rng, 1, 2, "aB,;")
            want = re.split(re.escape(dlm), subject, flags=re.I)
            code = f"split {lit(subject)} {lit(dlm)}"
        elif kind == "char":
            dlm = rng.choice(",;x ")
            want = re.split(re.escape(dlm), subject, flags=re.I)
            code = f'split {lit(subject)} #"{dlm}"'
        else:
            members = text(rng, 1, 3, "aB,; ")
            want = re.split(char_class(members), subject)
            code = f"split {lit(subject)} charset {lit(members)}"
        cases.append((f'foreach piece {code} [prin "|" prin piece] print "|"', "".join("|" + p for p in want) + "|"))
    return cases


def pad_cases(rng):
    cases = []
    for _ in range(CASES):
        n = rng.randint(-2, 14)
        fill = rng.choice([None, "*", "a", " "])
        left = rng.random() < 0.5
        if rng.random() < 0.3:
            number = rng.randint(-999, 99999)
            subject, source = str(number), str(number)
        else:
            subject = text(rng, 0, 10)
            source = lit(subject)
        refinements = ("/left" if left else "") + ("/with" if fill else "")
        code = f"pad{refinements} {source} {n}" + (f' #"{fill}"' if fill else "")
        want = subject.rjust(n, fill or " ") if left else subject.ljust(n, fill or " ")
        cases.append((framed(f"({code})"), "|" + want + "|"))
    return cases


def extract_cases(rng):
    cases = []
    for _ in range(CASES):
        width = rng.randint(-2, 5)
        step = max(1, width)
        index = rng.randint(1, 12) if rng.random() < 0.4 else None
        start = index - 1 if index else 0
        call = f"extract/index {{}} {width} {index}" if index else f"extract {{}} {width}"
        if rng.random() < 0.5:
            values = [rng.randint(-50, 50) for _ in range(rng.randint(0, 12))]
            block = "[" + " ".join(map(str, values)) + "]"
            want = "[" + " ".join(map(str, values[start::step])) + "]"
            cases.append(("print mold " + call.format(block), want))
        else:
            subject = text(rng, 0, 12)
            cases.append((framed("(" + call.format(lit(subject)) + ")"), "|" + subject[start::step] + "|"))
    return cases


def framed_replace(cases):
    return [(framed(f"({code})"), "|" + want + "|") for code, want in cases]


def main():
    kiv = os.path.join(sys.argv[1], "kiv")
    rng = random.Random(SEED)
    groups = {
        "replace": framed_replace(replace_cases(rng)),
        "bitset": framed_replace(bitset_cases(rng)),
        "split": split_cases(rng),
        "pad": pad_cases(rng),
        "extract": extract_cases(rng),
    }
    cases = [(name, code, want) for name, group in groups.items() for code, want in group]
    with tempfile.NamedTemporaryFile("w", suffix=".kiv", delete=False, encoding="utf-8") as f:
        f.write("Kiv [] " + "\n".join(code for _, code, _ in cases) + "\n")
        path = f.name
    try:
        proc = subprocess.run([kiv, "--cli", path], capture_output=True, text=True, timeout=500)
    finally:
        os.unlink(path)
    got = proc.stdout.split("\n")
    failures = []
    for i, (name, code, want) in enumerate(cases):
        g = got[i] if i < len(got) else "<missing>"
        if g != want:
            failures.append(f"{name}: {code}\n  got  {g!r}\n  want {want!r}")
    print(f"{len(cases)} cases, {len(failures)} mismatches")
    for failure in failures[:20]:
        print(failure)
    if proc.returncode != 0 or proc.stderr:
        print("status", proc.returncode, proc.stderr[:2000])
    sys.exit(1 if failures or proc.returncode != 0 or proc.stderr else 0)


if __name__ == "__main__":
    main()
