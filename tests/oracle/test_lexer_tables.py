#!/usr/bin/env python3
"""The committed lexer tables are what tools/gen_lexer_tables.py makes of tools/lexer_machine.txt."""
import os
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def main():
    with tempfile.TemporaryDirectory() as tmp:
        fresh = os.path.join(tmp, "lexer_tables.inc")
        subprocess.run([sys.executable, os.path.join(ROOT, "tools", "gen_lexer_tables.py"), fresh], check=True)
        with open(fresh, encoding="utf-8") as f:
            generated = f.read()
    with open(os.path.join(ROOT, "io", "lexer_tables.inc"), encoding="utf-8") as f:
        committed = f.read()
    if generated != committed:
        print("io/lexer_tables.inc differs from what tools/gen_lexer_tables.py generates: run the generator")
        return 1
    print("lexer tables up to date")
    return 0


if __name__ == "__main__":
    sys.exit(main())
