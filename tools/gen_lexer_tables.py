#!/usr/bin/env python3
"""Writes io/lexer_tables.inc from tools/lexer_machine.txt.

Run: python3 tools/gen_lexer_tables.py [OUTPUT]   (default io/lexer_tables.inc)
The output is committed; regenerate it whenever the data file changes. The script checks the data
(every byte in exactly one class, every class named at most once per state, every state ending on
the end class) so that a slip in the data fails here rather than in the lexer.
"""
import os
import re
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
DATA = os.path.join(ROOT, "tools", "lexer_machine.txt")
OUTPUT = os.path.join(ROOT, "io", "lexer_tables.inc")

CLASS_COUNT = 40
STATE_COUNT = 65
TERMINAL_BASE = 66
END_CLASS = 39

# Datatype ids of core/cell.h that the machine names.
TYPE_IDS = {
    "error!": 34, "string!": 7, "word!": 15, "issue!": 20, "integer!": 11, "refinement!": 19,
    "char!": 10, "file!": 8, "binary!": 41, "percent!": 38, "float!": 12, "tuple!": 39,
    "date!": 47, "pair!": 37, "point2D!": 51, "time!": 43, "money!": 49, "tag!": 44, "url!": 9,
    "email!": 45, "ref!": 50, "set-word!": 16, "path!": 25,
}


def fail(message):
    sys.exit("gen_lexer_tables: " + message)


def type_id(name):
    if name == "-":
        return 0
    if name not in TYPE_IDS:
        fail("unknown datatype " + name)
    return TYPE_IDS[name]


def parse_bytes(items):
    out = []
    for item in items:
        m = re.fullmatch(r"'(.)'-'(.)'", item)
        if m:
            out.extend(range(ord(m.group(1)), ord(m.group(2)) + 1))
            continue
        m = re.fullmatch(r"'(.)'", item)
        if m:
            out.append(ord(m.group(1)))
            continue
        m = re.fullmatch(r"(\d+)-(\d+)", item)
        if m:
            out.extend(range(int(m.group(1)), int(m.group(2)) + 1))
            continue
        if re.fullmatch(r"\d+", item):
            out.append(int(item))
            continue
        fail("bad byte item " + item)
    return out


