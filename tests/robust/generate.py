#!/usr/bin/env python3
"""Random Kiv programs from a grammar over the words that exist: every program must end with status 0 or
254 (a formed Kiv error), never a signal, a fatal runtime error or a hang, under the limits of
run_robust.py.

The words are read from the library's boot sources (each native and action with its arguments and
refinements) and stages (typesets, operators), so new natives join the grammar by themselves. Programs
are made of statements, each inside `try` so that one error does not hide the rest; a statement calls a
word with arguments built from literals of every datatype the lexer reads, nested blocks and parens,
paths with refinements, variables, functions, tracers and natives made from specs.

Usage: generate.py KIV [--sanitized]
Environment: KIV_FUZZ_PROGRAMS (default 3000), KIV_FUZZ_SEED (default 1), KIV_FUZZ_JOBS (default: cores),
KIV_FUZZ_KEEP (a folder where failing programs are written)."""
import concurrent.futures, os, pathlib, random, re, sys, tempfile

sys.path.insert(0, str(pathlib.Path(__file__).parent))
import run_robust  # noqa: E402

LIBRARY = pathlib.Path(__file__).resolve().parents[2] / "library"

# Words left out: loops that a random condition easily makes endless, actions that touch files, and natives
# that sleep or start programs.
EXCLUDED = {"while", "until", "forever", "forall", "create", "delete", "rename", "write", "read", "open",
            "modify", "update", "close", "query", "open?", "wait", "browse"}
# Arguments that count repetitions take small numbers: a large count is a slow program, not a fault.
COUNTS = {("loop", 0), ("repeat", 1), ("dup", 0), ("count", 0)}


class Callable:
    def __init__(self, name, arity, refinements):
        self.name, self.arity, self.refinements = name, arity, refinements  # refinements: [(name, n)]


def parse_spec(spec):
    """Argument count and refinements (with their argument counts) of a spec's text."""
    arity, refinements = 0, []
    for token in re.findall(r"\[[^\[\]]*\]|\"[^\"]*\"|[^\s\[\]]+", spec):
        if token.startswith("[") or token.startswith('"') or token.endswith(":"):
            continue
        if token.startswith("/"):
            if token in ("/local", "/extern"):
                break
            refinements.append([token[1:], 0])
        elif refinements:
            refinements[-1][1] += 1
        else:
            arity += 1
    return arity, [tuple(r) for r in refinements]


def load_words():
    callables, typesets, ops = [], [], []
    for path in sorted((LIBRARY / "boot").glob("*.kiv")):
        for m in re.finditer(r"^(\S+): make (?:native|action)! \[\[(.*)\] \d+\]$", path.read_text(), re.M):
            if m.group(1) not in EXCLUDED:
                callables.append(Callable(m.group(1), *parse_spec(m.group(2))))
    for path in sorted((LIBRARY / "stages").glob("*.kiv")):
        text = path.read_text()
        typesets += re.findall(r"^(\S+!): make typeset!", text, re.M)
        ops += re.findall(r"^set '(\S+) make op!", text, re.M)
    return callables, typesets, ops


TYPES = ["none!", "logic!", "block!", "paren!", "string!", "file!", "url!", "char!", "integer!", "float!",
         "word!", "set-word!", "lit-word!", "get-word!", "refinement!", "issue!", "native!", "action!", "op!",
         "function!", "path!", "lit-path!", "set-path!", "get-path!", "bitset!", "typeset!", "error!",
         "vector!", "hash!", "map!", "binary!", "tag!", "email!", "ref!", "datatype!", "unset!", "object!"]
INTEGERS = ["0", "1", "2", "3", "-1", "7", "16", "255", "256", "65536", "2147483647", "-2147483648",
            "2147483646", "2147483639", "-2147483647", "1000000", "100000"]
FLOATS = ["0.0", "-0.0", "1.5", "-2.25", "1e300", "-1e300", "1e-300", "1.#INF", "-1.#INF", "3.141592653589793",
          "0.1", "4294967296.0", "2147483648.0"]
STRINGS = ['""', '"a"', '"abc"', '"a^/b^-c"', '"^(00)"', '"héllo"', '"日本語"', '{multi^/line}', '"1 + 2"',
           '"[unclosed"', '"#{00"', '"%/"', '"%x"', '"a/b:"']
BINARIES = ["#{}", "#{00}", "#{FF}", "#{00FF00FF}", "#{1F8B08}", "#{28B52FFD}", "#{789C}", "#{0300}",
            "64#{AAAA}", "#{DEADBEEF}"]
OTHERS = ["none", "true", "false", "#issue", "#\"a\"", "<tag>", "a@b.c", "@ref", "http://x.y", "'lit",
          "/ref", ":v1", "'v2", "'a/b", "v1/1", "v2/a", "%not-a-file"]
VARIABLES = ["v1", "v2", "v3", "v4"]
CODECS = ["'zlib", "'deflate", "'gzip", "'zstd", "'lz", "'crc32", "'adler32", "'sha1", "'md5", "'tcp",
          "'sha256", "'hash", "'spec", "'body", "'words", "'x"]


