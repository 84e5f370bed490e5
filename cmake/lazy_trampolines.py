#!/usr/bin/env python3
"""Writes the trampolines of the libraries kiv loads on first use.

usage: lazy_trampolines.py OUT.S OUT.cpp GROUP=SYMBOLS_FILE=LIBRARY[,LIBRARY...] ...

Each group names a checked-in list of function symbols (one a line, # starts a comment) and the library files the
build links against; the group loads the sonames of those files. For every symbol the assembly defines a global
function that jumps through a slot; the slot starts at a stub that hands the group and the symbol's index to
kiv_lazy_enter (platform/lazy/lazy_entry.S), which resolves it, fills the slot and jumps on.
"""
import re
import struct
import sys

SYMBOL = re.compile(r"[A-Za-z_][A-Za-z0-9_]*\Z")
MAX_LIBRARIES = 16  # kiv::lazy::Group's handle table


def soname(path):
    """The DT_SONAME of a 64-bit little-endian ELF shared library."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:4] != b"\x7fELF" or data[4] != 2 or data[5] != 1:
        sys.exit(f"lazy_trampolines: {path} is not a 64-bit little-endian ELF library")
    shoff, = struct.unpack_from("<Q", data, 0x28)
    shentsize, shnum = struct.unpack_from("<HH", data, 0x3A)
    sections = [struct.unpack_from("<IIQQQQIIQQ", data, shoff + i * shentsize) for i in range(shnum)]
    for _name, kind, _flags, _addr, offset, size, link, _info, _align, entsize in sections:
        if kind != 6:  # SHT_DYNAMIC
            continue
        strings = sections[link][4]
        for at in range(offset, offset + size, entsize):
            tag, value = struct.unpack_from("<qQ", data, at)
            if tag == 14:  # DT_SONAME
                end = data.index(b"\0", strings + value)
                return data[strings + value:end].decode()
    sys.exit(f"lazy_trampolines: {path} has no soname")


def read_symbols(path):
    names = []
    with open(path) as f:
        for number, line in enumerate(f, 1):
            name = line.split("#", 1)[0].strip()
            if not name:
                continue
            if not SYMBOL.match(name):
                sys.exit(f"{path}:{number}: not a symbol name: {name!r}")
            if name in names:
                sys.exit(f"{path}:{number}: {name} is listed twice")
            names.append(name)
    return names


def parse_group(argument):
    group, symbols_file, libraries = argument.split("=", 2)
    sonames = []
    for path in filter(None, libraries.split(",")):
        name = soname(path)
        if name not in sonames:
            sonames.append(name)
    if not sonames or len(sonames) > MAX_LIBRARIES:
        sys.exit(f"lazy_trampolines: group {group} needs 1 to {MAX_LIBRARIES} libraries, has {len(sonames)}")
    return group, read_symbols(symbols_file), sonames


def assembly(groups):
    out = ['\t.section .note.GNU-stack,"",@progbits']
    for group, symbols, _ in groups:
        slots = f"kiv_lazy_slots_{group}"
        out += ["\t.data", "\t.balign 8", f"\t.globl {slots}", f"\t.hidden {slots}", f"{slots}:"]
        out += [f"\t.quad .Lkiv_lazy_{group}_{index}" for index in range(len(symbols))]
        out += ["\t.text"]
        for index, name in enumerate(symbols):
            out += [
                f"\t.globl {name}", f"\t.hidden {name}", f"\t.type {name}, @function", "\t.balign 16",
                f"{name}:",
                f"\tjmp *{slots}+{8 * index}(%rip)",
                f".Lkiv_lazy_{group}_{index}:",
                f"\tmovl ${index}, %r11d",
                f"\tleaq kiv_lazy_group_{group}(%rip), %r10",
                "\tjmp kiv_lazy_enter",
                f"\t.size {name}, .-{name}",
            ]
    return "\n".join(out) + "\n"


def tables(groups):
    out = ['#include "platform/lazy/lazy_loader.h"', ""]
    for group, symbols, sonames in groups:
        out += [f'extern "C" void* kiv_lazy_slots_{group}[];', f"static const char* const {group}_libraries[] = {{"]
        out += [f'    "{name}",' for name in sonames] + ["    nullptr};"]
        out += [f"static const char* const {group}_symbols[] = {{"] + [f'    "{name}",' for name in symbols] + ["};"]
        out += [f'extern "C" kiv::lazy::Group kiv_lazy_group_{group};',
                f'kiv::lazy::Group kiv_lazy_group_{group}{{"{group}", {group}_libraries, {group}_symbols, '
                f"kiv_lazy_slots_{group}}};", ""]
    return "\n".join(out)


def write_if_changed(path, text):
    try:
        with open(path) as f:
            if f.read() == text:
                return
    except FileNotFoundError:
        pass
    with open(path, "w") as f:
        f.write(text)


def main():
    if len(sys.argv) < 4:
        sys.exit(__doc__)
    groups = [parse_group(argument) for argument in sys.argv[3:]]
    seen = {}
    for group, symbols, _ in groups:
        for name in symbols:
            if name in seen:
                sys.exit(f"lazy_trampolines: {name} is in both {seen[name]} and {group}")
            seen[name] = group
    write_if_changed(sys.argv[1], assembly(groups))
    write_if_changed(sys.argv[2], tables(groups))


if __name__ == "__main__":
    main()
