#!/usr/bin/env python3
"""The preprocessor from outside: scripts in a fresh temporary folder.

- Failures: a table of scripts whose expansion fails, each run alone from the command line. The message is
  printed, nothing of the script runs and the program ends with status 1; with --catch the console halts
  the evaluation and goes on reading commands.
- Files: #include by the interpreter's route (its macros and #do words take effect, the file runs where the
  directive stood, relative to the folder of the script that holds it), #include of a missing file, an
  #include cycle (an error, never a hang), #include-binary, do of a script file holding directives.
- Differential oracles, on seeded random programs: the position `preprocessor/fetch-next` finds equals the one
  `do/next` reaches, over expressions built from functions of known arity (prefix, infix, refinements, literal
  arguments, set-words and set-paths, object paths); trees of #if, #either, #switch and #case on constant
  conditions expand to what if, either, switch and case give on the same data.

Run as: test_preprocessor.py BUILD_DIR
"""
import os
import random
import subprocess
import sys
import tempfile

BUILD = sys.argv[1] if len(sys.argv) > 1 else "build"
KIV = os.path.abspath(os.path.join(BUILD, "kiv"))
failures = []


def run(folder, text, name="main.kiv", args=(), stdin=b"", timeout=60):
    path = os.path.join(folder, name)
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)
    proc = subprocess.run([KIV, *args, path], cwd=folder, input=stdin, capture_output=True, timeout=timeout)
    return proc.returncode, proc.stdout.decode("utf-8", "replace"), proc.stderr.decode("utf-8", "replace")


def check(name, got, want):
    if got != want:
        failures.append(f"{name}:\n  got  {got!r}\n  want {want!r}")


# --- failures ------------------------------------------------------------------------------------------------

SYNTAX = "*** Preprocessor Error: Syntax error\n*** Where: "
SPEC = "*** Macro Error: invalid specification\n*** Where: "
FAILURES = [
    ("#either true [a]", SYNTAX + "#either true [a]\n"),
    ("#either true [a] b", SYNTAX + "#either true [a] b\n"),
    ("#if 1 < 2 x", SYNTAX + "#if 1 < 2 x\n"),
    ("#if true", SYNTAX + "#if true\n"),
    ("#switch 1 x", SYNTAX + "#switch 1 x\n"),
    ("#case x", SYNTAX + "#case x\n"),
    ("#do x", SYNTAX + "#do x\n"),
    ("#do keep 1", SYNTAX + "#do keep 1\n"),
    ("#local x", SYNTAX + "#local x\n"),
    ("#trace maybe", SYNTAX + "#trace maybe\n"),
    ("#process 1", SYNTAX + "#process 1\n"),
    ("#macro m: func [x] 1 2", SYNTAX + "#macro m: func [x] 1\n"),
    ("#macro m: does [x] [1] 2", SYNTAX + "#macro m: does [x] [1]\n"),
    ("[[#if]]", SYNTAX + "#if\n"),
    ("#do [1 / 0]",
     "*** Preprocessor Error in #do \n*** Math Error: attempt to divide by zero\n*** Where: #do\n*** Near : 1 / 0\n"),
    ("#if 1 + none [a]",
     "*** Preprocessor Error in #if \n*** Script Error: none! type is not allowed here\n"
     "*** Where: #if\n*** Near : 1 + none\n"),
    ("#macro [integer!] func [s e] [1 / 0] 5",
     "*** Preprocessor Error in #macro \n*** Math Error: attempt to divide by zero\n*** Where: #macro\n"
     "*** Near : 1 / 0\n"),
    ("#macro [integer!] func [s] [1] 5", SPEC + "[[integer!] func [s]]\n"),
    ("#macro [integer!] func [s e f] [1] 5", SPEC + "[[integer!] func [s e f]]\n"),
    ("#macro [] func [s e] [1] 5", SPEC + "[[] func [s e]]\n"),
    ("#macro m: func [/ref] [1]", SPEC + "[m: func [/ref]]\n"),
    ("#macro m: func [x return: [integer!]] [1]", SPEC + "[m: func [x return: [integer!]]]\n"),
    ("#macro m: func ['x] [1]", SPEC + "[m: func ['x]]\n"),
    ("#macro m: func [x [1]] [1]", SPEC + "[m: func [x [1]]]\n"),
    ("#macro m: func [x] [] m 1", "*** Macro Error: no value returned by m macro\n\n"),
    ("#macro [integer!] func [[manual] s e] [42] 5",
     "*** Macro Error: [manual] macro not returning a position\n*** Where: [func [[manual] s e][42] s e]\n"),
    ("#macro [integer!] func [[manual] s e] [tail [1]] 5",
     "*** Macro Error: [manual] macro not returning a position\n*** Where: [func [[manual] s e][tail [1]] s e]\n"),
    ("#if copy/bogus \"a\" [x]", "*** Macro Error: unknown refinement\n*** Where: copy/bogus\n"),
]