def main():
    class_entry = [None] * 256
    class_names = {}
    kinds = {}
    states = {}
    for raw in open(DATA, encoding="utf-8"):
        line = raw.split("  #", 1)[0].rstrip() if not raw.startswith("#") else ""
        if not line.strip():
            continue
        words = line.split()
        if words[0] == "class":
            number, name, flags = int(words[1]), words[2], int(words[3], 16)
            if class_names.setdefault(number, name) != name:
                fail("class %d has two names" % number)
            for b in parse_bytes(words[4:]):
                if class_entry[b] is not None:
                    fail("byte %d is in two classes" % b)
                class_entry[b] = flags | number
        elif words[0] == "kind":
            kinds[int(words[1])] = (words[2], type_id(words[3]))
        elif re.fullmatch(r"S\d+", words[0]):
            states[int(words[0][1:])] = line
        else:
            fail("unreadable line: " + line)

    if None in class_entry:
        fail("byte %d has no class" % class_entry.index(None))
    if sorted(class_names) != list(range(CLASS_COUNT)):
        fail("classes must be numbered 0 to %d" % (CLASS_COUNT - 1))
    if sorted(kinds) != list(range(36)):
        fail("kinds must be numbered 0 to 35")
    if sorted(states) != list(range(STATE_COUNT)):
        fail("states must be numbered 0 to %d" % (STATE_COUNT - 1))

    class_index = {name: number for number, name in class_names.items()}
    kind_index = {name: number for number, (name, _) in kinds.items()}

    def target(text):
        if text == "error":
            return TERMINAL_BASE + kind_index["error"]
        if text.startswith("="):
            if text[1:] not in kind_index:
                fail("unknown kind " + text)
            return TERMINAL_BASE + kind_index[text[1:]]
        m = re.fullmatch(r"S(\d+)", text)
        if not m or int(m.group(1)) >= STATE_COUNT:
            fail("bad target " + text)
        return int(m.group(1))

    transitions = []
    state_types = [0] * (TERMINAL_BASE + len(kinds))
    for s in range(STATE_COUNT):
        m = re.fullmatch(r"S\d+\s+(\S+)\s+(\S+)\s*(.*)", states[s])
        if not m:
            fail("bad state line S%d" % s)
        state_types[s] = type_id(m.group(1))
        row = [target(m.group(2))] * CLASS_COUNT
        named = set()
        rules = m.group(3)
        for rule in filter(None, (r.strip() for r in rules.split("|"))):
            names, goal = rule.rsplit(":", 1)
            for name in names.split():
                if name not in class_index:
                    fail("S%d names unknown class %s" % (s, name))
                if name in named:
                    fail("S%d names class %s twice" % (s, name))
                named.add(name)
                row[class_index[name]] = target(goal.strip())
        if row[END_CLASS] < TERMINAL_BASE:
            fail("S%d does not end on the end class" % s)
        transitions.extend(row)
    for k, (_, t) in kinds.items():
        state_types[TERMINAL_BASE + k] = t

    line_increment = [1 if class_names[c] == "newline" else 0 for c in range(CLASS_COUNT)]
    skip_count = [1] + [0] * (len(state_types) - 1)

    def rows(values, per_line, fmt):
        out = []
        for i in range(0, len(values), per_line):
            out.append("    " + ", ".join(fmt(v) for v in values[i:i + per_line]) + ",")
        return "\n".join(out)

    text = []
    text.append("// Generated by tools/gen_lexer_tables.py from tools/lexer_machine.txt. Do not edit.")
    text.append("// Included by io/lexer_tables.h only.")
    text.append("")
    text.append("inline constexpr int class_count = %d;" % CLASS_COUNT)
    text.append("inline constexpr int state_count = %d;" % STATE_COUNT)
    text.append("inline constexpr int terminal_base = %d;" % TERMINAL_BASE)
    text.append("inline constexpr int kind_count = %d;" % len(kinds))
    text.append("inline constexpr int end_class = %d;" % END_CLASS)
    text.append("")
    text.append("// By byte: class in the low byte, token flags above.")
    text.append("inline constexpr uint32_t char_classes[256] = {")
    text.append(rows(class_entry, 6, lambda v: "0x%08X" % v))
    text.append("};")
    text.append("")
    text.append("// Next state: transitions[state * class_count + class].")
    text.append("inline constexpr uint8_t transitions[state_count * class_count] = {")
    for s in range(STATE_COUNT):
        text.append("    // S%d" % s)
        text.append(rows(transitions[s * CLASS_COUNT:(s + 1) * CLASS_COUNT], 20, str))
    text.append("};")
    text.append("")
    text.append("// By state: bytes that land in the state are not part of the token.")
    text.append("inline constexpr uint8_t skip_count[%d] = {" % len(skip_count))
    text.append(rows(skip_count, 34, str))
    text.append("};")
    text.append("")
    text.append("// By class: added to the line count for every consumed byte.")
    text.append("inline constexpr uint8_t line_increment[class_count] = {")
    text.append(rows(line_increment, 40, str))
    text.append("};")
    text.append("")
    text.append("// By state: the datatype of a terminal state's token, or the one an error in a working state names.")
    text.append("inline constexpr uint8_t state_types[%d] = {" % len(state_types))
    text.append(rows(state_types, 34, str))
    text.append("};")
    text.append("")
    text.append("inline constexpr const char* kind_names[kind_count] = {")
    text.append(rows([kinds[k][0] for k in range(len(kinds))], 6, lambda v: '"%s"' % v))
    text.append("};")
    text.append("")
    output = sys.argv[1] if len(sys.argv) > 1 else OUTPUT
    with open(output, "w", encoding="utf-8") as f:
        f.write("\n".join(text))


if __name__ == "__main__":
    main()