class Generator:
    def __init__(self, rng, callables, typesets, ops):
        self.rng, self.callables, self.typesets, self.ops = rng, callables, typesets, ops

    def literal(self):
        r = self.rng
        kind = r.randrange(9)
        if kind == 0: return r.choice(INTEGERS)
        if kind == 1: return r.choice(FLOATS)
        if kind == 2: return r.choice(STRINGS)
        if kind == 3: return r.choice(BINARIES)
        if kind == 4: return r.choice(TYPES + self.typesets)
        if kind == 5: return r.choice(CODECS)
        if kind == 6: return r.choice(VARIABLES)
        if kind == 7: return f"make {r.choice(['bitset!', 'map!', 'hash!', 'vector!', 'binary!', 'string!', 'block!', 'typeset!'])} {self.block(1)}"
        return r.choice(OTHERS)

    def small(self):
        return str(self.rng.choice([0, 1, 2, 3, -1, 5]))

    def block(self, depth, paren=False):
        items = [self.value(depth + 1) for _ in range(self.rng.randrange(4))]
        return ("(" if paren else "[") + " ".join(items) + (")" if paren else "]")

    def value(self, depth):
        """An expression that gives one value."""
        r = self.rng
        kind = r.randrange(10)
        if depth > 3 or kind < 4:
            return self.literal()
        if kind < 6:
            return self.block(depth, paren=kind == 5)
        if kind < 9:
            return self.call(depth)
        return f"{self.literal()} {r.choice(self.ops)} {self.literal()}"

    def call(self, depth):
        r = self.rng
        c = r.choice(self.callables)
        name, args = c.name, []
        for i in range(c.arity):
            args.append(self.small() if (name, i) in COUNTS else self.argument(c, i, depth))
        used = [ref for ref in c.refinements if r.random() < 0.3]
        for ref, n in used:
            name += "/" + ref
            for i in range(n):
                args.append(self.small() if (ref, i) in COUNTS else self.value(depth + 1))
        return " ".join([name] + args)

    def argument(self, c, i, depth):
        # Code arguments of the control natives are blocks of statements most of the time.
        if c.name in ("if", "unless", "either", "loop", "repeat", "foreach", "remove-each", "try", "catch",
                      "do", "all", "any", "reduce", "compose", "does", "func", "function", "has", "case",
                      "switch") and self.rng.random() < 0.7 and i >= (1 if c.name in ("if", "unless", "either", "loop", "switch") else 0):
            return "[" + " ".join(self.statement(depth + 1) for _ in range(self.rng.randrange(3))) + "]"
        return self.value(depth + 1)

    def special(self):
        """Forms that reach the evaluator's own corners: tracers, made natives, functions, paths."""
        r = self.rng
        kind = r.randrange(6)
        if kind == 0:
            body = " ".join(self.statement(2) for _ in range(2))
            return (f"do/trace [{body}] func [event code offset value ref frame] "
                    f"[[{r.choice(['fetch', 'call', 'push', 'set', 'return', 'open'])}] "
                    f"set to word! append copy \"w\" random 1000 append/dup copy [] 1 {r.randrange(50)}]")
        if kind == 1:
            spec = " ".join(r.choice(["a", "b", "[block!]", "[any-type!]", "/all", "/default", "c", "'d"])
                            for _ in range(r.randrange(5)))
            return f"f: make {r.choice(['native!', 'action!'])} [[{spec}] {r.randrange(0, 130)}] f {self.value(2)} {self.value(2)}"
        if kind == 2:
            return f"f: func [a /r b] [{self.statement(2)}] f {self.value(2)}"
        if kind == 3:
            return f"{r.choice(VARIABLES)}: {self.value(1)}"
        if kind == 4:
            return f"do to path! [{r.choice(self.callables).name} {r.choice(['part', 'only', 'dup', 'x'])}]"
        return f"{r.choice(VARIABLES)}/{r.choice(['1', 'a', '0', '-1', '2147483647'])}: {self.value(2)}"

    def statement(self, depth=0):
        return self.special() if self.rng.random() < 0.2 else self.call(depth)

    def program(self):
        # Each statement runs inside a function, a loop, catch and try, so that its error, break, continue,
        # throw or return ends only that statement.
        lines = ["v1: [1 2 3] v2: \"abc\" v3: #{0102} v4: make map! [a 1]",
                 "run: func [code] [catch [loop 1 [try code]]]"]
        lines += [f"run [{self.special() if i < 2 else self.statement()}]" for i in range(self.rng.randrange(2, 8))]
        return "\n".join(lines) + "\n"


def run_one(kiv, sanitized, number, text, folder):
    path = pathlib.Path(folder) / f"p{number}.kiv"
    path.write_text("Kiv []\n" + text, encoding="utf-8")
    status, out, err = run_robust.run(kiv, path, sanitized)
    path.unlink()
    return number, status, err


def main():
    kiv = sys.argv[1]
    sanitized = "--sanitized" in sys.argv[2:]
    count = int(os.environ.get("KIV_FUZZ_PROGRAMS", "3000"))
    seed = int(os.environ.get("KIV_FUZZ_SEED", "1"))
    jobs = int(os.environ.get("KIV_FUZZ_JOBS", str(os.cpu_count() or 2)))
    keep = os.environ.get("KIV_FUZZ_KEEP")
    generator = Generator(random.Random(seed), *load_words())
    programs = [generator.program() for _ in range(count)]
    failures = []
    with tempfile.TemporaryDirectory() as folder, concurrent.futures.ThreadPoolExecutor(jobs) as pool:
        for number, status, err in pool.map(lambda p: run_one(kiv, sanitized, p[0], p[1], folder), enumerate(programs)):
            if status not in run_robust.ALLOWED:
                failures.append(number)
                print(f"--- program {number} (seed {seed}): status {status if status is not None else 'timeout'}")
                print(programs[number])
                print(err.decode("utf-8", "replace")[-2000:])
                if keep:
                    pathlib.Path(keep).mkdir(parents=True, exist_ok=True)
                    (pathlib.Path(keep) / f"fail-{seed}-{number}.kiv").write_text(programs[number], encoding="utf-8")
    print(f"{count} programs (seed {seed}): {len(failures)} failed")
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