def check_failures(folder):
    for code, want in FAILURES:
        script = f'Kiv []\nprint "never printed"\n{code}\n'
        status, out, err = run(folder, script, args=("--cli",))
        check(f"failing expansion {code!r}", (status, out, err), (1, want, ""))
    # With --catch the console halts the evaluation and reads commands; a script's do/expand halts alike.
    status, out, err = run(folder, "Kiv []\n#either true [a]\n", args=("--cli", "--catch"), stdin=b'print "read"\n')
    check("--catch after a failed expansion", (status, out.endswith(SYNTAX + "#either true [a]\n(halted)\nread\n"), err),
          (0, True, ""))
    status, out, err = run(folder, "Kiv []\n#process off\ndo/expand [#case 1]\nprint \"after\"\n",
                           args=("--cli", "--catch"), stdin=b'print "read"\n')
    check("--catch after a failed do/expand", (status, out.endswith(SYNTAX + "#case 1\n(halted)\nread\n"), err),
          (0, True, ""))
    # An error in a named macro is the caller's: the script fails as with any error.
    status, out, err = run(folder, "Kiv []\n#macro m: func [x] [x / 0]\nm 1\n", args=("--cli",))
    check("error in a named macro", (status, out, err.splitlines()[0] if err else ""),
          (254, "", "*** Math Error: attempt to divide by zero"))


# --- files ---------------------------------------------------------------------------------------------------

def write(folder, name, text, mode="w"):
    path = os.path.join(folder, name)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, mode) as f:
        f.write(text)


def check_files(folder):
    write(folder, "lib/defs.kiv",
          'Kiv []\nprint "defs runs"\n#macro twice: func [x] [reduce [x x]]\n#do [from-defs: 7]\n'
          '#include %more.kiv\n')
    write(folder, "lib/more.kiv", 'Kiv []\nprint "more runs"\n#do [from-more: 8]\n')
    write(folder, "bytes.bin", b"\x00AB\xff", "wb")
    script = """Kiv []
print "main runs"
#include %lib/defs.kiv
probe [twice 5]
#if from-defs = 7 [print "words seen"]
probe #include-binary "bytes.bin"
probe #include-binary %bytes.bin
#process off
probe expand-directives [#include %no-such-file.kiv]
probe select try expand-directives [#include %no-such-file.kiv] 'id
probe expand-directives [#include "print 1"]
"""
    status, out, err = run(folder, script, args=("--cli",))
    check("#include and #include-binary", (status, out.splitlines(), err),
          (0, ["main runs", "defs runs", "more runs", "[5 5]", "words seen", "#{004142FF}", "#{004142FF}",
               "[do %no-such-file.kiv]", "cannot-open", '[do "print 1"]'], ""))
    # do of a script file expands it; its macros stay for later expansions.
    write(folder, "directives.kiv", 'Kiv []\n#macro sum: func [a b] [a + b]\n#if true [print sum 1 2]\n')
    status, out, err = run(folder, 'Kiv []\ndo %directives.kiv\nprobe expand-directives [sum 3 4]\n', args=("--cli",))
    check("do of a script with directives", (status, out, err), (0, "3\n[7]\n", ""))
    # A cycle of includes: expanding ends, running fails with an error.
    write(folder, "cycle/a.kiv", "Kiv []\n#include %b.kiv\n")
    write(folder, "cycle/b.kiv", "Kiv []\n#include %a.kiv\n")
    try:
        status, out, err = run(folder, "Kiv []\n#include %cycle/a.kiv\n", args=("--cli",), timeout=120)
        check("#include cycle", (status, "*** " in err), (254, True))
    except subprocess.TimeoutExpired:
        failures.append("#include cycle: no end")


# --- differential oracles ------------------------------------------------------------------------------------

PRELUDE = """Kiv []
#process off
f0: func [] [1]
f1: func [a] [a]
f2: func [a b] [a]
f3: func [a b c] [a]
fr: func [a /r b /s c d] [a]
lit: func ['w] [w]
get-arg: func [:w] [w]
obj: make object! [n: 1 f1: func [a] [a] inner: make object! [f2: func [a b] [a]] v: [1 2 3]]
x: y: 0
"""


class Expressions:
    """Random side-effect-free expressions of known shape, as Kiv text."""

    def __init__(self, rng):
        self.rng = rng

    def operand(self, depth):
        r = self.rng.random()
        if depth > 3 or r < 0.35:
            return self.rng.choice(["1", "2", "x", "y", "obj/n", "obj/v/2", "(1 + 2)", "(length? obj/v)", "obj/v/(1)"])
        calls = [
            ("f0", 0), ("f1", 1), ("f2", 2), ("f3", 3), ("negate", 1), ("absolute", 1), ("add", 2),
            ("max", 2), ("fr", 1), ("fr/r", 2), ("fr/s", 3), ("fr/s/r", 4), ("fr/r/s", 4), ("obj/f1", 1),
            ("obj/inner/f2", 2), ("min", 2),
        ]
        name, arity = self.rng.choice(calls)
        return " ".join([name] + [self.expression(depth + 1) for _ in range(arity)])

    def expression(self, depth=0):
        parts = [self.operand(depth)]
        while self.rng.random() < 0.4:
            parts += [self.rng.choice(["+", "-"]), self.operand(depth + 1)]
        return " ".join(parts)

    def statement(self):
        r = self.rng.random()
        if r < 0.15:
            return self.rng.choice(["x:", "y:", "obj/n:", "x: y:"]) + " " + self.expression()
        if r < 0.2:
            return self.rng.choice(["lit", "get-arg"]) + " " + self.rng.choice(["foo", "+", "[a b]", "obj/n"])
        return self.expression()


def check_fetch_next(folder, rng):
    gen = Expressions(rng)
    blocks = ["[" + " ".join(gen.statement() for _ in range(rng.randint(1, 6))) + "]" for _ in range(300)]
    script = PRELUDE + "blocks: [\n" + "\n".join(blocks) + "\n]\n" + """
foreach blk blocks [
	pos: blk
	while [not tail? pos] [
		measured: preprocessor/fetch-next pos
		if error? err: try [do/next pos 'reached] [print ["do/next fails at" mold/flat pos form err] break]
		unless (index? measured) = index? reached [
			print ["in" mold/flat blk "fetch-next went to" index? measured "do/next to" index? reached]
			break
		]
		pos: reached
	]
]
print "done"
"""
    status, out, err = run(folder, script, args=("--cli",))
    check("fetch-next against do/next", (status, out, err), (0, "done\n", ""))


class Trees:
    """Random trees of conditional directives, and the same trees written with the evaluator's conditionals."""

    CONDITIONS = ["true", "false", "none", "1", "0", '"x"', "1 < 2", "2 < 1", "3 = 3", "not true", "[]"]

    def __init__(self, rng):
        self.rng = rng
        self.leaves = 0

    def leaf(self):
        self.leaves += 1
        return f"w{self.leaves}", f"keep 'w{self.leaves}"

    def items(self, depth):
        pairs = [self.item(depth) for _ in range(self.rng.randint(0, 3))]
        return " ".join(p[0] for p in pairs), " ".join(p[1] for p in pairs)

    def item(self, depth):
        if depth > 3 or self.rng.random() < 0.35:
            return self.leaf()
        kind = self.rng.choice(["if", "either", "switch", "case"])
        cond = lambda: self.rng.choice(self.CONDITIONS)
        if kind == "if":
            c = cond()
            d, e = self.items(depth + 1)
            return f"#if {c} [{d}]", f"if {c} [{e}]"
        if kind == "either":
            c = cond()
            d1, e1 = self.items(depth + 1)
            d2, e2 = self.items(depth + 1)
            return f"#either {c} [{d1}] [{d2}]", f"either {c} [{e1}] [{e2}]"
        if kind == "switch":
            value = self.rng.choice(["1", "2", "3", "1 + 1", "'a", "'b"])
            keys = self.rng.sample(["1", "2", "a", "b"], self.rng.randint(1, 3))
            branches = [(k,) + self.items(depth + 1) for k in keys]
            d = " ".join(f"{k} [{x}]" for k, x, _ in branches)
            e = " ".join(f"{k} [{y}]" for k, _, y in branches)
            if self.rng.random() < 0.5:
                dd, ed = self.items(depth + 1)
                return f"#switch {value} [{d} #default [{dd}]]", f"switch/default {value} [{e}] [{ed}]"
            return f"#switch {value} [{d}]", f"switch {value} [{e}]"
        branches = [(cond(),) + self.items(depth + 1) for _ in range(self.rng.randint(1, 3))]
        d = " ".join(f"{c} [{x}]" for c, x, _ in branches)
        e = " ".join(f"{c} [{y}]" for c, _, y in branches)
        return f"#case [{d}]", f"case [{e}]"


def check_trees(folder, rng):
    rows = []
    for _ in range(200):
        trees = Trees(rng)
        directives, evaluated = trees.items(0)
        rows.append(f"[{directives}] [{evaluated}]")
    script = "Kiv []\n#process off\nrows: [\n" + "\n".join(rows) + "\n]\n" + """
foreach [directives evaluated] rows [
	expanded: mold/flat expand-directives/clean copy/deep directives
	wanted: mold/flat collect evaluated
	unless expanded == wanted [print ["expanding" mold/flat directives "gave" expanded "not" wanted]]
]
print "done"
"""
    status, out, err = run(folder, script, args=("--cli",))
    check("directive trees against the evaluator's conditionals", (status, out, err), (0, "done\n", ""))


def main():
    rng = random.Random(int(os.environ.get("KIV_TEST_SEED", "20261215")))
    with tempfile.TemporaryDirectory() as folder:
        check_failures(folder)
        check_files(folder)
        check_fetch_next(folder, rng)
        check_trees(folder, rng)
    for f in failures:
        print(f)
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
